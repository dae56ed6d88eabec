#!/usr/bin/env bash
# Builds everything with the test configuration (Release flags, no LTO) and runs the whole suite.
# NIMBREL_SANITIZER=thread runs it again in a ThreadSanitizer build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

sanitizer=${NIMBREL_SANITIZER:-}
build_dir=${NIMBREL_TEST_BUILD_DIR:-build${sanitizer:+-$sanitizer}}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_SANITIZER="$sanitizer"
cmake --build "$build_dir" --parallel "$(nproc)"

# Editor tests need a display: give the suite a virtual one.
run=(ctest --test-dir "$build_dir" --output-on-failure --timeout 600)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
else
    "${run[@]}"
fi
