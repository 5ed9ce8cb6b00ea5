#!/bin/sh
# One roof cycle (link, status, open, close, unlink) of yorlctl against yorl-sim under valgrind's
# memcheck, the simulator it starts included. Fails unless every process ends with no memory
# error and nothing definitely or indirectly lost.
#   scripts/memcheck.sh [BIN_DIR]     (default build/default/bin)
set -eu
bin=${1:-build/default/bin}
logs=$(mktemp -d "${TMPDIR:-/tmp}/yorl-memcheck.XXXXXX")
trap 'rm -rf "$logs"' EXIT

status=0
valgrind --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
    --trace-children=yes --log-file="$logs/memcheck.%p.log" \
    "$bin/yorlctl" --sim --sim-travel 0.05 --settings "$logs/settings.ini" demo || status=$?

# yorlctl does not pass on how the simulator ended, so each process's own summary is read; a
# definite or indirect leak counts as an error there.
count=0
for log in "$logs"/memcheck.*.log; do
    [ -e "$log" ] || continue
    count=$((count + 1))
    if ! grep -q "ERROR SUMMARY: 0 errors" "$log"; then
        echo "memcheck found problems in $(basename "$log"):" >&2
        cat "$log" >&2
        status=1
    fi
done
if [ "$count" -lt 2 ]; then
    echo "memcheck saw $count processes; yorlctl and yorl-sim were expected" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "memcheck: $count processes, no errors, nothing lost"
exit "$status"
