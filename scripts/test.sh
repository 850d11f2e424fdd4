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
