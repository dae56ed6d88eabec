#!/usr/bin/env bash
# Builds the shipped plug-in modules (Release) and installs them into the user's plug-in folders.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build

build_dir=${NIMBREL_RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNIMBREL_BUILD_TESTS=OFF -DNIMBREL_BUILD_BENCHMARKS=OFF -DNIMBREL_ENABLE_LTO=ON
cmake --build "$build_dir" --parallel "$(nproc)"
cmake --install "$build_dir"
