#!/bin/sh
# Removes what install.sh installed (same option: nothing for the current user, --system for
# everyone). It removes exactly the files and bundles install.sh listed, then the folders
# install.sh created, where they are empty.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/folders.sh"
choose_folders "$@"

if [ ! -f "$manifest" ]; then
    echo "uninstall.sh: Nimbrel Saturator is not installed here (no $manifest)" >&2
    exit 1
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT
cp "$manifest" "$list"

# Only paths inside the folders an install writes to are ever removed.
inside_install_folders() {
    for folder in "$vst3" "$clap" "$lv2" "$bin" "$share"; do
        case "$1" in "$folder"/*) return 0 ;; esac
    done
    return 1
}

grep '^item	' "$list" | cut -f2- | while IFS= read -r path; do
    if inside_install_folders "$path"; then rm -rf "$path"; fi
done
# Folders last, deepest first, and only where they are empty: whatever else has been put into
# them since stays, and so do they.
grep '^folder	' "$list" | cut -f2- | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
while IFS= read -r folder; do
    rmdir "$folder" 2> /dev/null || true
done

echo "Nimbrel Saturator removed."
