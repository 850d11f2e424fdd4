#!/usr/bin/env bash
# The installed Windows program's walk-through under Wine on a virtual X server (scripts/windows.sh
# --walkthrough calls it after the builds):
#
#   wine-walkthrough.sh <installer.exe> <windows-bin-dir> <host-bin-dir> <demo-server-root> <shots-dir>
#
# In a fresh Wine prefix it installs the program silently, places the Windows walk-through driver (and
# commevent) in the installed folder, so that they run on the installed Qt, 7z.dll, guides and
# customization file, and serves the demo releases with nginx on loopback. A simulated mixer (a Linux
# program on a pseudo-terminal) sits behind COM5. Then, once per interface language (English; simplified
# and traditional Chinese through brand and system language), the driver walks the installed program's
# window through a whole update, saving a picture of every page to <shots-dir>/<language>/. A last run
# on the demo server's TAMPERED brand must be refused at the download (<shots-dir>/tampered/).
#
# The demo releases served here are the Windows set, whose download.bat is a batch file for cmd.exe.
# Every step must pass, the burn's verdict "Download successful!!" included. Under Wine 8 the serial
# library never learns of the mixer's reply (commevent shows why): the mixer gets the command, answers
# and goes into burn mode, the window's silent handshake sees no reply and runs the script anyway, as
# it does for a mixer that entered burn mode by hand. The driver is told so (--reply-unseen) and says
# in its report when the handshake passed that way.
set -uo pipefail
[ $# -eq 5 ] || { echo "usage: $0 <installer.exe> <windows-bin-dir> <host-bin-dir> <demo-server-root> <shots-dir>" >&2; exit 2; }
installer=$1 windows_bin=$2 host_bin=$3 demo_root=$4 shots=$5
root=$(cd "$(dirname "$0")/.." && pwd)
download_step=4

log() { printf '== %s\n' "$*"; }
fail() { printf 'wine-walkthrough.sh: %s\n' "$*" >&2; exit 1; }
. "$root/scripts/wine-lib.sh"
windows_path() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kv12r-wine-walk.XXXXXX")
mkdir "$prefix/tmp"
# Wine's server keeps its socket folder under TMPDIR: inside the prefix, so that it goes with it.
export TMPDIR=$prefix/tmp WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=mscoree,mshtml=
# An X program on a display without a desktop session would start a session bus that outlives it.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kv12r-no-session-bus

mixer_pid=
server_started=
stop_mixer() {
    [ -z "$mixer_pid" ] || { kill "$mixer_pid" 2>/dev/null; wait "$mixer_pid" 2>/dev/null; }
    mixer_pid=
}
stop_wine() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
}
cleanup() {
    stop_mixer
    stop_wine
    [ -z "$server_started" ] || "$root/scripts/demo-server.sh" stop "$demo_root" >/dev/null
    rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_mixer LOG: a simulated mixer on a new pseudo-terminal, which becomes COM5.
start_mixer() {
    local report=$1 pty=
    # The marker in the Windows temporary folder tells the demo flashing script that the mixer is in burn
    # mode; one left from an earlier run would fake that.
    rm -f "$burn_marker"
    "$host_bin/mixersim" --delay 700 --burn-mode-file "$burn_marker" >"$report" 2>&1 &
    mixer_pid=$!
    for _ in $(seq 50); do
        pty=$(head -n 1 "$report" 2>/dev/null)
        [ -n "$pty" ] && break
        sleep 0.1
    done
    [ -c "$pty" ] || fail "the simulated mixer gave no port: $(cat "$report")"
    ln -sfn "$pty" "$prefix/dosdevices/com5"
}

# A port of its own for the demo server, so that a server someone else runs is not taken for ours.
port=$(free_port 8700 8799) || exit 1
server_output=$("$root/scripts/demo-server.sh" start "$demo_root" "$port") || fail "$server_output"
if [[ $server_output == *"already running"* ]]; then
    # Started earlier for this folder: its own port.
    port=$(sed -n 's/^ *listen 127\.0\.0\.1:\([0-9]*\);/\1/p' "$demo_root.nginx/nginx.conf")
else
    server_started=yes
fi
server_url=http://127.0.0.1:$port
log "Demo releases at $server_url"

start=$SECONDS
# Wine's own programs open no windows while the prefix is made and the installer runs.
DISPLAY='' wineboot -i >/dev/null 2>&1
DISPLAY='' wine "$installer" /S >/dev/null 2>&1 || fail "the silent install failed"
stop_wine
installed="$prefix/drive_c/Program Files/KV12R Updater"
[ -f "$installed/kv12r-updater.exe" ] || fail "the installer put no program into $installed"
cp "$windows_bin/kv12r-walkthrough.exe" "$windows_bin/commevent.exe" "$installed/"
windows_temp=$(DISPLAY='' wine cmd /d /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
burn_marker=$(winepath -u "$windows_temp" 2>/dev/null)/kv12r-mixer-burn-mode
[ -d "$(dirname "$burn_marker")" ] || fail "no Windows temporary folder ($windows_temp) for the mixer's marker"
stop_wine
log "Installed into a fresh Wine prefix in $((SECONDS - start)) s"

# The serial exchange the way the serial library waits for it.
start_mixer "$prefix/commevent-mixer.log"
log "commevent COM5 (the simulated mixer behind it):"
(cd "$installed" && DISPLAY='' wine ./commevent.exe COM5 2>/dev/null) | sed 's/^/   /'
stop_mixer
stop_wine

# walk NAME BRAND LOCALE CODEPAGE: one run of the driver, with the brand in the installed customization
# file and the system language (in whose Windows code page the driver's report comes); its pictures,
# report and the program's log go to <shots-dir>/NAME/. Prints the report.
walk() {
    local name=$1 brand=$2 locale=$3 codepage=$4 out=$shots/$1 start=$SECONDS
    mkdir -p "$out"
    printf '[company]\r\nname=%s\r\n\r\n[visble]\r\nmcu=0\r\n' "$brand" >"$installed/customization/config.ini"
    start_mixer "$prefix/mixer-$name.log"
    (cd "$installed" && LANG=$locale LC_ALL=$locale timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
        wine ./kv12r-walkthrough.exe --shots "$(windows_path "$out")" --server "$server_url" \
        --expect-version fw_V1.0.12.7z --mixer-port COM5 --mixer-log "$(windows_path "$prefix/mixer-$name.log")" \
        --reply-unseen \
        2>"$out/program.log" | iconv -f "$codepage" -t UTF-8 | tr -d '\r' >"$out/walkthrough.log")
    stop_mixer
    stop_wine
    log "$name (brand $brand, $locale), $((SECONDS - start)) s:"
    sed 's/^/   /' "$out/walkthrough.log"
}

status=0
for language in en:VORTA:en_US.UTF-8:CP1252 zh_CN:KESTIN:zh_CN.UTF-8:CP936 zh_TW:KESTIN:zh_TW.UTF-8:CP950; do
    IFS=: read -r name brand locale codepage <<<"$language"
    walk "$name" "$brand" "$locale" "$codepage"
    if grep -q '^walk-through passed' "$shots/$name/walkthrough.log" &&
        grep -q 'burn ends with "Download successful!!" \.\.\. ok' "$shots/$name/walkthrough.log"; then
        log "$name: every step passed, the burn through cmd.exe ended with \"Download successful!!\""
    else
        log "$name: FAILED"
        status=1
    fi
done

# The demo server's TAMPERED brand serves V1.0.12 with V1.0.10's signature: the download must refuse it,
# which shows that the check through CNG ran on the releases above.
walk tampered TAMPERED en_US.UTF-8 CP1252
if grep -q "^walk-through FAILED at step $download_step\$" "$shots/tampered/walkthrough.log" &&
    grep -q 'It was not installed' "$shots/tampered/walkthrough.log"; then
    log "tampered: the release with another release's signature was refused"
else
    log "tampered: FAILED, the release with another release's signature was not refused at the download"
    status=1
fi
log "Screenshots in $shots/<language>/"
exit $status
