#!/usr/bin/env bash
# Runs a build's tests many times under load, to find the ones that fail once in a while: COPIES
# copies of the suite at once, each running every test RUNS times in a row (stopping a test at its
# first failure), all on two CPUs, the size of the CI machine. Every test that uses threads,
# sockets or time is among them (the Windows tests are not: they run under Wine, in their own build).
#
#   tools/repeat-tests.sh [BUILD] [RUNS] [COPIES] [CTEST_REGEX]
#
# BUILD is release (the default), asan or tsan under $TAVRIN_BUILD_ROOT, built before by
# tools/test.sh; RUNS defaults to 10, COPIES to 4. Prints each copy's failures and a total; exits
# non-zero when any test failed. Each copy's output and full log stay under
# $TAVRIN_BUILD_ROOT/repeat-logs/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"

build=${1:-release}
runs=${2:-10}
copies=${3:-4}
regex=${4:-}
dir="$TAVRIN_BUILD_ROOT/$build"
[ -f "$dir/CTestTestfile.cmake" ] || { echo "no build in $dir: run tools/test.sh first" >&2; exit 2; }

case $build in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$TAVRIN_SOURCE_DIR/tests/tsan-suppressions.txt" ;;
esac

cpus=0,1
[ "$(nproc)" -ge 2 ] || cpus=0
# Each copy's output and full log stay for reading a failure.
work="$TAVRIN_BUILD_ROOT/repeat-logs/$build-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$work"
filter=(-E '^windows_')
[ -z "$regex" ] || filter+=(-R "$regex")

echo "$build: $copies copies at once on CPUs $cpus, each test $runs times"
for copy in $(seq 1 "$copies"); do
  taskset -c "$cpus" ctest --test-dir "$dir" -j 2 --output-on-failure --repeat "until-fail:$runs" "${filter[@]}" \
    --output-log "$work/log-$copy" >"$work/out-$copy" 2>&1 &
done
wait || true

failed=0
for copy in $(seq 1 "$copies"); do
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$work/out-$copy" || echo "no summary")
  echo "copy $copy: $summary"
  if grep -q -E '\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout|\(Failed\)|\(Timeout\)' "$work/out-$copy" ||
     ! grep -q '100% tests passed' "$work/out-$copy"; then
    failed=$((failed + 1))
    grep -E '\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)|\*\*\*(Failed|Timeout|Exception)' "$work/out-$copy" | sed 's/^/  /'
  fi
done
tests=$(sed -n -E 's/.*tests failed out of ([0-9]+).*/\1/p' "$work/out-1")
echo "logs: $work"
echo "total: $copies copies x ${tests:-?} tests x up to $runs runs each; copies with a failure: $failed"
[ "$failed" -eq 0 ]
