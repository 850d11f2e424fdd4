#!/usr/bin/env bash
# Runs one Windows Qt Test program under Wine in a Wine prefix of its own, made afresh and removed after,
# so that no state of this machine or of another test reaches it. The cross build's ctest calls it for
# every test (CMAKE_CROSSCOMPILING_EMULATOR); WINEPATH names the folders of the DLLs the test needs.
set -uo pipefail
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
wine "$@" -o "$log,txt"
status=$?
cat "$log" 2>/dev/null
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$prefix"
exit $status
