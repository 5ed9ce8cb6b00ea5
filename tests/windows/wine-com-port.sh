#!/bin/sh
# wine-com-port.sh WINE WINEARCH PREFIX SIMULATOR CHECK WORK_DIR
#
# The standalone hosts' Windows serial port (yorl_com_port_check.exe) under Wine, against the
# roof simulator on COM5: its opens, reads, time-outs, writes and closes as the plug-in uses them.
# Exits 77 (skipped) when Wine is missing.
set -u

wine=$1 winearch=$2 prefix=$3 simulator=$4 check=$5 work=$6
. "$(dirname "$0")/wine-session.sh"
wine_session_start

start_simulator "$work/simulator.log" --boot-delay 100
"$wine" "$check" "$port" </dev/null >"$work/check.out" 2>&1
status=$?
tr -d '\r' <"$work/check.out"
[ "$status" -eq 0 ] || fail "the port's checks exited with $status"
