#!/bin/bash
# KStars/Ekos drives the roof: Debian's KStars, headless under Xvfb with a private D-Bus session,
# starts Ekos with a profile that holds the roof and a camera, connects, unparks, parks and aborts
# through its dome interface, and every state it reads must match the simulated controller's.
# Usage: ekos_roof_cycle.sh INDI_YORL_ROOF YORL_SIM
# Exits 77 (skipped) when KStars or the tools to run it headless are not installed.
set -u
driver=$1
simulator=$2

for tool in kstars Xvfb xdotool dbus-run-session qdbus sqlite3 indiserver indi_simulator_ccd \
    setsid; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian: kstars xvfb xdotool dbus qdbus-qt5 sqlite3" \
            "indi-bin; scripts/install-deps.sh --kstars)"
        exit 77
    fi
done

if [ -z "${YORL_EKOS_IN_SESSION:-}" ]; then
    # Everything below runs inside a D-Bus session of its own, which ends with it.
    export YORL_EKOS_IN_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/yorl-ekos-XXXXXX")
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
pids=()

cleanup() {
    local pid
    exec 3>&- 2>/dev/null
    for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; done
    sleep 0.5
    for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- yorl-sim"; cat "$work/sim.log" 2>/dev/null
    echo "--- indiserver"; tail -40 "$work/indiserver.log" 2>/dev/null
    echo "--- kstars"; grep -i -E "dome|roof|ekos|indi" "$work/kstars.log" 2>/dev/null | tail -40
    exit 1
}

# Polls a command until its output equals the wanted text.
wait_for() {
    local seconds=$1 wanted=$2 got=""
    shift 2
    local end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do
        got=$("$@" 2>/dev/null)
        [ "$got" = "$wanted" ] && return 0
        sleep 0.2
    done
    echo "waited ${seconds}s for \"$wanted\" from $*; last: \"$got\""
    return 1
}

sim_said() { grep -qx "$1" "$work/sim.log"; }
wait_sim() {
    local end=$((SECONDS + $1))
    while [ $SECONDS -lt $end ]; do sim_said "$2" && return 0; sleep 0.1; done
    return 1
}

# The controller, and an INDI server with the roof and a camera (Ekos starts with no fewer).
mkfifo "$work/sim.in"
setsid "$simulator" --travel 12 >"$work/sim.log" 2>&1 <"$work/sim.in" &
pids+=($!)
exec 3>"$work/sim.in"
for _ in $(seq 50); do [ -s "$work/sim.log" ] && break; sleep 0.1; done
device=$(head -1 "$work/sim.log")
[ -n "$device" ] || fail "yorl-sim named no device"
# The server's local socket is the run's own: the default one is a single name for the whole
# machine, which another server there may hold. A port free a moment ago may be taken by another
# server before this one binds it; then another is tried.
for _ in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    setsid indiserver -v -p "$port" -u "$work/indiserver.socket" "$driver" indi_simulator_ccd \
        >"$work/indiserver.log" 2>&1 </dev/null &
    server=$!
    pids+=($server)
    for _ in $(seq 100); do
        grep -q "listening to port $port" "$work/indiserver.log" && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    grep -q 'Address already in use' "$work/indiserver.log" || break
done
wait_for 10 "$device" indi_getprop -1 -p "$port" -t 2 "YORL Roof.DEVICE_PORT.PORT" >/dev/null ||
    indi_setprop -p "$port" "YORL Roof.DEVICE_PORT.PORT=$device" ||
    fail "the roof's port was not set"
wait_for 10 "$device" indi_getprop -1 -p "$port" -t 2 "YORL Roof.DEVICE_PORT.PORT" ||
    fail "the roof did not take the simulator's port"

# Xvfb chooses a free display itself and says which once it serves it, so that two runs at once
# cannot pick the same one.
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 4>"$work/display" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(head -1 "$work/display")
[ -n "$display" ] || fail "Xvfb named no display: $(cat "$work/xvfb.log")"
export DISPLAY=:$display

kstars_up() { qdbus org.kde.kstars /kstars/MainWindow_1 >/dev/null 2>&1; }
start_kstars() {
    setsid kstars >>"$work/kstars.log" 2>&1 </dev/null &
    kstars_pid=$!
    pids+=($kstars_pid)
    local end=$((SECONDS + 120))
    while [ $SECONDS -lt $end ]; do kstars_up && return 0; sleep 0.5; done
    fail "KStars did not come up on D-Bus"
}

# A first start makes KStars' database; the profile is written into it while KStars is stopped.
mkdir -p "$XDG_CONFIG_HOME"
printf '[General]\nKStarsFirstRun=false\nRunStartupWizard=false\n' >"$XDG_CONFIG_HOME/kstarsrc"
start_kstars
qdbus org.kde.kstars /kstars/MainWindow_1/actions/quit trigger >/dev/null 2>&1
for _ in $(seq 100); do kill -0 "$kstars_pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$kstars_pid" 2>/dev/null
database=$XDG_DATA_HOME/kstars/userdb.sqlite
[ -f "$database" ] || fail "KStars made no database at $database"
sqlite3 "$database" "INSERT INTO profile (name, host, port, autoconnect, portselector)
    VALUES ('YORL roof', '127.0.0.1', $port, 1, 0);
  INSERT INTO driver (label, role, profile) SELECT 'YORL Roof', 'Dome', id FROM profile
    WHERE name = 'YORL roof';
  INSERT INTO driver (label, role, profile) SELECT 'CCD Simulator', 'CCD', id FROM profile
    WHERE name = 'YORL roof';" || fail "the Ekos profile was not written"

