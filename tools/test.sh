#!/usr/bin/env bash
# The whole test suite: a check of the sources' layout; a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build (with clang, which also builds the fuzzers) and a ThreadSanitizer
# build, each running every test; the Windows cross builds with their tests under Wine (the real
# module end to end with the phone client among them); then the stream decoder fuzzer for a bounded
# time under ASan. Each build is the CMakePresets.json configure preset of its name.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"
"$TAVRIN_SOURCE_DIR/tools/install-deps.sh"

FUZZ_SECONDS=${TAVRIN_FUZZ_SECONDS:-60}

# Each stage's heading says how long the run has taken so far.
stage() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }

stage "format check"
"$TAVRIN_SOURCE_DIR/tools/check-format.sh"

stage "normal build"
configure_and_build release
ctest --test-dir "$TAVRIN_BUILD_ROOT/release" --output-on-failure -j "$TAVRIN_JOBS"

stage "ASan + UBSan build"
configure_and_build asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$TAVRIN_BUILD_ROOT/asan" --output-on-failure -j "$TAVRIN_JOBS"

stage "ThreadSanitizer build (servers, hand-off, socket slots, store lock)"
configure_and_build tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$TAVRIN_SOURCE_DIR/tests/tsan-suppressions.txt" \
  ctest --test-dir "$TAVRIN_BUILD_ROOT/tsan" --output-on-failure -j "$TAVRIN_JOBS"

stage "Windows builds (mingw-w64, i686 and x86_64), and their tests under Wine"
# Each build's tests run its programs under Wine, the end-to-end test with the normal build's phone.
"$TAVRIN_SOURCE_DIR/tools/install-wine.sh"
bash "$TAVRIN_SOURCE_DIR/tools/build-windows.sh" -DCMAKE_CROSSCOMPILING_EMULATOR="$TAVRIN_SOURCE_DIR/tools/wine-run.sh" \
  -DTAVRIN_LINUX_PHONE="$TAVRIN_BUILD_ROOT/release/tools/tavrin-phone/tavrin-phone"
for arch in x86_64 i686; do
  stage "Windows $arch tests under Wine"
  ctest --test-dir "$TAVRIN_BUILD_ROOT/windows-$arch" --output-on-failure -j "$TAVRIN_JOBS"
done

stage "fuzzing the stream decoder for ${FUZZ_SECONDS}s"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$TAVRIN_SOURCE_DIR"/tests/fuzz/corpus/stream_decoder/* "$work/"
ASAN_OPTIONS=detect_leaks=1 "$TAVRIN_BUILD_ROOT/asan/tests/fuzz/fuzz_stream_decoder" \
  -max_total_time="$FUZZ_SECONDS" -max_len=70000 -print_final_stats=1 "$work" 2>&1 | tail -n 15

stage "all tests passed"
