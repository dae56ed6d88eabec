#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   install-deps.sh build   what building the plug-ins needs
#   install-deps.sh test    that, plus what the tests, benchmarks and fuzzer need (the default)
set -euo pipefail

packages=(
    cmake g++ make ninja-build pkgconf juce-modules-source
    # the CLAP C headers
    dpf-source
    # JUCE's Linux dependencies (audio, fonts, X11, OpenGL)
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libgl1-mesa-dev
    # the static image, font and compression archives linked into the shipped binaries
    libpng-dev libjpeg-dev zlib1g-dev libbrotli-dev
    # JACK headers for the standalone app (the library itself is opened at run time)
    libjack-jackd2-dev
)

if [ "${1:-test}" = test ]; then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth python3
        # the X test extension the host tests drag the editor's resize corner with
        libxtst-dev
        # sanitizer and fuzzing builds
        clang libclang-rt-14-dev
        # third-party plug-in scanners the host tests run, and LV2 tools
        ardour qtractor lilv-utils
        # what the prebuilt format validators (pluginval, Steinberg's validator, clap-info) run on
        libjsoncpp25 libflac12 libvorbisenc2 libvorbisfile3 libogg0 libpng16-16 libjpeg62-turbo libasound2 libfreetype6
    )
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
