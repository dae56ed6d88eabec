#!/usr/bin/env bash
# Builds the shipped plug-in modules and nimbrel-render (Release), installs them into the user's
# folders (~/.vst3, ~/.clap, ~/.local/bin) and renders the demo files to listen to.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build

build_dir=${NIMBREL_RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNIMBREL_BUILD_TESTS=OFF -DNIMBREL_BUILD_BENCHMARKS=OFF -DNIMBREL_ENABLE_LTO=ON
cmake --build "$build_dir" --parallel "$(nproc)"
cmake --install "$build_dir"

demo_dir=${NIMBREL_DEMO_DIR:-$HOME/Nimbrel Saturator demo}
"$build_dir/tools/nimbrel-render" --demo "$demo_dir"
