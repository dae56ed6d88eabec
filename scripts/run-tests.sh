#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   1. a ThreadSanitizer build of the processor tests (telemetry and meter hand-over under load),
#      of the output meter's drain and of the editor opened and closed while audio runs,
#   2. an AddressSanitizer build (clang): the state-loading fuzzer for a bounded time, and the
#      editor opened and closed 200 times with OpenGL while audio runs (LeakSanitizer on), on its
#      own and inside the VST3 and CLAP modules loaded by their test hosts,
#   3. the main build (Release flags, no LTO): the formats' own validators on its modules
#      (scripts/run-validators.sh), then every unit, integration and host-loading test.
# NIMBREL_FUZZ_SECONDS sets the fuzzing time (default 60; 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs=$(nproc)

echo "== ThreadSanitizer: processor tests"
cmake -S . -B build-thread -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_SANITIZER=thread \
    -DNIMBREL_BUILD_PLUGINS=OFF -DNIMBREL_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build build-thread --target nimbrel_processor_tests --parallel "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-thread/tests/nimbrel_processor_tests --gtest_brief=1

echo "== ThreadSanitizer: the output meter draining peaks, and the editor opened and closed while audio runs"
cmake --build build-thread --target nimbrel_ui_tests --parallel "$jobs"
# Software rendering: the sanitizer cannot see inside Mesa's threads and reports its internal
# hand-overs as races; the editor's own threads (message, audio) are what is under test here.
NIMBREL_SATURATOR_DISABLE_OPENGL=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" xvfb-run -a -s "-screen 0 1280x1024x24" \
    build-thread/tests/nimbrel_ui_tests --gtest_brief=1 \
    --gtest_filter='WidgetFixture.OutputMeterLosesNoPeakToTheAudioThread:EditorFixture.OpenAndCloseRepeatedlyWhileAudioRuns'

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_SANITIZER=address \
    -DNIMBREL_BUILD_FUZZERS=ON -DNIMBREL_BUILD_PLUGINS=ON -DNIMBREL_BUILD_BENCHMARKS=OFF > /dev/null

fuzz_seconds=${NIMBREL_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
    echo "== libFuzzer: setStateInformation for ${fuzz_seconds} s"
    cmake --build build-fuzz --target nimbrel_state_fuzzer --parallel "$jobs"
    rm -rf build-fuzz/corpus && python3 tests/fuzz/make_seed_corpus.py build-fuzz/corpus
    build-fuzz/tests/nimbrel_state_fuzzer -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        build-fuzz/corpus tests/fuzz/regressions 2> build-fuzz/fuzz.log || { tail -60 build-fuzz/fuzz.log; exit 1; }
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" build-fuzz/fuzz.log
fi

echo "== AddressSanitizer: the editor opened and closed 200 times, directly and in the VST3 and CLAP modules"
cmake --build build-fuzz --target nimbrel_ui_tests nimbrel_plugin_tests nimbrel_clap_host_tests --parallel "$jobs"
# Mesa's software driver is preloaded so that its own per-context buffers can be named in the
# suppressions (a driver unloaded at exit leaves nameless frames). One virtual display for all
# three; each fails the stage on its own, and so does a test skipped for want of a display.
swrast=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
preload=""
[ -f "$swrast" ] && preload="$swrast"
NIMBREL_EDITOR_CYCLES=200 ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/ui/lsan.supp" LD_PRELOAD_SWRAST="$preload" \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        set -eo pipefail
        for suite in nimbrel_ui_tests nimbrel_plugin_tests nimbrel_clap_host_tests; do
            echo "-- $suite"
            LD_PRELOAD="$LD_PRELOAD_SWRAST" "build-fuzz/tests/$suite" --gtest_brief=1 2>&1 | tee "build-fuzz/$suite.log"
            if grep -q "no X display" "build-fuzz/$suite.log"; then echo "$suite skipped its editor tests"; exit 1; fi
        done'

echo "== Main build and test suite"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --parallel "$jobs"

scripts/run-validators.sh build

echo "== Unit, integration and host-loading tests"

# Editor and host tests need a display: give the suite a virtual one. The run includes the Ardour
# session test (label "ardour"); the test itself keeps Ardour off its AVX-512 export routine.
run=(ctest --test-dir build --output-on-failure --timeout 900)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
else
    "${run[@]}"
fi
