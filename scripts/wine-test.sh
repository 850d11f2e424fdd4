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
if $x11; then
    # The prefix is made before the X server starts, so that Wine's own first start shows nothing; the
    # test's Wine processes end before it goes. No session bus: Wine would start one that outlives it.
    wineboot -i 2>/dev/null
    wineserver -w 2>/dev/null
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent xvfb-run -a -s "-screen 0 1280x1024x24" \
        bash -c 'wine "$@"; status=$?; wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; exit $status' \
        wine-test "$@" -o "$log,txt"
else
    wine "$@" -o "$log,txt"
fi
status=$?
cat "$log" 2>/dev/null
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$prefix"
exit $status