start_kstars
# A startup wizard, where it still shows, is dismissed.
for _ in $(seq 10); do
    wizard=$(xdotool search --name "Startup Wizard" 2>/dev/null | head -1)
    [ -n "$wizard" ] && { xdotool windowclose "$wizard" 2>/dev/null || xdotool key --window "$wizard" Escape; }
    sleep 0.3
done

qdbus org.kde.kstars /kstars/MainWindow_1/actions/show_ekos trigger >/dev/null ||
    fail "the Ekos window did not open"
sleep 2
qdbus org.kde.kstars /KStars/Ekos org.kde.kstars.Ekos.setProfile "YORL roof" >/dev/null ||
    fail "Ekos did not take the profile"
qdbus org.kde.kstars /KStars/Ekos org.kde.kstars.Ekos.start >/dev/null || fail "Ekos did not start"

# The dome appears once Ekos has connected to the server and the driver.
dome=""
end=$((SECONDS + 90))
while [ $SECONDS -lt $end ] && [ -z "$dome" ]; do
    dome=$(qdbus org.kde.kstars 2>/dev/null | grep -E '^/KStars/INDI/Dome/[0-9]+$' | head -1)
    sleep 0.5
done
[ -n "$dome" ] || fail "Ekos showed no dome"
kill -0 "$kstars_pid" 2>/dev/null || fail "KStars ended while connecting"
echo "dome at $dome"

dome_call() { qdbus org.kde.kstars "$dome" "org.kde.kstars.INDI.Dome.$1"; }
roof_prop() { indi_getprop -1 -p "$port" -t 2 "YORL Roof.$1"; }

# What Ekos reads, as its numbers: status (0 idle, 4 parking, 5 unparking, 6 parked, 7 error),
# park (1 parked, 2 parking, 3 unparking, 4 unparked, 5 error), shutter (1 open, 2 closed,
# 3 opening, 4 closing, 5 error).
ekos_reads() { echo "$(dome_call status) $(dome_call parkStatus) $(dome_call shutterStatus)"; }
# The controller's own word on the roof: the simulator prints the reply it would give now.
controller_says() {
    local from
    from=$(wc -l <"$work/sim.log")
    echo status >&3
    for _ in $(seq 50); do
        tail -n +"$((from + 1))" "$work/sim.log" | grep -m1 ',' && return 0
        sleep 0.1
    done
    return 1
}
# Waits for Ekos to read a state and checks the controller says the same of the roof.
expect_state() {
    local step=$1 wanted=$2 roof=$3
    wait_for 60 "$wanted" ekos_reads || fail "$step: Ekos reads $(ekos_reads), not $wanted"
    local said
    said=$(controller_says) || fail "$step: the simulator gave no status"
    case "$said" in
    $roof) echo "$step: Ekos reads $wanted; the controller says $said" ;;
    *) fail "$step: Ekos reads $wanted but the controller says $said" ;;
    esac
    kill -0 "$kstars_pid" 2>/dev/null || fail "$step: KStars ended"
}

wait_for 30 On roof_prop CONNECTION.CONNECT || fail "Ekos did not connect the roof"
# The controller's roof is closed.
expect_state "connected" "6 1 2" "closed,*not_moving_c*"

dome_call unpark >/dev/null || fail "Ekos did not take the unpark"
wait_sim 30 "roof opening" || fail "unpark: the roof did not start opening"
expect_state "unparking" "5 3 3" "*moving*"
wait_sim 30 "roof open" || fail "unpark: the roof did not open"
expect_state "unparked" "0 4 1" "opened,*not_moving_o*"

dome_call park >/dev/null || fail "Ekos did not take the park"
wait_sim 30 "roof closing" || fail "park: the roof did not start closing"
wait_sim 30 "roof closed" || fail "park: the roof did not close"
expect_state "parked" "6 1 2" "closed,*not_moving_c*"

dome_call unpark >/dev/null || fail "Ekos did not take the second unpark"
from=$(wc -l <"$work/sim.log")
wait_sim 30 "roof opening" || fail "abort: the roof did not start opening"
sleep 1.5
dome_call abort >/dev/null || fail "Ekos did not take the abort"
for _ in $(seq 50); do tail -n +"$((from + 1))" "$work/sim.log" | grep -qx "stop pair" && break; sleep 0.1; done
tail -n +"$((from + 1))" "$work/sim.log" | grep -qx "stop pair" || fail "abort: no stop pair"
# Between its limits: idle, not parked (Ekos reads a dome that is not parked as unparked, as it
# does INDI's own roll-off roof after an abort), the shutter open to the sky.
expect_state "aborted" "0 4 1" "*,unknown#"
case "$(controller_says)" in opened,*not_moving_o* | closed,*not_moving_c*) fail "abort: the roof reached a limit" ;; esac
echo "1 passed, 0 failed"
