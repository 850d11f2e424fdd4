#!/usr/bin/env bash
# The installer a maker builds for users, checked under Wine (scripts/windows.sh --test runs it):
#
#   wine-maker-build.sh <host-tools-dir> <work-dir>
#
# Makes a release key pair, builds the installer with its public key and a firmware server on a free
# loopback port (windows.sh --release-key --server, into <work-dir>/build), serves there the Windows demo
# release signed with that key for the brand VORTA and the same release signed with the demo key for
# KESTIN, installs the program silently into a fresh Wine prefix and drives the INSTALLED program's
# window by keyboard (xdotool on a virtual X server): "Ok", then "DownLoad", once per brand. The
# program's log (kv12r-updater.log in the Windows temporary folder) and the server's access log must
# show that the installed program asked that server, took the maker's release and refused the demo
# key's. <host-tools-dir> is the demo build's host build (kv12r-pack, the demo key and releases).
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <host-tools-dir> <work-dir>" >&2; exit 2; }
host_tools=$(realpath "$1")
work=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/.." && pwd)

log() { printf '== %s\n' "$*"; }
fail() { printf 'wine-maker-build.sh: %s\n' "$*" >&2; exit 1; }
. "$root/scripts/wine-lib.sh"

release=fw_V1.0.12.7z
package=$host_tools/tools/demo/packages-windows/KV12R_Firmware_V1.0.12
[ -d "$package" ] || fail "no demo package at $package (build the host target demo_releases first)"
demo_private_key=$host_tools/demo-key/release-key.pem

mkdir -p "$work"
keys=$work/keys
server_root=$work/server
prefix=
server_started=
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
    if [ -n "$prefix" ]; then
        WINEPREFIX=$prefix wineserver -k 2>/dev/null
        WINEPREFIX=$prefix wineserver -w 2>/dev/null
        rm -rf "$prefix"
    fi
    [ -z "$server_started" ] || "$root/scripts/demo-server.sh" stop "$server_root" >/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The maker's key pair, new for each run.
rm -rf "$keys"
mkdir -m 700 "$keys"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$keys/maker.pem" 2>/dev/null &&
    openssl pkey -in "$keys/maker.pem" -pubout -out "$keys/maker.pub.pem" || fail "openssl could not make a key pair"

# A free port, the first one from a fixed range, so that a build again with the same one is quick.
port=$(free_port 8760 8799) || exit 1
server_url=http://127.0.0.1:$port

# Refused before anything is built: the demo key without --demo, a server that is not one, a key that
# is not a P-256 public key (the private half among them).
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 2>/dev/null |
    openssl pkey -pubout -out "$keys/p384.pub.pem" 2>/dev/null
refusals=(
    "no release key|"
    "--demo with --release-key|--demo --release-key $keys/maker.pub.pem"
    "a server without a scheme|--release-key $keys/maker.pub.pem --server 127.0.0.1:$port"
    "an ftp server|--release-key $keys/maker.pub.pem --server ftp://127.0.0.1"
    "a server with a path|--release-key $keys/maker.pub.pem --server https://example.org/firmware"
    "a missing key|--release-key $keys/missing.pem"
    "a private key|--release-key $keys/maker.pem"
    "a P-384 key|--release-key $keys/p384.pub.pem"
)
status=0
rm -rf "$work/refused-build"
for refusal in "${refusals[@]}"; do
    what=${refusal%%|*}
    read -r -a options <<<"${refusal#*|}"
    # An option refused leaves the build folder alone: it must not even be made.
    if message=$(bash "$root/scripts/windows.sh" "${options[@]}" "$work/refused-build" 2>&1 >/dev/null); then
        log "FAILED: windows.sh took $what"
        status=1
    elif [ -e "$work/refused-build" ]; then
        log "FAILED: windows.sh refused $what, but only after starting the build"
        status=1
    else
        log "ok: refused $what: $message"
    fi
done
[ "$status" -eq 0 ] || fail "windows.sh took options it must refuse"

log "Building the installer with the maker's key and $server_url"
bash "$root/scripts/windows.sh" --release-key "$keys/maker.pub.pem" --server "$server_url" "$work/build" \
    >"$work/build.log" 2>&1 || fail "the maker's build failed, see $work/build.log"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build/CMakeCache.txt")
