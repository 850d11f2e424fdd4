#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build's tests and the installed
# program's walk-through under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export QTEST_DISABLE_STACK_DUMP=1

# The Windows part's cache (the Windows Qt and 7z.dll, see windows.sh) is filled meanwhile, at the
# lowest priority: the Linux passes spend much of their time waiting on servers, simulated mixers and
# timeouts. It runs in a session of its own, so that it ends with this script; where the kernel shares
# the CPU between sessions first (autogroups), the session itself gets the lowest priority too, or a
# nice value would count only inside it.
mkdir -p "$root/build-win"
prepare_log=$root/build-win/prepare.log
setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 bash "$@"' prepare \
    "$root/scripts/windows.sh" --prepare "$root/build-win" >"$prepare_log" 2>&1 &
prepare_pid=$!
trap 'kill -- -"$prepare_pid" 2>/dev/null || true' EXIT
echo "test.sh: filling the Windows cache in the background (log: $prepare_log)"

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_TESTS=ON
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j2

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" "$root/build-sanitizers" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZERS=ON -DUPDATER_BUILD_TESTS=ON
ctest --test-dir "$root/build-sanitizers" --output-on-failure --no-tests=error -j2
echo "test.sh: Linux passes done in $((SECONDS / 60)) min $((SECONDS % 60)) s"

# Then the Windows build's tests and the walk-through, on the cache. A fresh machine's cache takes
# about 17 minutes of 2 idle cores; it must be done by minute 60, so that building and running the tests
# still fit in the 90 minutes CI gives. Should a slower machine not get there, the Windows tests are
# reported as not run (the unfinished part of the cache is built afresh next time), and the Linux
# results stand.
prepare_until=$((60 * 60))
while kill -0 "$prepare_pid" 2>/dev/null && [ "$SECONDS" -lt "$prepare_until" ]; do
    sleep 5
done
if kill -0 "$prepare_pid" 2>/dev/null; then
    kill -- -"$prepare_pid" 2>/dev/null || true
    wait "$prepare_pid" || true
    trap - EXIT
    tail -n 5 "$prepare_log" >&2
    echo "test.sh: Windows tests and walk-through NOT run: the Windows cache was not filled by minute 60" >&2
    exit 0
fi
status=0
wait "$prepare_pid" || status=$?
trap - EXIT
cat "$prepare_log"
[ "$status" -eq 0 ] || { echo "test.sh: filling the Windows cache failed (above)" >&2; exit "$status"; }
echo "test.sh: Windows cache ready at $((SECONDS / 60)) min $((SECONDS % 60)) s"
bash "$root/scripts/windows.sh" --test --walkthrough --demo "$root/build-win"
echo "test.sh: all passes done in $((SECONDS / 60)) min $((SECONDS % 60)) s"
