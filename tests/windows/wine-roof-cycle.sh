#!/bin/sh
# wine-roof-cycle.sh WINE WINEARCH PREFIX SIMULATOR HOST PLUGIN PORT WORK_DIR
#
# Runs the Microsoft-ABI test host under Wine against the roof simulator on a Wine COM port: the
# simulator serves the controller on a pseudo-terminal linked at WORK_DIR/roof, the Wine prefix
# maps PORT (COM5) to that link, and the host loads PLUGIN and runs a roof cycle through it, each
# command at once after the last. The cycle runs twice: against a controller that answers at
# once, and against one whose answers to the moves and the stop pair come 0 to 50 ms late, after
# the next command has begun. Each time the simulator's own account of what it received is held
# to the cycle: the far end of the wire must have seen every move and every stop pair. Exits 77
# (skipped) when Wine is missing.
set -u

wine=$1 winearch=$2 prefix=$3 simulator=$4 host=$5 plugin=$6 port=$7 work=$8

if [ ! -x "$wine" ]; then
    echo "SKIPPED: no Wine loader ($wine): scripts/install-deps.sh windows-x64 or windows-x86" \
        "installs Wine"
    exit 77
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

# A private prefix in the build tree, made once and reused. No display, no downloads of Mono or
# Gecko, no debug chatter.
export WINEPREFIX="$prefix" WINEARCH="$winearch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$work"
link="$work/roof"

fail() {
    echo "FAILED: $*"
    exit 1
}

sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    "$wineserver" -k 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot -i failed: $(tail -5 "$work/wineboot.log")"
fi
# Wine reads its port map when its server starts: write it, then end the server.
"$wine" reg.exe add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$link" /f \
    >"$work/reg.log" 2>&1 || fail "the port map could not be written: $(cat "$work/reg.log")"
"$wineserver" -w 2>/dev/null
"$wineserver" -k 2>/dev/null

# The server is started here, so that it does not inherit the test's output.
"$wineserver" -p5 >"$work/wineserver.log" 2>&1

# The plug-in is handed to LoadLibrary by its Windows path on Wine's drive Z:, which is /.
windows_plugin="Z:$(printf '%s' "$plugin" | sed 's|/|\\|g')"

# What the controller's end of the line must receive and do, in order, status queries aside.
expected="line reset|booted|greeting sent|\
received open#|roof opening|roof open|received x#|received y#|stop pair|\
received close#|roof closing|roof closed|received x#|received y#|stop pair|\
received open#|roof opening|received x#|received y#|stop pair|roof stopped|\
received close#|roof closing|roof closed|received x#|received y#|stop pair|line dropped|"

# roof_cycle NAME SIMULATOR-OPTION...: one run of the host against a simulator started with those
# options, its logs kept under WORK_DIR/NAME.
roof_cycle() {
    name=$1
    shift
    run="$work/$name"
    mkdir -p "$run"
    sim_log="$run/simulator.log"
    host_log="$run/host.log"
    echo "---- $name: yorl-sim $*"

    "$simulator" --link "$link" --travel 4 --boot-delay 100 "$@" </dev/null >"$sim_log" 2>&1 &
    sim_pid=$!
    waited=0
    until [ -L "$link" ] && [ -s "$sim_log" ]; do
        kill -0 "$sim_pid" 2>/dev/null || fail "$name: the simulator ended: $(cat "$sim_log")"
        waited=$((waited + 1))
        [ "$waited" -le 200 ] || fail "$name: the simulator made no link in 20 s"
        sleep 0.1
    done

    timeout 300 "$wine" "$host" "$windows_plugin" "$port" >"$host_log" 2>"$run/host.stderr"
    status=$?
    cat "$host_log"
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
    [ "$status" -eq 0 ] || fail "$name: the test host exited with $status $(tail -5 "$run/host.stderr")"

    events=$(grep -v -e '^received get#$' -e "^$link\$" "$sim_log" | tr '\n' '|')
    if [ "$events" != "$expected" ]; then
        echo "the simulator's events:  $events"
        echo "expected:                $expected"
        fail "$name: the far end of the wire did not see the cycle"
    fi
    echo "ok      the simulator saw both openings, both closings and the stop in the middle of a move"
}

roof_cycle prompt
# A fixed seed, so that the run draws the same delays on every machine.
roof_cycle late-answers --answer-delay 0-50 --seed 1
echo "PASSED"
