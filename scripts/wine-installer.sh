#!/usr/bin/env bash
# The installer's folder rule and its footprint under Wine (scripts/windows.sh --test runs it):
#
#   wine-installer.sh <installer.exe> [<shots-dir>]
#
# In one fresh Wine prefix: silent installs into folders outside Program Files (also ones that only look
# inside, through ".." or a longer name) must exit non-zero and leave drive C and the registry as they
# were; an install into a custom folder inside Program Files must add nothing to drive C outside that
# folder but the Start-menu entry, and nothing to the registry but its own two keys; its uninstaller
# must then take all of it away again. On the folder page (on a virtual X server, typed with xdotool),
# a folder outside is refused with a message in the system's language, English and simplified Chinese
# here, whose pictures go to <shots-dir> (default out/windows-installer).
set -uo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 <installer.exe> [<shots-dir>]" >&2; exit 2; }
installer=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
shots=$(realpath -m "${2:-$root/out/windows-installer}")

log() { printf '== %s\n' "$*"; }
fail() { printf 'wine-installer.sh: %s\n' "$*" >&2; exit 1; }
. "$root/scripts/wine-lib.sh"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kv12r-wine-installer.XXXXXX")
mkdir "$prefix/tmp"
export TMPDIR=$prefix/tmp WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

drive=$prefix/drive_c
start_menu_entry="ProgramData/Microsoft/Windows/Start Menu/Programs/KV12R Updater.lnk"
registry_keys=('Software\\KV12R Updater' 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KV12R Updater')

# What Wine itself writes while it runs a program, whatever the program does: its temporary files and
# the fonts and caches it makes on first use. Left out of the listings, by name.
wine_own='^\./(users/[^/]+/Temp|users/[^/]+/AppData/Local/Temp|windows/temp|windows/Fonts|windows/system32/config|windows/inf)(/|$)'

# Every file and folder of drive C with its size (folders: 0), one per line, sorted.
listing() {
    (cd "$drive" && find . -mindepth 1 \( -type d -printf '%p/ 0\n' \) -o -printf '%p %s\n') |
        grep -Ev "$wine_own" | LC_ALL=C sort
}
# The registry's key names (Wine's system.reg, written out once the server has ended); Wine adds the
# font associations of a system language the first time a program runs in it.
registry_listing() {
    sed -n 's/^\[\(.*\)\] [0-9]*$/\1/p' "$prefix/system.reg" | grep -v '^System\\\\CurrentControlSet\\\\Control\\\\FontAssoc' |
        LC_ALL=C sort
}
settle() {
    wineserver -w 2>/dev/null
}
windows_path() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }
# install FOLDER: the silent install into FOLDER, given as a user types it (/D= takes the rest of the
# command line, spaces and all, and no quotes), through cmd.exe: Wine would quote an argument with
# spaces. Returns the installer's exit code.
install() {
    printf '@"%s" /S /D=%s\r\n@exit /b %%errorlevel%%\r\n' "$(windows_path "$installer")" "$1" >"$prefix/tmp/install.bat"
    wine cmd /d /c "$(windows_path "$prefix/tmp/install.bat")" >/dev/null 2>&1
}

DISPLAY='' wineboot -i >/dev/null 2>&1
settle
# A first run of an installer makes Wine lay out what it makes on a program's first start.
install 'C:\users\nobody-here'
settle
before=$prefix/before.txt
listing >"$before"
registry_listing >"$prefix/registry-before.txt"

status=0
check() { # check WHAT CONDITION...: reports, and counts a failure.
    local what=$1
    shift
    if "$@"; then log "ok: $what"; else log "FAILED: $what"; status=1; return 1; fi
}
same_as_before() {
    listing | diff "$before" - >"$prefix/diff.txt" && registry_listing | diff "$prefix/registry-before.txt" - >>"$prefix/diff.txt"
}

# Refused folders: each must end the installer with an error and change nothing.
refused=(
    'C:\KV12R'                        # made outside, it would let every user change the program
    'C:\Program Files\..\KV12R'       # looks inside until the path is made plain
    'C:\Program Files\.\..\KV12R\.'
    'C:\Program FilesX\KV12R'         # only begins with the same letters
    'C:\Program Files'                # Program Files itself
    'C:\users\Public\KV12R'
)
for folder in "${refused[@]}"; do
    install "$folder"
    code=$?
    settle
    check "/D=$folder is refused (exit code $code)" [ "$code" -ne 0 ]
    check "/D=$folder changes nothing" same_as_before ||
        sed 's/^/   /' "$prefix/diff.txt"
done

