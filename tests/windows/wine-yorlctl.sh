#!/bin/sh
# wine-yorlctl.sh WINE WINEARCH PREFIX SIMULATOR YORLCTL PLUGIN_FOLDER WORK_DIR
#
# yorlctl.exe under Wine against the roof simulator on a Wine COM port (COM5, mapped to the
# simulator's pseudo-terminal), as a person runs it on Windows: the port found by ports and stored
# in the settings under %APPDATA%, status and status --json, abort, watch ended by Ctrl-C, open to
# the limit, a close stopped by Ctrl-C while a poll waits on a late reply (the stop pair must
# reach the controller within the bound the Linux tests hold yorlctl to), an open refused on an
# unsafe input, --sim refused plainly, a missing port named as such, and install and uninstall into a folder laid out as the
# application's for Windows (PLUGIN_FOLDER: PlugIns64 for x64, PlugIns for x86). Exits 77
# (skipped) when Wine is missing.
set -u
export LC_ALL=C

wine=$1 winearch=$2 prefix=$3 simulator=$4 yorlctl=$5 plugin_folder=$6 work=$7
. "$(dirname "$0")/wine-session.sh"
wine_session_start

bin=$(dirname "$yorlctl")
# The stop pair must be on the wire this soon after Ctrl-C, even with a poll in flight whose
# reply is four seconds off: the bound of the Linux end-to-end test.
stop_bound_ms=2500

# ctl NAME ARG...: runs yorlctl.exe, its output in WORK/NAME.out and .err, its status in $status.
ctl() {
    name=$1
    shift
    "$wine" "$yorlctl" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
    status=$?
}

expect_status() {
    [ "$status" -eq "$1" ] ||
        fail "$name exited with $status, not $1:$(printf '\n')$(cat "$work/$name.out" "$work/$name.err")"
}

expect_in() {
    grep -qF -- "$2" "$work/$name.$1" ||
        fail "$name: its std$1 lacks \"$2\":$(printf '\n')$(cat "$work/$name.$1")"
}

# The events the simulator logged since the mark, status queries aside, one line each.
events_since() {
    tail -n +"$(($1 + 1))" "$sim_log" | grep -v -e '^received get#$' -e "^$link\$"
}
mark() {
    wc -l <"$sim_log"
}

now_ms() {
    date +%s%3N
}

# A user's settings file in the prefix: %APPDATA%\yorl\yorlctl.ini.
settings=$(find "$prefix/drive_c/users" -maxdepth 4 -type d -path '*/AppData/Roaming' | head -1)/yorl/yorlctl.ini
rm -f "$settings"

echo "---- --sim, which needs a pseudo-terminal"
ctl sim --sim status
expect_status 2
expect_in err "cannot run on Windows"
echo "ok      --sim is refused, and says why"
ctl missing --port COM199 status
expect_status 1
expect_in err "the serial port COM199 was not opened"
expect_in err "there is no port COM199"
echo "ok      a port the system lacks fails with 200 and points to yorlctl ports"

start_simulator "$work/simulator.log" --travel 2 --boot-delay 100

echo "---- ports, port, status"
ctl ports ports
expect_status 0
grep -qx "  $port.*" "$work/ports.out" || fail "ports does not list $port: $(cat "$work/ports.out")"
ctl port port "$port"
expect_status 0
grep -qx "PortName *= *$port" "$settings" 2>/dev/null ||
    fail "the port was not kept in $settings: $(cat "$settings" 2>&1)"
ctl ports-stored ports
grep -qx "\* $port.*" "$work/ports-stored.out" ||
    fail "ports does not mark the stored $port: $(cat "$work/ports-stored.out")"
ctl status status
expect_status 0
expect_in out "port          $port"
expect_in out "roof          closed"
expect_in out "safety        safe"
ctl status-json status --json
expect_status 0
expect_in out "\"port\":\"$port\",\"linked\":true,\"result\":0,\"readable\":true,\"roof\":\"closed\",\"safety\":\"safe\""
echo "ok      $port listed and kept under %APPDATA%; status read from the stored port"

echo "---- abort, and watch ended by Ctrl-C"
before=$(mark)
ctl abort abort
expect_status 0
expect_in out "stop sent to the controller on $port"
seen=$(events_since "$before" | grep '^received' | tr '\n' ' ')
[ "$seen" = "received x# received y# " ] || fail "abort: the simulator received $seen"
# The outputs are emptied before the program starts, so that the waits below never read an
# earlier run's.
: >"$work/watch.out"
"$wine" "$yorlctl" watch --interval 0.2 >>"$work/watch.out" 2>"$work/watch.err" </dev/null &
watch_pid=$!
waited=0
until grep -q 'roof closed, safety safe' "$work/watch.out"; do
    kill -0 "$watch_pid" 2>/dev/null || fail "watch ended early: $(cat "$work/watch.out" "$work/watch.err")"
    waited=$((waited + 1))
    [ "$waited" -le 300 ] || fail "watch showed no roof in 30 s"
    sleep 0.1
