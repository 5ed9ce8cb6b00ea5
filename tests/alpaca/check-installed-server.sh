#!/bin/sh
# Installs the build into a scratch prefix and checks what yorl-alpaca brings there: the program,
# which finds the installed plug-in and simulator from where it lies, its manual page, and a
# systemd unit that stays disabled until the owner enables it.
#   check-installed-server.sh BUILD_DIR CMAKE WITH_MAN_PAGE
set -eu
build=$1
cmake=$2
with_man_page=$3
scratch=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix="$scratch/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
[ -x "$prefix/bin/yorl-alpaca" ] || fail "bin/yorl-alpaca is not installed"
unit="$prefix/lib/systemd/system/yorl-alpaca.service"
[ -f "$unit" ] || fail "the systemd unit is not installed"
if [ "$with_man_page" = yes ]; then
    page="$prefix/share/man/man1/yorl-alpaca.1"
    [ -f "$page" ] || fail "the manual page is not installed"
    for word in listen discovery-port sim-travel settings SIGTERM; do
        sed "s|\\\\-|-|g" "$page" | grep -q -e "$word" || fail "the manual page lacks $word"
    done
fi

# The unit: the installed program, the serial device's group, a restart after a failure, and
# nothing that would start it before the owner says so.
grep -q "^ExecStart=$prefix/bin/yorl-alpaca " "$unit" || fail "ExecStart does not run $prefix/bin/yorl-alpaca"
grep -q "^SupplementaryGroups=dialout$" "$unit" || fail "the unit does not join the dialout group"
grep -q "^Restart=on-failure$" "$unit" || fail "the unit does not restart on failure"
grep -q "^WantedBy=multi-user.target$" "$unit" || fail "the unit names no target to enable it for"
if [ -d "$prefix/etc/systemd" ] || [ -d "$prefix/lib/systemd/system/multi-user.target.wants" ]; then
    fail "the install enables the unit"
fi
if command -v systemd-analyze >/dev/null 2>&1; then
    # Only the unit's own words are judged: the program path lies in a scratch prefix.
    out=$(MANPATH="$prefix/share/man" systemd-analyze verify "$unit" 2>&1 |
        grep -v -e "$prefix" -e "Failed to prepare filename" |
        { if [ "$with_man_page" = yes ]; then cat; else grep -v "man yorl-alpaca"; fi; } || true)
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
fi

# Moved whole, the installed server still finds the plug-in and the simulator beside it.
mv "$prefix" "$scratch/moved"
out="$scratch/out"
(cd / && exec "$scratch/moved/bin/yorl-alpaca" --sim --sim-travel 1 --listen 127.0.0.1:0 \
    --no-discovery --settings "$scratch/alpaca.ini") >"$out" 2>&1 &
server=$!
tries=0
until grep -q "dome 0 on http://127.0.0.1:" "$out"; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "the installed yorl-alpaca did not start: $(cat "$out")"
    kill -0 "$server" 2>/dev/null || fail "the installed yorl-alpaca ended: $(cat "$out")"
    sleep 0.1
done
grep -q "serial port /dev/pts/" "$out" || fail "the installed yorl-alpaca found no simulator: $(cat "$out")"
kill "$server"
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || fail "yorl-alpaca ended with $status on SIGTERM: $(cat "$out")"
echo "yorl-alpaca installs and runs from the installed tree"
