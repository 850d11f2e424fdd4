#!/usr/bin/env bash
# The main job: install what is missing, build, make the demo releases, serve them on the build's
# default firmware server (http://127.0.0.1:8642) and open the updater on it.
#
# With a display the updater opens as a user would start it; without a mixer attached the handshake
# finds no port and the demo flasher reports an offline mixer, as the burn flow allows.
# With no display the walk-through runs instead, on a virtual X server: a real updater window driven
# through model page, download, handshake with a simulated mixer and burn. It prints each step, saves
# a screenshot of each page and ends with its own exit status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
demo_root="$build/demo-server"

"$root/scripts/setup.sh"
# Builds everything, the demo releases included.
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_TESTS=OFF

# Stop the server only if this run started it; one left running by someone else stays.
server_started=
stop_server() {
    [ -z "$server_started" ] || "$root/scripts/demo-server.sh" stop "$demo_root" || true
}
trap stop_server EXIT
trap 'exit 130' INT TERM
server_output=$("$root/scripts/demo-server.sh" start "$demo_root")
echo "$server_output"
[[ $server_output == *"already running"* ]] || server_started=yes

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    status=0
    "$build/bin/kv12r-updater" || status=$?
    exit "$status"
fi

shots="$root/out/screenshots"
log="$root/out/walkthrough.log"
mkdir -p "$shots"
echo "No display: walking through an update on a virtual X server (log: $log)."
status=0
# fw_V1.0.12.7z is the newest demo release by version (a text order would pick fw_V1.0.9.7z).
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/bin/kv12r-walkthrough" --shots "$shots" --expect-version fw_V1.0.12.7z 2>"$log" || status=$?
exit "$status"
