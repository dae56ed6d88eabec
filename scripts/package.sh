#!/usr/bin/env bash
# Builds the release package for Linux:
#   dist/nimbrel-saturator-<version>-linux-x86_64.tar.gz and dist/SHA256SUMS (the archive's hash).
# The archive holds the VST3, CLAP and LV2 bundles, the standalone app with its desktop entry and
# icon, nimbrel-render, the user guide, the licence and third-party notices, install.sh,
# uninstall.sh and a SHA256SUMS of its own files.
#
#   scripts/package.sh              builds the release first (Release, LTO, in build-release)
#   scripts/package.sh --from DIR   packages what the build in DIR has built, building nothing
#   --out DIR                       writes the package into DIR instead of dist/
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=""
out_dir=dist
while [ $# -gt 0 ]; do
    case $1 in
        --from) build_dir=$2; shift 2 ;;
        --out) out_dir=$2; shift 2 ;;
        *) echo "usage: $0 [--from BUILD_DIR] [--out DIR]" >&2; exit 2 ;;
    esac
done

if [ -z "$build_dir" ]; then
    scripts/install-deps.sh build
    build_dir=${NIMBREL_RELEASE_BUILD_DIR:-build-release}
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DNIMBREL_BUILD_TESTS=OFF -DNIMBREL_BUILD_BENCHMARKS=OFF -DNIMBREL_ENABLE_LTO=ON
    cmake --build "$build_dir" --parallel "$(nproc)"
fi

# The version is the CMake project's, as the build configured it.
version=$(cat "$build_dir/VERSION")
artefacts="$build_dir/plugin/NimbrelSaturator_artefacts/Release"
name="nimbrel-saturator-$version-linux-x86_64"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/$name"
mkdir -p "$root/vst3" "$root/clap" "$root/lv2" "$root/bin" "$root/docs" \
         "$root/share/applications" "$root/share/icons/hicolor/scalable/apps"

cp -R "$artefacts/VST3/Nimbrel Saturator.vst3" "$root/vst3/"
cp "$artefacts/CLAP/Nimbrel Saturator.clap" "$root/clap/"
cp -R "$artefacts/LV2/Nimbrel Saturator.lv2" "$root/lv2/"
cp "$artefacts/Standalone/Nimbrel Saturator" "$root/bin/nimbrel-saturator"
cp "$build_dir/tools/nimbrel-render" "$root/bin/nimbrel-render"
# Symbol tables are of no use to users and make up most of each binary's size.
strip --strip-unneeded "$root/vst3/Nimbrel Saturator.vst3/Contents/x86_64-linux/Nimbrel Saturator.so" \
    "$root/clap/Nimbrel Saturator.clap" "$root/lv2/Nimbrel Saturator.lv2/libNimbrel Saturator.so" \
    "$root/bin/nimbrel-saturator" "$root/bin/nimbrel-render"

sed 's|^Exec=.*|Exec=nimbrel-saturator|' plugin/standalone/nimbrel-saturator.desktop.in > "$root/share/applications/nimbrel-saturator.desktop"
cp plugin/standalone/nimbrel-saturator.svg "$root/share/icons/hicolor/scalable/apps/"
cp docs/user-guide.md "$root/docs/"
cp LICENSE "$root/LICENSE"
cp scripts/package/install.sh scripts/package/uninstall.sh scripts/package/folders.sh "$root/"
echo "$version" > "$root/VERSION"

# The libraries linked into the binaries, with their licences as Debian ships them.
{
    echo "Nimbrel Saturator $version contains code from the following projects, under their own licences."
    for package in juce-modules-source libpng16-16 libjpeg62-turbo libfreetype6 zlib1g libbrotli1 libstdc++6; do
        printf '\n==============================================================================\n%s\n\n' "$package"
        cat "/usr/share/doc/$package/copyright"
    done
} > "$root/THIRD-PARTY-NOTICES"

(cd "$root" && find . -type f ! -name SHA256SUMS -printf '%P\0' | LC_ALL=C sort -z | xargs -0 sha256sum > SHA256SUMS)

# Reproducible: sorted names, no owners, every timestamp the last commit's.
mtime=$(git log -1 --format=%ct 2> /dev/null || date +%s)
mkdir -p "$out_dir"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$mtime" -C "$stage" -cf - "$name" | gzip -n -9 > "$out_dir/$name.tar.gz"
(cd "$out_dir" && sha256sum "$name.tar.gz" > SHA256SUMS)
echo "$out_dir/$name.tar.gz"
