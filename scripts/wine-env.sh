# Sourced by the scripts that run Windows programs: a project-local Wine prefix and an X display.
QV_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
QV_ROOT=$(dirname "$QV_SCRIPTS")
QV_BUILD=${QV_BUILD:-$QV_ROOT/build}
export WINEPREFIX=${QUORVANE_WINEPREFIX:-$QV_BUILD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64

# Start one Xvfb for this build tree when no display is set, or when the one set does not
# answer, and reuse it afterwards. With "keep", a display that is set is used as it is, even a
# dead one: the CTest emulator runs with the display its caller chose, and the window check
# among the tests then names it.
qv_ensure_display() {
    if [ -n "${DISPLAY:-}" ]; then
        if [ "${1:-}" = keep ] || xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then return 0; fi
        echo "X display $DISPLAY does not answer; using an Xvfb of this build tree instead" >&2
    fi
    mkdir -p "$QV_BUILD"
    local file="$QV_BUILD/.xvfb-display"
    (
        flock 9
        if [ -f "$file" ] && xdpyinfo -display "$(cat "$file")" >/dev/null 2>&1; then exit 0; fi
        local n=90
        while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
        nohup Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 9>&- &
        for _ in $(seq 1 50); do
            xdpyinfo -display ":$n" >/dev/null 2>&1 && break
            sleep 0.1
        done
        echo ":$n" >"$file"
    ) 9>"$QV_BUILD/.xvfb-lock"
    export DISPLAY=$(cat "$file")
}

# Create the prefix once: no crash dialog of Wine's own, no Mono/Gecko questions.
qv_ensure_prefix() {
    mkdir -p "$QV_BUILD"
    (
        flock 9
        if [ -f "$WINEPREFIX/.quorvane-ready" ]; then exit 0; fi
        wineboot -i >/dev/null 2>&1 9>&-
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 9>&-
        wineserver -w 9>&-
        touch "$WINEPREFIX/.quorvane-ready"
    ) 9>"$QV_BUILD/.prefix-lock"
}

# The process id of the wine server of this prefix, if one runs. A wine server works in the
# folder server-<device>-<inode> of its prefix (in hex), so it is told from the servers of other
# prefixes on the machine by its working folder.
qv_prefix_wineserver_pid() {
    [ -d "$WINEPREFIX" ] || return 1
    local dir pid
    dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
    for pid in $(pgrep -f wineserver); do
        case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
        */"$dir")
            echo "$pid"
            return 0
            ;;
        esac
    done
    return 1
}

# Whether the wine server recorded in .services-pid still runs for this prefix.
qv_wine_services_running() {
    [ -f "$WINEPREFIX/.services-pid" ] || return 1
    local pid
    pid=$(qv_prefix_wineserver_pid) || return 1
    [ "$pid" = "$(cat "$WINEPREFIX/.services-pid")" ]
}

# A persistent wine server with its helper processes already running, started with no
# inherited output, so that test runs neither pay for them nor hang on them.
qv_start_wine_services() {
    if qv_wine_services_running; then return 0; fi
    (
        flock 9
        if qv_wine_services_running; then exit 0; fi
        wineserver -p >/dev/null 2>&1 9>&- </dev/null || true
        wine cmd /c exit >/dev/null 2>&1 9>&- </dev/null || true
        qv_prefix_wineserver_pid >"$WINEPREFIX/.services-pid" || rm -f "$WINEPREFIX/.services-pid"
    ) 9>"$QV_BUILD/.services-lock"
}