installer=$work/build/kv12r-updater-$version-setup.exe
installers=$(cd "$work/build" && ls ./*.exe 2>/dev/null)
[ "$installers" = "./$(basename "$installer")" ] || fail "not one $(basename "$installer") but: $installers"
log "ok: built $(basename "$installer")"

# The server: the release signed with the maker's key for VORTA, with the demo key for KESTIN.
rm -rf "$server_root"
mkdir -p "$server_root"
"$host_tools/bin/kv12r-pack" --key "$keys/maker.pem" "$package" "$server_root" VORTA >/dev/null &&
    "$host_tools/bin/kv12r-pack" --key "$demo_private_key" "$package" "$server_root" KESTIN >/dev/null ||
    fail "kv12r-pack could not pack the release"
server_output=$("$root/scripts/demo-server.sh" start "$server_root" "$port") || fail "$server_output"
server_started=yes
access_log=$server_root.nginx/access.log

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kv12r-wine-maker.XXXXXX")
mkdir "$prefix/tmp"
export TMPDIR=$prefix/tmp WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=mscoree,mshtml=
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kv12r-no-session-bus
DISPLAY='' wineboot -i >/dev/null 2>&1
DISPLAY='' wine "$installer" /S >/dev/null 2>&1 || fail "the silent install failed"
wineserver -w
installed="$prefix/drive_c/Program Files/KV12R Updater"
[ -f "$installed/kv12r-updater.exe" ] || fail "the installer put no program into $installed"
windows_temp=$(DISPLAY='' wine cmd /d /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
program_log=$(winepath -u "$windows_temp" 2>/dev/null)/kv12r-updater.log
wineserver -w

# A virtual X server of our own for the window; xdotool types into it.
start_xvfb 1280x1024x24
export DISPLAY=$display
for _ in $(seq 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "the virtual X server did not start"

# wait_for SECONDS COMMAND...: true once COMMAND is.
wait_for() {
    local limit=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.5
    done
}
logged() { grep -q "$1" "$program_log" 2>/dev/null; }

# drive BRAND: the installed program for BRAND, as a user drives it by keyboard: Tab from the model list
# to "Ok" and Space; on the online page the focus is on "DownLoad": Space. Waits for the download's
# verdict in the program's log, which is copied to <work-dir>/BRAND.log; screen pictures go to
# <work-dir>/BRAND-*.png.
drive() {
    local brand=$1 window=
    program_pid=
    printf '[company]\r\nname=%s\r\n\r\n[visble]\r\nmcu=0\r\n' "$brand" >"$installed/customization/config.ini"
    rm -f "$program_log"
    (cd "$installed" && exec wine ./kv12r-updater.exe >"$work/$brand-wine.out" 2>&1) &
    program_pid=$!
    wait_for 60 eval 'window=$(xdotool search --onlyvisible --name "V$version" 2>/dev/null | head -n 1); [ -n "$window" ]' ||
        { log "$brand: the program's window did not come"; return 1; }
    sleep 2 # the first paint
    import -window root "$work/$brand-1-model.png"
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key --delay 300 Tab space
    wait_for 30 logged "files QList(" || { log "$brand: the online page read no listing"; return 1; }
    sleep 1
    import -window root "$work/$brand-2-online.png"
    xdotool key space
    wait_for 60 logged "release $release \(not \)\?verified" || { log "$brand: no verdict on the release"; return 1; }
    sleep 2 # the page or the refusal's box
    import -window root "$work/$brand-3-verdict.png"
}

for brand in VORTA KESTIN; do
    drive "$brand" || log "the $brand run did not get as far as expected (see $work/$brand-*.png)"
    cp "$program_log" "$work/$brand.log" 2>/dev/null
    # Closed as a user closes it (taskkill without /f asks its window to close), so that it gives up its
    # lock; the next start would otherwise take the lock of a killed copy for a running one.
    wine taskkill /im kv12r-updater.exe >/dev/null 2>&1
    wait_for 20 eval '! kill -0 "$program_pid" 2>/dev/null' ||
        log "the $brand run's program did not close when asked"
    wineserver -k 2>/dev/null
    wineserver -w
done
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=

check() { # check WHAT CONDITION...
    local what=$1
    shift
    if "$@"; then log "ok: $what"; else log "FAILED: $what"; status=1; fi
}
check "the installed program asked $server_url for VORTA's listing" \
    grep -q '"GET /firmware/KV12R/VORTA/ HTTP' "$access_log"
check "it fetched VORTA's release and its signature there" \
    grep -q "\"GET /firmware/KV12R/VORTA/signatures/$release.sig HTTP" "$access_log"
check "the release signed with the maker's key was verified and kept" \
    grep -q "release $release verified" "$work/VORTA.log"
check "it asked the same server for KESTIN's release" \
    grep -q "\"GET /firmware/KV12R/KESTIN/signatures/$release.sig HTTP" "$access_log"
check "the release signed with the demo key was refused" \
    grep -q "release $release not verified" "$work/KESTIN.log"
check "and not taken" bash -c "! grep -q 'release $release verified' '$work/KESTIN.log'"
if [ "$status" -ne 0 ]; then
    log "server's access log:"
    sed 's/^/   /' "$access_log"
    for brand in VORTA KESTIN; do
        log "program's log for $brand:"
        grep -v 'message \*\*\*' "$work/$brand.log" 2>/dev/null | tail -n 30 | sed 's/^/   /'
    done
    fail "the installed program does not use the maker's key and server"
fi
log "the installed program asks $server_url and verifies with the maker's key"