done
kill -INT "$watch_pid"
wait "$watch_pid"
status=$?
name=watch
expect_status 0
expect_in out "unlinking"
echo "ok      abort sent the stop pair; watch showed the roof and ended on Ctrl-C"

echo "---- open to the limit"
before=$(mark)
ctl open --trace open
expect_status 0
expect_in out "roof open after"
seen=$(events_since "$before" | tr '\n' '|')
[ "$seen" = "line reset|booted|greeting sent|received open#|roof opening|roof open|received x#|received y#|stop pair|line dropped|" ] ||
    fail "open: the simulator saw $seen"
last_two=$(tr -d '\r' <"$work/open.err" | grep -E '^ +[0-9.]+ > ' | tail -2 | sed 's/.*> //' | tr '\n' ' ')
[ "$last_two" = "x# y# " ] || fail "open: the last commands written were $last_two"
echo "ok      open# went out once, the roof reached its limit and the stop pair followed"
stop_simulator

echo "---- close, stopped by Ctrl-C while a poll waits on a late reply"
start_simulator "$work/simulator-late.log" --travel 60 --start open --boot-delay 100 \
    --status-delay 4000
: >"$work/close.out"
"$wine" "$yorlctl" close >>"$work/close.out" 2>"$work/close.err" </dev/null &
ctl_pid=$!
waited=0
until grep -q '^closing' "$work/close.out"; do
    kill -0 "$ctl_pid" 2>/dev/null || fail "close ended early: $(cat "$work/close.out" "$work/close.err")"
    waited=$((waited + 1))
    [ "$waited" -le 600 ] || fail "close showed no progress in 60 s"
    sleep 0.1
done
# The first poll has just ended; the next one is under way and its reply four seconds off.
sleep 0.3
asked=$(now_ms)
kill -INT "$ctl_pid"
until grep -q '^received x#$' "$sim_log"; do
    [ $(($(now_ms) - asked)) -le 20000 ] || fail "no stop reached the controller in 20 s"
    sleep 0.01
done
took=$(($(now_ms) - asked))
wait "$ctl_pid"
status=$?
name=close
expect_status 1
expect_in err "close interrupted; the roof was told to stop"
[ "$took" -lt "$stop_bound_ms" ] ||
    fail "the stop pair took $took ms after Ctrl-C, more than $stop_bound_ms ms"
seen=$(grep -e '^received' "$sim_log" | grep -v 'get#' | tr '\n' ' ')
[ "$seen" = "received close# received x# received y# " ] || fail "close: the simulator received $seen"
echo "ok      Ctrl-C put the stop pair on the wire after $took ms (bound $stop_bound_ms ms), and yorlctl ended with 1"
stop_simulator

echo "---- open on an unsafe input"
start_simulator "$work/simulator-unsafe.log" --travel 2 --boot-delay 100 --unsafe
ctl unsafe open
expect_status 1
expect_in err "open refused: the controller reports the roof unsafe"
! grep -q '^received open#$' "$sim_log" || fail "open# went out on an unsafe input"
echo "ok      the move was refused and open# never went out"
stop_simulator
rm -f "$settings"

echo "---- install and uninstall into the application's folder"
host="$work/TheSkyX Professional Edition"
common="$host/Resources/Common"
rm -rf "$host"
mkdir -p "$common/Miscellaneous Files"
printf 'someone else\r\n' >"$common/Miscellaneous Files/domelist Other.txt"
# The other build of the application's plug-in folder alone: this plug-in has no place there.
if [ "$plugin_folder" = PlugIns64 ]; then other=PlugIns; else other=PlugIns64; fi
mkdir -p "$common/$other/DomePlugIns"
ctl install-elsewhere install --host-dir "$(windows_path "$host")"
expect_status 2
expect_in err "$plugin_folder\\DomePlugIns is missing"
mkdir -p "$common/$plugin_folder/DomePlugIns"
before=$(cd "$host" && find . | sort)
ctl install install --host-dir "$(windows_path "$host")"
expect_status 0
cmp -s "$bin/libYORL.dll" "$common/$plugin_folder/DomePlugIns/libYORL.dll" ||
    fail "install: the plug-in in $plugin_folder is not the build's: $(cat "$work/install.out")"
cmp -s "$bin/domelist YORL.txt" "$common/Miscellaneous Files/domelist YORL.txt" ||
    fail "install: the list file is not the build's"
placed=$(cd "$host" && find . -type f | sort | tr '\n' '|')
[ "$placed" = "./Resources/Common/Miscellaneous Files/domelist Other.txt|./Resources/Common/Miscellaneous Files/domelist YORL.txt|./Resources/Common/Miscellaneous Files/yorl-installed.manifest|./Resources/Common/$plugin_folder/DomePlugIns/libYORL.dll|" ] ||
    fail "install: the folder holds $placed"
ctl uninstall uninstall --host-dir "$(windows_path "$host")"
expect_status 0
after=$(cd "$host" && find . | sort)
[ "$after" = "$before" ] || fail "uninstall left: $after"
echo "ok      the plug-in went into $plugin_folder, the list beside the others, and uninstall took out exactly that"

echo "PASSED"
