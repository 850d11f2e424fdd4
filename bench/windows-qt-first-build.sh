#!/usr/bin/env bash
# Times the Windows Qt's first build from scratch (qtbase, then qtserialport) as scripts/windows.sh of a
# given revision builds it, into a cache folder of its own, at the lowest priority. Nothing else of
# windows.sh runs. Copy the downloaded sources into CACHE/src first, so that nothing is fetched again.
#   bench/windows-qt-first-build.sh REVISION CACHE [OPTION...]
# REVISION: a commit, or "." for the work tree; OPTIONs go to that revision's windows.sh (--demo for one
# that asks for a release key).
# Prints wall, user and system time for each part; for a fair comparison on a shared machine, compare
# user+sys (CPU) time, and run the contenders at the same time or back to back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
revision=$1
cache=$(realpath -m "$2")
shift 2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
if [ "$revision" = . ]; then
    cp -r "$root/scripts" "$root/cmake" "$root/third_party" "$tree/"
else
    git -C "$root" archive "$revision" scripts cmake third_party | tar -x -C "$tree"
fi
# windows.sh up to its loop over the cache's parts, then the two Qt parts alone, each timed.
sed -n '/^# A part counts as built only once/q;p' "$tree/scripts/windows.sh" >"$tree/scripts/qt-only.sh"
cat >>"$tree/scripts/qt-only.sh" <<'PARTS'
rm -rf "$qt_prefix"
# Ninja's log of each step's time is kept (as logs/qtbase-ninja.log) before the build folder goes.
rm() {
    [ -f "$work/qtbase-build/.ninja_log" ] && cp "$work/qtbase-build/.ninja_log" "$logs/qtbase-ninja.log"
    command rm "$@"
}
TIMEFORMAT="== qtbase: %R s wall %U s user %S s sys"
time build_qtbase
TIMEFORMAT="== qtserialport: %R s wall %U s user %S s sys"
time build_qtserialport
printf '== %s: %s\n' "$qt_prefix" "$(du -sh "$qt_prefix" | cut -f1)"
grep -c '^\[' "$logs/qtbase-build.log" | sed 's/^/== qtbase ninja steps: /'
PARTS
KV12R_WINDOWS_CACHE=$cache nice -n 19 bash "$tree/scripts/qt-only.sh" "$@"
