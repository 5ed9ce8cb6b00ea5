#!/bin/sh
# wine-alpaca.sh WINE WINEARCH PREFIX SIMULATOR ALPACA WORK_DIR
#
# yorl-alpaca.exe under Wine against the roof simulator on a Wine COM port (COM5): the project's
# Alpaca end-to-end cases as a client on this machine meets them (alpaca-cases.py): discovery on
# the loopback, the management API, the Alpaca rules, the page, open and close to their limits
# with the stop pair, abortslew mid-move, a move refused on an unsafe input; the guards reading a
# mount and a weather sensor over HTTP from a stand-in on the loopback (guard-standin.py); and
# Ctrl-C during a move stops the roof before the server ends. Exits 77 (skipped) when Wine is
# missing.
set -u

wine=$1 winearch=$2 prefix=$3 simulator=$4 alpaca=$5 work=$6
cases="$(dirname "$0")/alpaca-cases.py"
standin="$(dirname "$0")/guard-standin.py"
. "$(dirname "$0")/wine-session.sh"
wine_session_start
command -v python3 >/dev/null 2>&1 || fail "the Alpaca cases need python3"

server_pid=""
stop_server() {
    if [ -n "$server_pid" ]; then
        kill -INT "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
    server_pid=""
}

standin_pid=""
stop_standin() {
    if [ -n "$standin_pid" ]; then
        kill "$standin_pid" 2>/dev/null
        wait "$standin_pid" 2>/dev/null
    fi
    standin_pid=""
}

# start_standin: the mount's and the weather sensor's stand-in on a free loopback port; sets
# standin_port.
start_standin() {
    standin_out="$work/standin.out"
    : >"$standin_out"
    python3 "$standin" </dev/null >>"$standin_out" 2>&1 &
    standin_pid=$!
    waited=0
    until grep -q 'stand-in on port' "$standin_out"; do
        kill -0 "$standin_pid" 2>/dev/null || fail "the stand-in ended: $(cat "$standin_out")"
        waited=$((waited + 1))
        [ "$waited" -le 100 ] || fail "the stand-in did not listen in 10 s"
        sleep 0.1
    done
    standin_port=$(sed -n 's/^stand-in on port \([0-9]*\)$/\1/p' "$standin_out")
}

# serve NAME [OPTION...]: yorl-alpaca.exe on COM5 and free loopback ports with the options given,
# its output in WORK/NAME.out; sets http_port and discovery_port from the line it prints when it
# listens.
serve() {
    name=$1
    shift
    out="$work/$name.out"
    rm -f "$work/$name.ini"
    # Emptied here, so that the wait below never reads an earlier run's output.
    : >"$out"
    "$wine" "$alpaca" --port "$port" --listen 127.0.0.1:0 --discovery-port 0 \
        --settings "$(windows_path "$work/$name.ini")" "$@" </dev/null >>"$out" 2>&1 &
    server_pid=$!
    waited=0
    until grep -q 'discovery on UDP port' "$out"; do
        kill -0 "$server_pid" 2>/dev/null || fail "the server ended: $(cat "$out")"
        waited=$((waited + 1))
        [ "$waited" -le 300 ] || fail "the server did not listen in 30 s: $(cat "$out")"
        sleep 0.1
    done
    line=$(tr -d '\r' <"$out" | grep 'discovery on UDP port')
    http_port=$(echo "$line" | sed 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|')
    discovery_port=$(echo "$line" | sed 's|.*discovery on UDP port \([0-9]*\).*|\1|')
}

cleanup_alpaca() {
    stop_server
    stop_standin
    wine_session_cleanup
}
trap cleanup_alpaca EXIT

echo "---- a move on an unsafe input"
start_simulator "$work/simulator-unsafe.log" --travel 2 --boot-delay 100 --unsafe
serve unsafe
python3 "$cases" "$http_port" "$discovery_port" "$sim_log" unsafe || fail "the unsafe case failed"
stop_server
stop_simulator

echo "---- discovery, the API's rules, the page, the roof's moves and a stop mid-move"
start_simulator "$work/simulator.log" --travel 3 --boot-delay 100
serve roof
python3 "$cases" "$http_port" "$discovery_port" "$sim_log" roof || fail "the roof's cases failed"
stop_server
stop_simulator

echo "---- the mount and the weather read over HTTP: moves refused, and a close for the weather"
start_standin
start_simulator "$work/simulator-guards.log" --travel 1 --boot-delay 100
standin_url="http://127.0.0.1:$standin_port/api/v1"
serve guards --mount "$standin_url/telescope/0" --weather "$standin_url/safetymonitor/0" \
    --weather-grace 1
python3 "$cases" "$http_port" "$discovery_port" "$sim_log" guards "$standin_port" ||
    fail "the guards' cases failed: $(cat "$work/guards.out")"
stop_server
stop_simulator
stop_standin

echo "---- Ctrl-C during a move"
start_simulator "$work/simulator-ending.log" --travel 60 --boot-delay 100
serve ending
python3 "$cases" "$http_port" "$discovery_port" "$sim_log" start-opening ||
    fail "the move did not start"
kill -INT "$server_pid"
wait "$server_pid"
status=$?
server_pid=""
seen=$(grep '^received' "$sim_log" | grep -v 'get#' | tr '\n' ' ')
[ "$seen" = "received open# received x# received y# " ] ||
    fail "Ctrl-C: the simulator received $seen"
grep -q 'ending' "$work/ending.out" || fail "the server did not say it ends: $(cat "$work/ending.out")"
echo "ok      Ctrl-C stopped the roof with the stop pair before the server ended (status $status)"
echo "PASSED"
