#!/bin/sh
# Installs the build into a scratch prefix and uses it as an observatory owner would: yorlctl
# from another working folder finds its plug-in and simulator without options, installs the
# plug-in into an application folder and takes it out again, and the tree still works when
# moved whole.
#   check-installed-tree.sh BUILD_DIR CMAKE [EMULATOR]
set -eu
build=$1 cmake=$2 emulator=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
yorlctl() {
    # shellcheck disable=SC2086 # the emulator is one word or none
    (cd / && $emulator "$prefix/bin/yorlctl" --settings "$scratch/yorlctl.ini" "$@")
}

prefix="$scratch/usr"
"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log"
for file in bin/yorlctl bin/yorl-sim lib/yorl/libYORL.so "share/yorl/domelist YORL.txt" \
    share/doc/yorl/README.md; do
    [ -e "$prefix/$file" ] || fail "cmake --install laid out no $file"
done
[ -e "$prefix/Resources" ] && fail "a plain install holds the application-folder layout"

check_tree() {
    info=$(yorlctl info) || fail "yorlctl info failed"
    echo "$info" | grep -qxF "plug-in       $prefix/lib/yorl/libYORL.so" ||
        fail "yorlctl info loaded another plug-in: $(echo "$info" | head -1)"
    status_out=$(yorlctl --sim --sim-travel 1 status) || fail "yorlctl --sim status failed"
    echo "$status_out" | grep -qx 'roof          closed' ||
        fail "yorlctl --sim status said: $status_out"

    host="$scratch/TheSkyX Professional Edition"
    rm -rf "$host"
    mkdir -p "$host/Resources/Common/PlugIns/DomePlugIns" \
        "$host/Resources/Common/Miscellaneous Files"
    out=$(yorlctl install --host-dir "$host") || fail "yorlctl install failed: $out"
    cmp -s "$prefix/lib/yorl/libYORL.so" "$host/Resources/Common/PlugIns/DomePlugIns/libYORL.so" ||
        fail "the installed plug-in differs from the tree's"
    cmp -s "$prefix/share/yorl/domelist YORL.txt" \
        "$host/Resources/Common/Miscellaneous Files/domelist YORL.txt" ||
        fail "the installed list file differs from the tree's"
    out=$(YORL_HOST_DIR="$host" yorlctl uninstall) || fail "yorlctl uninstall failed: $out"
    left=$(find "$host" -type f)
    [ -z "$left" ] || fail "uninstall left $left"
}

# Without --host-dir: the variable first, then the user's own folder; and where it looked when
# neither is there. A file it did not put there stays unless forced.
check_discovery() {
    home="$scratch/home"
    host="$home/TheSkyX Professional Edition"
    mkdir -p "$host/Resources/Common/PlugIns/DomePlugIns" \
        "$host/Resources/Common/Miscellaneous Files"
    out=$(HOME="$home" YORL_HOST_DIR= yorlctl install --dry-run) || fail "dry run failed: $out"
    echo "$out" | grep -qF "application folder  $host" || fail "did not find $host: $out"
    [ -z "$(find "$host" -type f)" ] || fail "a dry run copied files"

    out=$(HOME="$scratch/nobody" YORL_HOST_DIR= yorlctl install 2>&1) && fail "installed into nothing"
    echo "$out" | grep -qF "$scratch/nobody/TheSkyX Professional Edition" ||
        fail "did not say where it looked: $out"

    echo "someone else's build" > "$host/Resources/Common/PlugIns/DomePlugIns/libYORL.so"
    out=$(HOME="$home" yorlctl install 2>&1) && fail "replaced a file it did not put there"
    grep -qx "someone else's build" "$host/Resources/Common/PlugIns/DomePlugIns/libYORL.so" ||
        fail "the other file was touched"
    [ -e "$host/Resources/Common/Miscellaneous Files/domelist YORL.txt" ] &&
        fail "a refused install copied the list file"
    echo "$out" | grep -q '^not copied hardware list: ' ||
        fail "a refused install did not say that the list file was left out: $out"
    echo "$out" | grep -q '^copied' && fail "a refused install reported a copy: $out"
    echo "$out" | grep -qF 'nothing was installed or changed' ||
        fail "a refused install did not say that nothing changed: $out"
    out=$(HOME="$home" yorlctl install --force) || fail "a forced install failed: $out"
    cmp -s "$prefix/lib/yorl/libYORL.so" "$host/Resources/Common/PlugIns/DomePlugIns/libYORL.so" ||
        fail "--force did not replace the file"
}

# yorlctl starts the simulator through the program YORL_SIM_LAUNCHER names, and says so when
# that program is missing.
check_launcher() {
    out=$(YORL_SIM_LAUNCHER="$scratch/no-such-launcher" yorlctl --sim status 2>&1) &&
        fail "started a simulator through a missing launcher"
    echo "$out" | grep -qF "through $scratch/no-such-launcher: No such file or directory" ||
        fail "did not name the missing launcher: $out"
}

check_tree
check_discovery
check_launcher
mv "$prefix" "$scratch/moved"
prefix="$scratch/moved"
check_tree

[ "$status" -eq 0 ] && echo "the installed tree works from / and when moved"
exit "$status"
