#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export QTEST_DISABLE_STACK_DUMP=1

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_TESTS=ON
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j2

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" "$root/build-sanitizers" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZERS=ON -DUPDATER_BUILD_TESTS=ON
ctest --test-dir "$root/build-sanitizers" --output-on-failure --no-tests=error -j2

# Then the Windows build's tests and the installed program's walk-through under Wine. The first build
# of the Windows Qt takes about 35 minutes on 2 cores, which fits in the 90 minutes CI gives a fresh
# machine after the Linux passes; it must be done by minute 60, so that building and running the tests
# still fit. Should a slower machine not get there, the Windows tests are reported as not run (the
# unfinished part of the cache is built afresh next time), and the Linux results stand.
prepare_until=$((60 * 60))
if [ "$SECONDS" -ge "$prepare_until" ]; then
    echo "test.sh: Windows tests NOT run: the Linux passes took $((SECONDS / 60)) minutes" >&2
    exit 0
fi
status=0
timeout $((prepare_until - SECONDS)) bash "$root/scripts/windows.sh" --prepare "$root/build-win" || status=$?
if [ "$status" -eq 124 ]; then
    echo "test.sh: Windows tests NOT run: building the Windows Qt did not finish by minute 60" >&2
    exit 0
fi
[ "$status" -eq 0 ] || exit "$status"
bash "$root/scripts/windows.sh" --test --walkthrough --demo "$root/build-win"
echo "test.sh: all passes done in $((SECONDS / 60)) min $((SECONDS % 60)) s"
