# Sourced by the Wine tests: a private Wine prefix, a COM port mapped to the roof simulator's
# link, and the simulator itself. The sourcing script sets wine, winearch, prefix and work first;
# wine_session_start then maps port (COM5 unless set) to work/roof.
#
#   wine_session_start        the prefix made once and reused, the port map written, a fresh
#                             wineserver started; skips the test (77) where Wine is missing
#   start_simulator LOG ARG...  yorl-sim on the link, its events in LOG; sets sim_pid
#   stop_simulator
#   windows_path PATH         the Windows name of a Linux path, on Wine's drive Z:
#   fail MESSAGE              ends the test as failed
# Everything is ended on the way out, the wineserver of the prefix included.

port=${port:-COM5}
link="$work/roof"
sim_pid=""

fail() {
    echo "FAILED: $*"
    exit 1
}

wine_session_cleanup() {
    stop_simulator
    [ -n "${wineserver:-}" ] && "$wineserver" -k 2>/dev/null
    return 0
}

wine_session_start() {
    if [ ! -x "$wine" ]; then
        echo "SKIPPED: no Wine loader ($wine): scripts/install-deps.sh windows-x64 or windows-x86" \
            "installs Wine"
        exit 77
    fi
    wineserver=$(dirname "$wine")/wineserver
    [ -x "$wineserver" ] || wineserver=wineserver
    # No display, no downloads of Mono or Gecko, no debug chatter.
    export WINEPREFIX="$prefix" WINEARCH="$winearch" WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$work"
    trap wine_session_cleanup EXIT
    trap 'exit 1' INT TERM
    if [ ! -f "$prefix/system.reg" ]; then
        "$wine" wineboot -i >"$work/wineboot.log" 2>&1 ||
            fail "wineboot -i failed: $(tail -5 "$work/wineboot.log")"
    fi
    # Wine reads its port map when its server starts: write it, then end the server.
    "$wine" reg.exe add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$link" /f \
        >"$work/reg.log" 2>&1 || fail "the port map could not be written: $(cat "$work/reg.log")"
    "$wineserver" -w 2>/dev/null
    "$wineserver" -k 2>/dev/null
    # The server is started here, so that it does not inherit the test's output.
    "$wineserver" -p5 >"$work/wineserver.log" 2>&1
}

start_simulator() {
    sim_log=$1
    shift
    # Emptied here, not by the child's redirection, so that the wait below never reads an
    # earlier run's log.
    : >"$sim_log"
    "$simulator" --link "$link" "$@" </dev/null >>"$sim_log" 2>&1 &
    sim_pid=$!
    waited=0
    until [ -L "$link" ] && [ -s "$sim_log" ]; do
        kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended: $(cat "$sim_log")"
        waited=$((waited + 1))
        [ "$waited" -le 200 ] || fail "the simulator made no link in 20 s"
        sleep 0.1
    done
}

stop_simulator() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    sim_pid=""
}

windows_path() {
    printf 'Z:%s' "$1" | sed 's|/|\\|g'
}