# The folder page: the `..` trick typed over the proposed folder and "Install" (Enter) must bring up the
# refusal and keep the page, installing nothing. Its windows are found by title: the installer's and,
# on top of it, the message box's, which bears the same title (in the installer's language).
start_xvfb 1024x768x24
mkdir -p "$shots"
setup_windows() { DISPLAY=$display xdotool search --onlyvisible --name '^KV12R Updater' 2>/dev/null | wc -l; }
wait_for_windows() { # wait_for_windows COUNT: true once COUNT of them are shown (within 30 s)
    local _
    for _ in $(seq 60); do
        [ "$(setup_windows)" -eq "$1" ] && return 0
        sleep 0.5
    done
    return 1
}
for language in en_US.UTF-8:en:'inside C:\Program Files' zh_CN.UTF-8:zh_CN:'请选择 C:\Program Files'; do
    IFS=: read -r locale name _ <<<"$language"
    DISPLAY=$display LANG=$locale LC_ALL=$locale wine "$installer" >/dev/null 2>&1 &
    check "$name: the folder page comes" wait_for_windows 1
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^KV12R Updater' | head -n 1)
    # The folder field has the focus, its text selected: typing replaces it.
    DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null
    DISPLAY=$display xdotool type --delay 20 'C:\Program Files\..\KV12R'
    DISPLAY=$display xdotool key Return
    check "$name: C:\Program Files\..\KV12R on the folder page brings up the refusal" wait_for_windows 2
    DISPLAY=$display import -window root "$shots/$name-folder-refused.png"
    DISPLAY=$display xdotool key Return
    sleep 2
    check "$name: the refusal closed, the folder page stays" [ "$(setup_windows)" -eq 1 ]
    wineserver -k 2>/dev/null
    settle
    check "$name: nothing installed from the folder page" same_as_before || sed 's/^/   /' "$prefix/diff.txt"
done
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=

# An accepted custom folder, named in another case than Wine's and with a dot in its path.
folder='C:\program files\Mixer Tools\.\KV12R'
installed="Program Files/Mixer Tools/KV12R"
install "$folder"
code=$?
settle
check "/D=$folder installs (exit code $code)" [ "$code" -eq 0 ]
check "the program is in $installed" [ -f "$drive/$installed/kv12r-updater.exe" ]
check "the uninstaller is in $installed" [ -f "$drive/$installed/uninstall.exe" ]
# What is new outside the install folder: the Start-menu entry and the folders above the install folder.
listing | diff "$before" - | sed -n 's/^> \(.*\) [0-9]*$/\1/p' >"$prefix/added.txt"
grep -Fv "./$installed/" "$prefix/added.txt" >"$prefix/added-outside.txt"
allowed=$(printf '%s\n' "./$start_menu_entry" "./Program Files/Mixer Tools/" | LC_ALL=C sort)
check "nothing written outside the install folder but the Start-menu entry" \
    [ "$(LC_ALL=C sort "$prefix/added-outside.txt")" = "$allowed" ] ||
    sed 's/^/   added: /' "$prefix/added-outside.txt"
listing | diff "$before" - | grep '^<' | sed 's/^/   removed or changed: /' >"$prefix/changed.txt"
check "nothing outside changed or removed" [ ! -s "$prefix/changed.txt" ] || cat "$prefix/changed.txt"
registry_listing | diff "$prefix/registry-before.txt" - | sed -n 's/^> //p' >"$prefix/registry-added.txt"
expected_keys=$(printf '%s\n' "${registry_keys[@]}" | LC_ALL=C sort)
check "the registry gains only the program's own keys" \
    [ "$(LC_ALL=C sort "$prefix/registry-added.txt")" = "$expected_keys" ] ||
    sed 's/^/   key: /' "$prefix/registry-added.txt"
check "the uninstall entry names the folder" \
    grep -qF '"InstallLocation"="C:\\program files\\Mixer Tools\\KV12R"' "$prefix/system.reg"

# The uninstaller copies itself away and starts the copy: settle waits for that one too.
wine "$drive/$installed/uninstall.exe" /S >/dev/null 2>&1
code=$?
settle
check "the uninstaller ends (exit code $code)" [ "$code" -eq 0 ]
check "the uninstaller takes away what was installed" [ ! -e "$drive/$installed" ]
listing | diff "$before" - | grep -v '^[<>] \./Program Files/Mixer Tools/ 0$' >"$prefix/left.txt"
check "drive C is as before, but for the emptied folder above the install folder" \
    [ "$(grep -c '^[<>]' "$prefix/left.txt")" -eq 0 ] || sed 's/^/   /' "$prefix/left.txt"
registry_listing | diff "$prefix/registry-before.txt" - >"$prefix/registry-left.txt"
check "the registry is as before" [ ! -s "$prefix/registry-left.txt" ] || sed 's/^/   /' "$prefix/registry-left.txt"

[ "$status" -eq 0 ] && log "installer: folder rule and footprint as they should be" || fail "installer checks failed"
