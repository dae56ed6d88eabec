#!/usr/bin/env bash
# lilv's own command-line tools find the built LV2 bundle and describe it as hosts will see it.
#   lv2_tools.sh <bundle folder> <plug-in URI> <version>
set -euo pipefail
bundle="$1"
uri="$2"
export LV2_PATH="$(dirname "$bundle")"

lv2ls | grep -qxF "$uri" || { echo "lv2ls does not list $uri"; lv2ls; exit 1; }

info="$(lv2info "$uri")"
check() {
    grep -qE "$1" <<< "$info" || { echo "lv2info lacks: $1"; echo "$info"; exit 1; }
}
check 'Name: +Nimbrel Saturator'
check 'Class: +(Distortion|Plugin)'
check 'Has latency: +yes'
# The one program is listed as a preset with its name.
grep -A1 -E '^\s*Presets:' <<< "$info" | grep -qE '^\s+Default$' || { echo "lv2info lists no preset named Default"; echo "$info"; exit 1; }
# The version, as LV2 spells it (minor and micro numbers) and as a release.
version="$3"
IFS=. read -r _ minor micro <<< "$version"
grep -qE "lv2:minorVersion $minor ;" "$bundle/dsp.ttl" && grep -qE "lv2:microVersion $micro ;" "$bundle/dsp.ttl" \
    && grep -qF "doap:revision \"$version\"" "$bundle/dsp.ttl" || { echo "dsp.ttl does not give the version $version"; exit 1; }
# Four audio ports, two in and two out.
[ "$(grep -c 'http://lv2plug.in/ns/lv2core#AudioPort' <<< "$info")" -eq 4 ] || { echo "expected four audio ports"; echo "$info"; exit 1; }
[ "$(grep -c 'http://lv2plug.in/ns/lv2core#InputPort' <<< "$info")" -ge 2 ] || { echo "expected input ports"; exit 1; }
# Scale points in the parameters' own units (whole numbers for our choices and switches).
if grep -qE 'rdf:value -?[0-9]*\.[0-9]' "$bundle/dsp.ttl"; then
    echo "fractional scale points in dsp.ttl:"; grep -nE 'rdf:value -?[0-9]*\.[0-9]' "$bundle/dsp.ttl" | head; exit 1
fi
echo "lv2ls and lv2info see $uri"
