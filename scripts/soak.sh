#!/bin/sh
# The real-time soaks of a build: its tests labelled slow (the INDI driver polled for minutes,
# KStars driving the roof, conformance runs against faults), JOBS at a time, and beside them
# CYCLES open/close cycles of yorlctl against one long-running yorl-sim with a short roof travel,
# which prints the simulator's memory (VmRSS, VmHWM) and open descriptors before and after, and
# the largest resident size any one yorlctl run reached. Fails when a test fails, a run fails or
# the simulator did not hear exactly one stop pair per move; the cycles assert no time.
#   scripts/soak.sh [BUILD_DIR] [CYCLES] [JOBS]     (default build/default, 200, 2)
set -eu
build=${1:-build/default}
cycles=${2:-200}
jobs=${3:-2}
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/yorl-soak.XXXXXX")
sim=""
tests_pid=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    [ -n "$tests_pid" ] && kill "$tests_pid" 2>/dev/null && wait "$tests_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if [ ! -x /usr/bin/time ]; then
    echo "the soak needs GNU time (/usr/bin/time, Debian package time)" >&2
    exit 1
fi

# The tests and the cycles each wait on real time, not on each other, so they run side by side;
# the tests' output comes after the cycles'. A build without the INDI programs has fewer slow
# tests.
ctest --test-dir "$build" -L '^slow$' -j"$jobs" --output-on-failure </dev/null >"$work/tests.log" 2>&1 &
tests_pid=$!

: >"$work/sim.log"
"$bin/yorl-sim" --travel 0.05 --boot-delay 20 </dev/null >"$work/sim.log" 2>&1 &
sim=$!
# The first line the simulator prints is the device to open.
tries=0
while [ "$(wc -l <"$work/sim.log")" -lt 1 ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$sim" 2>/dev/null; then
        echo "yorl-sim did not start:" >&2
        cat "$work/sim.log" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(head -n 1 "$work/sim.log")

memory() {
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$sim/status")
    hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$sim/status")
    fds=$(ls "/proc/$sim/fd" | wc -l)
    echo "yorl-sim $1: VmRSS $rss kB, VmHWM $hwm kB, $fds open descriptors"
}

run() {
    /usr/bin/time -f "%M" -o "$work/rss" "$bin/yorlctl" --port "$port" \
        --settings "$work/settings.ini" "$1" >"$work/run.log" 2>&1 || {
        echo "yorlctl $1 failed in cycle $2:" >&2
        cat "$work/run.log" >&2
        exit 1
    }
    peak=$(cat "$work/rss")
    [ "$peak" -gt "$largest" ] && largest=$peak
    return 0
}

largest=0
# One cycle first, so that "before" is a simulator that has served a client.
run open 0
run close 0
memory before
before_fds=$fds
for cycle in $(seq 1 "$cycles"); do
    run open "$cycle"
    run close "$cycle"
done
memory after
echo "yorlctl: largest resident size of one run $largest kB"

tests=0
wait "$tests_pid" || tests=$?
tests_pid=""
cat "$work/tests.log"

moves=$((2 * (cycles + 1)))
pairs=$(grep -c '^stop pair$' "$work/sim.log" || true)
echo "$moves moves, $pairs stop pairs heard by yorl-sim"
status=0
if [ "$tests" -ne 0 ]; then
    echo "the tests labelled slow failed (ctest exit status $tests)" >&2
    status=1
fi
if [ "$pairs" -ne "$moves" ]; then
    echo "expected one stop pair per move" >&2
    status=1
fi
if [ "$fds" -ne "$before_fds" ]; then
    echo "yorl-sim holds $fds descriptors after the soak, $before_fds before" >&2
    status=1
fi
exit "$status"
