#!/bin/sh
# Installs Nimbrel Saturator from this package.
#   ./install.sh            for the current user: ~/.vst3, ~/.clap, ~/.lv2, ~/.local/bin, ~/.local/share
#   ./install.sh --system   for everyone: /usr/lib/vst3, /usr/lib/clap, /usr/lib/lv2, /usr/local/bin,
#                           /usr/local/share (run as root; DESTDIR stages the install elsewhere)
# Every file is checked against SHA256SUMS first. What was installed is listed in
# share/doc/nimbrel-saturator/installed-files, which uninstall.sh reads.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/folders.sh"
choose_folders "$@"

(cd "$here" && sha256sum --quiet --strict -c SHA256SUMS) || { echo "install.sh: the package's files do not match SHA256SUMS" >&2; exit 1; }

# A previous install is replaced as a whole: nothing of an older version stays behind.
if [ -f "$manifest" ]; then
    "$here/uninstall.sh" "$@" > /dev/null
fi

record=$(mktemp)
trap 'rm -f "$record"' EXIT

# Creates a folder and its missing parents, listing each one it created (for uninstall.sh).
make_folder() {
    missing=""
    folder=$1
    while [ ! -d "$folder" ]; do
        missing="$folder
$missing"
        folder=$(dirname "$folder")
    done
    mkdir -p "$1"
    printf '%s' "$missing" | while IFS= read -r created; do
        [ -n "$created" ] && printf 'folder\t%s\n' "$created" >> "$record"
    done
    return 0
}

# place SOURCE TARGET: copies a file or a bundle folder into place and lists it.
place() {
    make_folder "$(dirname "$2")"
    rm -rf "$2"
    cp -R "$here/$1" "$2"
    printf 'item\t%s\n' "$2" >> "$record"
}

place "vst3/Nimbrel Saturator.vst3" "$vst3/Nimbrel Saturator.vst3"
place "clap/Nimbrel Saturator.clap" "$clap/Nimbrel Saturator.clap"
place "lv2/Nimbrel Saturator.lv2" "$lv2/Nimbrel Saturator.lv2"
place bin/nimbrel-saturator "$bin/nimbrel-saturator"
place bin/nimbrel-render "$bin/nimbrel-render"
place share/icons/hicolor/scalable/apps/nimbrel-saturator.svg "$share/icons/hicolor/scalable/apps/nimbrel-saturator.svg"
place docs/user-guide.md "$docs/user-guide.md"
place LICENSE "$docs/LICENSE"
place THIRD-PARTY-NOTICES "$docs/THIRD-PARTY-NOTICES"

# The desktop entry starts the app where it now lives (without the staging DESTDIR).
entry="$share/applications/nimbrel-saturator.desktop"
make_folder "$(dirname "$entry")"
sed "s|^Exec=.*|Exec=\"${bin#"${DESTDIR:-}"}/nimbrel-saturator\"|" "$here/share/applications/nimbrel-saturator.desktop" > "$entry"
printf 'item\t%s\n' "$entry" >> "$record"

make_folder "$(dirname "$manifest")"
printf 'item\t%s\n' "$manifest" >> "$record"
cp "$record" "$manifest"

echo "Nimbrel Saturator $(cat "$here/VERSION") installed:"
echo "  VST3        $vst3/Nimbrel Saturator.vst3"
echo "  CLAP        $clap/Nimbrel Saturator.clap"
echo "  LV2         $lv2/Nimbrel Saturator.lv2"
echo "  app         $bin/nimbrel-saturator (and in the applications menu)"
echo "  renderer    $bin/nimbrel-render"
echo "  user guide  $docs/user-guide.md"
echo "Rescan plug-ins in your host to find it."
