#!/usr/bin/env bash
# Starts or stops the demo firmware server: nginx with its directory index over a folder, on loopback.
#
#   scripts/demo-server.sh start <root-folder> [port]    (port 8642 by default: the build's default
#                                                         FIRMWARE_SERVER_URL, http://127.0.0.1:8642)
#   scripts/demo-server.sh stop <root-folder>
#
# The root folder holds firmware/KV12R/<brand>/fw_<version>.7z (kv12r-pack writes there; a build puts
# the demo releases in <build>/demo-server). The server's configuration, pid file and logs live in
# <root-folder>.nginx/ beside it; nothing is written to /etc/nginx or /var/log, so root and a normal
# user can both run it. Only the nginx that this script started there is ever stopped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
template="$here/../packaging/server/nginx.conf.in"

fail() {
    echo "demo-server: $*" >&2
    exit 1
}

[ $# -ge 2 ] && [ $# -le 3 ] || {
    echo "usage: $0 start <root-folder> [port] | stop <root-folder>" >&2
    exit 2
}
action=$1
[ -d "$2" ] || fail "$2 is not a folder"
root=$(cd "$2" && pwd -P)
port=${3:-8642}
state="$root.nginx"
pidfile="$state/nginx.pid"

# True when the pid is alive and is the nginx running our configuration (not a reused pid, not a zombie).
is_ours() {
    local cmdline
    cmdline=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || return 1
    [[ $cmdline == *"$state/nginx.conf"* ]]
}

# Prints the pid of our running server, or fails.
running_pid() {
    local pid
    pid=$(cat "$pidfile" 2>/dev/null) || return 1
    [[ $pid =~ ^[0-9]+$ ]] && is_ours "$pid" && echo "$pid"
}

find_nginx() {
    command -v nginx && return
    local dir
    for dir in /usr/sbin /usr/local/sbin; do
        [ -x "$dir/nginx" ] && echo "$dir/nginx" && return
    done
    return 1
}

answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

start() {
    local nginx pid config
    nginx=$(find_nginx) || fail "nginx is not installed (apt-get install nginx-light)"
    [[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || fail "port $port is not a port number"
    # nginx would read these as quotes, escapes or variables.
    [[ $root == *[\"\\\$]* ]] && fail "the folder's path must not hold \", \\ or \$: $root"
    if pid=$(running_pid); then
        echo "demo-server: already running (pid $pid), serving $root"
        return
    fi

    mkdir -p "$state"
    config=$(<"$template")
    config=${config//@DAEMON@/on}
    config=${config//@STATE_DIR@/"$state"}
    config=${config//@PORT@/"$port"}
    config=${config//@ROOT@/"$root"}
    printf '%s\n' "$config" >"$state/nginx.conf"
    rm -f "$state/error.log" "$pidfile"

    # nginx binds its port before it goes into the background: a taken port fails right here.
    "$nginx" -p "$state/" -c "$state/nginx.conf" -e "$state/error.log" ||
        fail "nginx did not start; see $state/error.log"
    for _ in $(seq 50); do
        pid=$(running_pid) && answers && break
        sleep 0.1
    done
    pid=$(running_pid) || fail "nginx went away; see $state/error.log"
    echo "demo-server: http://127.0.0.1:$port/ serves $root (pid $pid, logs in $state)"
}

stop() {
    local pid
    if ! pid=$(running_pid); then
        echo "demo-server: not running for $root"
        return
    fi
    kill -TERM "$pid"
    for _ in $(seq 50); do
        is_ours "$pid" || break
        sleep 0.1
    done
    if is_ours "$pid"; then
        kill -KILL "$pid"
    fi
    rm -f "$pidfile"
    echo "demo-server: stopped (pid $pid)"
}

case "$action" in
start) start ;;
stop) stop ;;
*) fail "unknown action $action (start or stop)" ;;
esac
