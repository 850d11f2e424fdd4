#!/usr/bin/env bash
# The main job: install what is missing, build, and start the updater. With no display the updater
# runs on a virtual X server; a screenshot of its window is saved and the path printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_TESTS=OFF
updater="$root/build/bin/kv12r-updater"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$updater"
fi

shots="$root/out/screenshots"
mkdir -p "$shots"
echo "No display: running the updater on a virtual X server."
xvfb-run -a -s "-screen 0 1280x800x24" "$root/scripts/screenshot.sh" "$updater" "$shots/updater.png"
echo "Screenshot of the window: $shots/updater.png"
