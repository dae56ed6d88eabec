#!/usr/bin/env bash
# Runs the plug-in formats' own validators on freshly built modules:
#   Steinberg's VST3 conformance suite (normal and extensive) on the VST3,
#   pluginval at strictness 10 on the VST3 (with Steinberg's suite inside it) and on the LV2,
#   clap-info on the CLAP, with its report checked for the plug-in's identity and abilities.
# The validators come prebuilt with the project's shared folder (../shared/validators, or
# NIMBREL_VALIDATORS_DIR); where it is absent, as on a user's machine, this says so and passes.
#   run-validators.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
validators=${NIMBREL_VALIDATORS_DIR:-../shared/validators}
if [ ! -x "$validators/validator" ] || [ ! -x "$validators/pluginval" ] || [ ! -x "$validators/clap-info" ]; then
    echo "== Validators: skipped, $validators does not hold pluginval, validator and clap-info"
    exit 0
fi
validators=$(cd "$validators" && pwd)

artefacts="$build_dir/plugin/NimbrelSaturator_artefacts/Release"
vst3="$(pwd)/$artefacts/VST3/Nimbrel Saturator.vst3"
clap="$(pwd)/$artefacts/CLAP/Nimbrel Saturator.clap"
lv2="$(pwd)/$artefacts/LV2/Nimbrel Saturator.lv2"
lv2_uri=$(sed -n 's/^set(NIMBREL_LV2_URI "\([^"]*\)".*/\1/p' plugin/CMakeLists.txt)
for module in "$vst3" "$clap" "$lv2"; do
    [ -e "$module" ] || { echo "not built: $module"; exit 1; }
done
[ -n "$lv2_uri" ] || { echo "the LV2 URI was not found in plugin/CMakeLists.txt"; exit 1; }

logs="$build_dir/validators"
rm -rf "$logs"
mkdir -p "$logs"

# Runs one validation, keeps its whole output in the log folder and shows its last lines.
validate() {
    local name="$1"
    shift
    echo "-- $name"
    if "$@" > "$logs/$name.log" 2>&1; then
        tail -n 3 "$logs/$name.log"
    else
        local status=$?
        tail -n 60 "$logs/$name.log"
        echo "$name failed (exit $status); the whole output is in $logs/$name.log"
        exit 1
    fi
}

echo "== Validators"
validate vst3-validator "$validators/validator" "$vst3"
validate vst3-validator-extensive "$validators/validator" -e "$vst3"

# pluginval opens the editor, so it runs on a virtual display. Its own temporary files go into
# the log folder rather than the user's home.
pluginval_home="$(pwd)/$logs/pluginval-home"
mkdir -p "$pluginval_home"
run_pluginval() {
    HOME="$pluginval_home" xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$validators/pluginval" --strictness-level 10 --validate-in-process --timeout-ms 600000 "$@"
}
validate pluginval-vst3 run_pluginval --vst3validator "$validators/validator" "$vst3"

# The LV2 is found by its URI. The framework's LV2 hosting searches ~/.lv2 and the system folders
# (it does not read LV2_PATH), so the built bundle goes into the temporary home's ~/.lv2, and
# LV2_PATH names that folder alone for anything that does read it.
mkdir -p "$pluginval_home/.lv2"
cp -r "$lv2" "$pluginval_home/.lv2/"
export LV2_PATH="$pluginval_home/.lv2"
validate pluginval-lv2 run_pluginval "$lv2_uri"

validate clap-info "$validators/clap-info" --announce-extensions true "$clap"
version=$(sed -n 's/^project(NimbrelSaturator VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scripts/check-clap-info.py "$logs/clap-info.log" "$version"
echo "== Validators: all passed"
