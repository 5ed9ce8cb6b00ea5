#!/bin/sh
# Measures one status poll of the plug-in as it ships and as the host calls it: the shared library
# loaded with dlopen, dapiIsCloseComplete through the host's interfaces, the longest status reply.
# Heap allocations and instructions (callgrind, repeatable); fails when the poll costs more than
# its budget. The controller's status query alone, linked statically from the same build, is
# shown beside it, so that the share of the driver's layers above it stays known.
set -eu
bin=${1:?usage: poll-cost.sh BUILD_BIN_DIR}
polls=1000
# The reply is read in place: a poll allocates nothing.
max_allocations=0
# Measured at 1,837 with g++ 12 at -O2, the stop check on every reply byte included; the rest is
# room for another compiler's code generation, smaller than one allocation (about 270), so that
# bringing back a copy of the reply's fields fails here.
max_instructions=1900

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Instructions per poll of the program and arguments given, counted inside runPolls only.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='runPolls*' \
        "$@" >/dev/null 2>&1
    total=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
    echo $((total / polls))
}

allocs=$("$bin/yorl_shipped_poll_cost" "$bin/libYORL.so" "$polls" |
    sed -n 's/^allocations per poll //p')
[ -n "$allocs" ] || { echo "the shipped plug-in's poll did not run" >&2; exit 1; }
per_poll=$(instructions "$bin/yorl_shipped_poll_cost" "$bin/libYORL.so" "$polls")
query=$(instructions "$bin/yorl_poll_cost" "$polls")

echo "status poll of the shipped plug-in: $allocs heap allocations, $per_poll instructions" \
    "(budget $max_instructions); the controller's status query alone: $query"
ok=$(awk -v a="$allocs" -v m="$max_allocations" 'BEGIN { print (a <= m) ? 1 : 0 }')
[ "$ok" = 1 ] || { echo "over budget: more than $max_allocations allocations per poll" >&2; exit 1; }
[ "$per_poll" -le "$max_instructions" ] ||
    { echo "over budget: more than $max_instructions instructions per poll" >&2; exit 1; }
