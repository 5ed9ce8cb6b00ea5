#!/bin/sh
# wine-conform.sh WINE WINEARCH PREFIX SIMULATOR YORLCTL WORK_DIR
#
# yorlctl.exe conform under Wine against the roof simulator on a Wine COM port (COM5): every check
# that a real port allows must pass, the roof's open, close and stop among them, and the report
# be written. What is left is skipped, and only that: the checks that need yorlctl's own
# simulator (--sim, which Windows cannot run) and the interlock check, which on a real roof needs
# the owner to make the input unsafe. Exits 77 (skipped) when Wine is missing.
set -u
export LC_ALL=C

wine=$1 winearch=$2 prefix=$3 simulator=$4 yorlctl=$5 work=$6
. "$(dirname "$0")/wine-session.sh"
wine_session_start

start_simulator "$work/simulator.log" --travel 1 --boot-delay 100
report="$work/conform.json"
rm -f "$report"
"$wine" "$yorlctl" --port "$port" --timeout 30 conform --yes --json "$(windows_path "$report")" \
    </dev/null >"$work/conform.out" 2>"$work/conform.err"
status=$?
tr -d '\r' <"$work/conform.out" >"$work/conform.txt"
cat "$work/conform.txt"
[ "$status" -eq 0 ] || fail "conform exited with $status: $(cat "$work/conform.err")"

failed=$(awk '$1 == "fail" { print $2 }' "$work/conform.txt")
[ -z "$failed" ] || fail "checks failed: $failed"
for check in plugin.loads link.cycle status.readable roof.open roof.close roof.abort; do
    grep -q "^pass  $check " "$work/conform.txt" || fail "$check did not pass"
done
skipped=$(awk '$1 == "skip" { print $2 }' "$work/conform.txt" | tr '\n' ' ')
[ "$skipped" = "safety.interlock fault.silent fault.bad-greeting fault.hangup fault.line-drop cost.reply-wait " ] ||
    fail "skipped: $skipped"
passed=$(awk '$1 == "pass"' "$work/conform.txt" | wc -l)
[ "$(grep -c '"result": "pass"' "$report" 2>/dev/null)" -eq "$passed" ] ||
    fail "the report does not hold the $passed passes: $(cat "$report" 2>&1)"
echo "ok      $passed checks passed on $port, none failed; skipped only those that need --sim or the owner"
echo "PASSED"
