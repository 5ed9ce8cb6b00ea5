#!/bin/sh
# Measures one status poll: heap allocations and instructions (callgrind, repeatable), and fails
# when the poll costs more than its budget.
set -eu
bin=${1:?usage: poll-cost.sh BUILD_BIN_DIR}
polls=1000
max_allocations=1
# Each read of a reply byte also looks for a stop request and keeps the whole reply's deadline:
# about six instructions a byte of the 26-byte reply.
max_instructions=2360

allocs=$("$bin/yorl_poll_cost" "$polls" | sed -n 's/^allocations per poll //p')
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='runPolls*' \
    "$bin/yorl_poll_cost" "$polls" >/dev/null 2>&1
total=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
per_poll=$((total / polls))

echo "status poll: $allocs heap allocations, $per_poll instructions"
ok=$(awk -v a="$allocs" -v m="$max_allocations" 'BEGIN { print (a <= m) ? 1 : 0 }')
[ "$ok" = 1 ] || { echo "over budget: more than $max_allocations allocation per poll" >&2; exit 1; }
[ "$per_poll" -le "$max_instructions" ] ||
    { echo "over budget: more than $max_instructions instructions per poll" >&2; exit 1; }
