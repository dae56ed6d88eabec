#!/usr/bin/env bash
# The release package, as a user gets it: built from this build's binaries, unpacked, checked
# against its SHA256SUMS, installed with install.sh into a temporary HOME (and with --system into
# a staging root), tested there with the host tests and third-party scanners, and removed with
# uninstall.sh, which must leave nothing of it behind.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION LV2_URI
set -euo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
version=$3
lv2_uri=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
ok() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
expect() { if eval "$2"; then ok "$1"; else fail "$1"; fi; }  # description, condition

name="nimbrel-saturator-$version-linux-x86_64"
"$source_dir/scripts/package.sh" --from "$build_dir" --out "$work/dist" > /dev/null
expect "the archive is named after the version" '[ -f "$work/dist/$name.tar.gz" ]'
expect "dist/SHA256SUMS holds the archive's hash" '(cd "$work/dist" && sha256sum --quiet --strict -c SHA256SUMS)'

mkdir "$work/unpacked"
tar xzf "$work/dist/$name.tar.gz" -C "$work/unpacked"
package="$work/unpacked/$name"
for item in "vst3/Nimbrel Saturator.vst3/Contents/x86_64-linux/Nimbrel Saturator.so" "clap/Nimbrel Saturator.clap" \
            "lv2/Nimbrel Saturator.lv2/manifest.ttl" bin/nimbrel-saturator bin/nimbrel-render \
            share/applications/nimbrel-saturator.desktop share/icons/hicolor/scalable/apps/nimbrel-saturator.svg \
            docs/user-guide.md LICENSE THIRD-PARTY-NOTICES install.sh uninstall.sh SHA256SUMS; do
    expect "the package holds $item" '[ -e "$package/$item" ]'
done
expect "the package's VERSION is the project's" '[ "$(cat "$package/VERSION")" = "$version" ]'

# A damaged package is refused before anything is installed.
cp -R "$package" "$work/damaged"
echo "damage" >> "$work/damaged/docs/user-guide.md"
mkdir "$work/home-damaged"
expect "install.sh refuses files that do not match SHA256SUMS" '! HOME="$work/home-damaged" "$work/damaged/install.sh" > /dev/null 2>&1'
expect "and installs nothing" '[ -z "$(ls -A "$work/home-damaged")" ]'

# Per user, into an empty HOME.
home="$work/home"
mkdir "$home"
HOME="$home" XDG_DATA_HOME="" "$package/install.sh"
installed=$(cd "$home" && find . -mindepth 1 | LC_ALL=C sort)
vst3="$home/.vst3/Nimbrel Saturator.vst3"
clap="$home/.clap/Nimbrel Saturator.clap"
lv2="$home/.lv2/Nimbrel Saturator.lv2"
expect "the VST3 bundle is in ~/.vst3" '[ -f "$vst3/Contents/x86_64-linux/Nimbrel Saturator.so" ]'
expect "the CLAP module is in ~/.clap" '[ -f "$clap" ]'
expect "the LV2 bundle is in ~/.lv2" '[ -f "$lv2/manifest.ttl" ]'
expect "the app and the renderer are in ~/.local/bin" '[ -x "$home/.local/bin/nimbrel-saturator" ] && [ -x "$home/.local/bin/nimbrel-render" ]'
expect "the desktop entry starts the installed app" \
    'grep -qxF "Exec=\"$home/.local/bin/nimbrel-saturator\"" "$home/.local/share/applications/nimbrel-saturator.desktop"'
expect "the icon is in the user's icon theme" '[ -f "$home/.local/share/icons/hicolor/scalable/apps/nimbrel-saturator.svg" ]'

expect "the installed binaries need only what every desktop has" \
    'python3 "$source_dir/tests/package/check_linked_libraries.py" --max-glibc 2.35 "$vst3" "$clap" "$lv2" "$home/.local/bin"'

# The host tests and the third-party scanners, on the installed copies.
for suite in nimbrel_plugin_tests nimbrel_clap_host_tests nimbrel_lv2_host_tests; do
    expect "$suite passes on the installed modules" \
        'HOME="$home" NIMBREL_VST3_BUNDLE="$vst3" NIMBREL_CLAP_MODULE="$clap" NIMBREL_LV2_BUNDLE="$lv2" \
            "$build_dir/tests/$suite" --gtest_brief=1'
done
expect "Ardour and Qtractor list the installed modules" \
    'HOME="$home" "$source_dir/tests/plugin/third_party_scanners.sh" "$vst3" "$clap" "$version"'
expect "lilv lists and describes the installed LV2 bundle" \
    'HOME="$home" "$source_dir/tests/plugin/lv2_tools.sh" "$lv2" "$lv2_uri" "$version"'
expect "the installed renderer runs" \
    'HOME="$home" "$home/.local/bin/nimbrel-render" --analyse "$work/charts" --model Ember > /dev/null && [ -f "$work/charts/analysis.csv" ]'

HOME="$home" XDG_DATA_HOME="" "$package/uninstall.sh"
left=$(cd "$home" && while IFS= read -r path; do if [ -e "$path" ]; then echo "$path"; fi; done <<< "$installed")
expect "uninstall.sh removes everything install.sh put in place" '[ -z "$left" ]'
[ -z "$left" ] || echo "$left"

# Into a HOME nothing else touches: installing again replaces the install, and uninstalling
# leaves the HOME exactly as it was.
mkdir "$work/home2"
HOME="$work/home2" XDG_DATA_HOME="" "$package/install.sh" > /dev/null
HOME="$work/home2" XDG_DATA_HOME="" "$package/install.sh" > /dev/null
expect "a second install replaces the first and adds nothing" \
    '[ "$(cd "$work/home2" && find . -mindepth 1 | LC_ALL=C sort)" = "$installed" ]'
HOME="$work/home2" XDG_DATA_HOME="" "$package/uninstall.sh" > /dev/null
expect "install then uninstall leaves an empty HOME empty" '[ -z "$(ls -A "$work/home2")" ]'

# For everyone, staged into a root of its own.
mkdir "$work/root"
DESTDIR="$work/root" "$package/install.sh" --system > /dev/null
expect "--system puts the modules into /usr/lib/vst3, /usr/lib/clap and /usr/lib/lv2" \
    '[ -d "$work/root/usr/lib/vst3/Nimbrel Saturator.vst3" ] && [ -f "$work/root/usr/lib/clap/Nimbrel Saturator.clap" ] && [ -d "$work/root/usr/lib/lv2/Nimbrel Saturator.lv2" ]'
expect "--system puts the app and the renderer into /usr/local/bin" \
    '[ -x "$work/root/usr/local/bin/nimbrel-saturator" ] && [ -x "$work/root/usr/local/bin/nimbrel-render" ]'
expect "--system's desktop entry names the app's final path" \
    'grep -qxF "Exec=\"/usr/local/bin/nimbrel-saturator\"" "$work/root/usr/local/share/applications/nimbrel-saturator.desktop"'
DESTDIR="$work/root" "$package/uninstall.sh" --system > /dev/null
expect "uninstall.sh --system leaves the staging root empty" '[ -z "$(ls -A "$work/root")" ]'

echo "$failures failed"
[ "$failures" -eq 0 ]
