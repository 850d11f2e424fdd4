#!/usr/bin/env bash
# Runs one Windows Qt Test program under Wine in a Wine prefix of its own, made afresh and removed after,
# so that no state of this machine or of another test reaches it. The cross build's ctest calls it for
# every test (CMAKE_CROSSCOMPILING_EMULATOR); WINEPATH names the folders of the DLLs the test needs.
set -uo pipefail
# ---- --x11: a virtual X server of its own, for the tests of the window ----
x11=false
[ "${1:-}" = --x11 ] && { x11=true; shift; }
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kv12r-wine.XXXXXX")
# Wine's server keeps its socket folder under TMPDIR: inside the prefix, so that it goes with it.
mkdir "$prefix/tmp"
export TMPDIR=$prefix/tmp
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine's own programs open no windows during the prefix's first start.
export DISPLAY=
# What a Qt Test program writes to its standard output does not reach a pipe or file under Wine: the
# log goes to a file, printed after the run.
log=$prefix/test.log
# Wine's own output goes to a file too, so that no process of the prefix that outlives the test (a program
# the test started, Wine's services, the X server) holds ctest's pipe open: ctest waits for that pipe.
exec 3>&1 4>&2 >"$prefix/wine-output.txt" 2>&1
started=$SECONDS
run_test() {
    if $x11; then
        # The prefix is made before the X server starts, so that Wine's own first start shows nothing;
        # the test's Wine processes end before it goes. No session bus: Wine would start one that
        # outlives it.
        wineboot -i
        timeout 60 wineserver -w
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent xvfb-run -a -s "-screen 0 1280x1024x24" \
            bash -c 'wine "$@"; status=$?; wineserver -k; timeout 60 wineserver -w; exit $status' \
            wine-test "$@" -o "$log,txt"
    else
        wine "$@" -o "$log,txt"
    fi
}
# Nothing started from here gets ctest's pipe (3 and 4).
run_test "$@" 3>&- 4>&-
status=$?
ran=$((SECONDS - started))
cat "$log" >&3 2>/dev/null
wineserver -k 3>&- 4>&-
timeout 60 wineserver -w 3>&- 4>&-
# Whatever still runs with this prefix in its environment was started for this test (the X server that
# xvfb-run only signals, a program the test left behind): it is given 10 s to end, then ended.
prefix_processes() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        grep -qzx "WINEPREFIX=$prefix" "$environ" 2>/dev/null || continue
        pid=${environ#/proc/}
        echo "${pid%/environ}"
    done
}
prefix_processes_end_within() {
    for _ in $(seq $(($1 * 2))); do
        [ -z "$(prefix_processes)" ] && return 0
        sleep 0.5
    done
    return 1
}
for signal in TERM KILL; do
    prefix_processes_end_within 10 && break
    for pid in $(prefix_processes); do
        echo "wine-test: sent $signal to a process left running: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&4
        kill -"$signal" "$pid" 2>/dev/null
    done
done
echo "wine-test: the test ran ${ran} s, the prefix ended $((SECONDS - started - ran)) s after it" >&4
[ "$status" = 0 ] || { echo "wine-test: Wine's output:" >&4; tail -n 40 "$prefix/wine-output.txt" >&4; }
rm -rf "$prefix"
exit $status
