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
. "$(dirname "$0")/wine-session.sh"
wine_session_start

# The plug-in is handed to LoadLibrary by its Windows path on Wine's drive Z:, which is /.
windows_plugin=$(windows_path "$plugin")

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

    start_simulator "$sim_log" --travel 4 --boot-delay 100 "$@"

    timeout 300 "$wine" "$host" "$windows_plugin" "$port" >"$host_log" 2>"$run/host.stderr"
    status=$?
    cat "$host_log"
    stop_simulator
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
