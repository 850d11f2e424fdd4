#!/usr/bin/env bash
# Starts a program on the current X display, waits for its window, saves a screenshot, stops it.
set -euo pipefail
program=$1
shot=$2
"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
window=$(timeout 30 xdotool search --sync --onlyvisible --class "$(basename "$program")" | head -n 1) || {
    echo "The window did not appear." >&2
    exit 1
}
echo "Window: $(xdotool getwindowname "$window")"
sleep 1 # let the first paint finish
import -window root "$shot"
