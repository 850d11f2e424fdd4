# Shared by the scripts that check the Windows build under Wine; sourced, after they define `fail`.

# free_port FIRST LAST: the first loopback port in the range that nothing listens on.
free_port() {
    local candidate
    for candidate in $(seq "$1" "$2"); do
        (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && continue
        echo "$candidate"
        return 0
    done
    fail "no free port between $1 and $2"
}

# start_xvfb SIZE: a virtual X server of the caller's own on a free display; sets `display` and `xvfb_pid`.
start_xvfb() {
    local number
    display=
    for number in $(seq 70 99); do
        [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || { display=:$number; break; }
    done
    [ -n "$display" ] || fail "no free X display number"
    Xvfb "$display" -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
}
