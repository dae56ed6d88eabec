#!/usr/bin/env bash
# Third-party plug-in scanners from Debian must find our modules with the right identity:
#   ardour-vst3-scanner (Ardour 7) for the VST3, qtractor_plugin_scan for the CLAP.
# Usage: third_party_scanners.sh VST3_BUNDLE CLAP_MODULE VERSION
set -euo pipefail
vst3=$1
clap=$2
version=$3
failures=0

check() { # description, haystack, needle
    if grep -qF -- "$3" <<< "$2"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (expected '$3')"
        failures=$((failures + 1))
    fi
}

ardour=/usr/lib/ardour7/ardour-vst3-scanner
if [ -x "$ardour" ]; then
    cache=$(mktemp -d)
    trap 'rm -rf "$cache"' EXIT
    XDG_CACHE_HOME="$cache" LD_LIBRARY_PATH=/usr/lib/ardour7 "$ardour" -f "$vst3"
    info=$(cat "$cache"/ardour7/vst/*.v3i)
    check "Ardour lists the VST3 by name" "$info" 'name="Nimbrel Saturator"'
    check "Ardour sees the vendor" "$info" 'vendor="Nimbrel Audio"'
    check "Ardour sees the category" "$info" 'category="Fx|Distortion|Stereo"'
    check "Ardour sees the version" "$info" "version=\"$version\""
    check "Ardour sees stereo in and out" "$info" 'n_inputs="2" n_outputs="2"'
    # The factory reports the SDK that is actually compiled in (the one JUCE bundles).
    sdk=$(sed -n 's/^#define kVstVersionString[[:space:]]*"\(.*\)".*/\1/p' \
        /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/vsttypes.h)
    check "Ardour sees the compiled-in SDK version ($sdk)" "$info" "sdk-version=\"$sdk\""
else
    echo "FAILED: $ardour is missing (Debian package ardour)"
    failures=$((failures + 1))
fi

qtractor=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
if [ -x "$qtractor" ]; then
    line=$(echo "CLAP:$clap" | "$qtractor" | grep '^CLAP|' || true)
    echo "$line"
    check "Qtractor lists the CLAP by name" "$line" 'CLAP|Nimbrel Saturator|'
    check "Qtractor sees 2 audio inputs and 2 outputs" "$line" '|2:2|'
    check "Qtractor sees no MIDI ports" "$line" '|0:0|'
    check "Qtractor sees 14 parameters" "$line" '|14:0|'
else
    echo "FAILED: $qtractor is missing (Debian package qtractor)"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
