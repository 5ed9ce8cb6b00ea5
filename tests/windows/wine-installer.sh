#!/bin/sh
# wine-installer.sh WINE WINEARCH PREFIX INSTALLER STAGE_DIR PLUGIN_FOLDER WORK_DIR
#
# The Windows installer run silently under Wine, in a scratch prefix made for this run alone:
#   - with no application folder to be found and none named, it installs nothing (exit 2);
#   - where the application's folder holds someone else's libYORL.dll, yorlctl refuses to replace
#     it and the installer leaves nothing behind (exit 2);
#   - with the application in its standard place under Program Files and /ADDTOPATH, it puts every
#     staged file (STAGE_DIR) under Program Files\YORL, the plug-in into PLUGIN_FOLDER and the list
#     file beside the others with yorlctl's manifest, registers its uninstaller in the list of
#     programs and adds its folder to the user's PATH; the yorlctl.exe it installed finds the
#     plug-in beside itself;
#   - installed again over itself, as an upgrade is, it replaces its files and adds nothing twice;
#   - with /HOSTFOLDER= naming a folder elsewhere, it places the plug-in there.
# After each install its uninstaller, run silently, must leave every file and the registry as
# they were before, but for the empty folder in the user's temporary folder that NSIS's
# uninstaller runs its copy from. Exits 77 (skipped) when Wine is missing.
set -u
export LC_ALL=C

wine=$1 winearch=$2 prefix=$3 installer=$4 stage=$5 plugin_folder=$6 work=$7

if [ ! -x "$wine" ]; then
    echo "SKIPPED: no Wine loader ($wine): scripts/install-deps.sh windows-x64 or windows-x86" \
        "installs Wine"
    exit 77
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
export WINEPREFIX="$prefix" WINEARCH="$winearch" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

fail() {
    echo "FAILED: $*"
    exit 1
}
finished=no
cleanup() {
    "$wineserver" -k 2>/dev/null
    # A failed run keeps its prefix to look into; a passed one gives the space back.
    [ "$finished" = yes ] && rm -rf "$prefix"
    return 0
}
trap cleanup EXIT
trap 'exit 1' INT TERM

[ -f "$installer" ] || fail "no installer at $installer: the build makes it where NSIS's makensis" \
    "is installed (scripts/install-deps.sh windows-x64 or windows-x86 installs it)"
rm -rf "$prefix" "$work"
mkdir -p "$work"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot -i failed: $(tail -5 "$work/wineboot.log")"
"$wineserver" -w

drive="$prefix/drive_c"
programs="$drive/Program Files"
instdir="$programs/YORL"
if [ "$plugin_folder" = PlugIns64 ]; then architecture=x64; else architecture=x86; fi
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\YORL $architecture"

# Every file and folder of the prefix's drive, and the registry's software and user parts, but
# for the folders NSIS's uninstaller copies itself into, what Wine writes on its own as its
# devices come up (the compiled device descriptions, the network cards' key) and the times at
# which each key was last written. The server is ended first, which writes the registry out; the
# next program starts it again.
snapshot() {
    "$wineserver" -w
    "$wineserver" -k 2>/dev/null
    (cd "$drive" && find . -path './users/*/Temp/~nsu*.tmp' -prune -o -path './windows/inf/*.pnf' \
        -prune -o -print | sort) >"$1.files"
    awk '/^\[/ { keep = ($0 ~ /^\[Software\\\\/ && $0 !~ /NetworkCards/) }
         keep && !/^#time=/ { sub(/\] [0-9]+$/, "]"); print }' "$prefix/system.reg" >"$1.registry"
    sed -e '/^#time=/d' -e 's/^\(\[.*\]\) [0-9]*$/\1/' "$prefix/user.reg" >>"$1.registry"
}
same_as() {
    snapshot "$work/now"
    diff "$1.files" "$work/now.files" >"$work/files.diff" ||
        fail "$2: the files differ from before:$(printf '\n')$(cat "$work/files.diff")"
    diff "$1.registry" "$work/now.registry" >"$work/registry.diff" ||
        fail "$2: the registry differs from before:$(printf '\n')$(head -40 "$work/registry.diff")"
}

setup() {
    name=$1
    shift
    "$wine" "$installer" /S "$@" >"$work/$name.log" 2>&1 </dev/null
    status=$?
    "$wineserver" -w
}
uninstall() {
    [ -f "$instdir/uninstall.exe" ] || fail "$1: no uninstaller in $instdir"
    # The uninstaller runs a copy of itself from the temporary folder and returns at once: the
    # server's wait is the wait for that copy.
    "$wine" "$instdir/uninstall.exe" /S >"$work/$1-uninstall.log" 2>&1 </dev/null ||
        fail "$1: the uninstaller failed"
    "$wineserver" -w
}
query() {
    "$wine" reg.exe query "$@" 2>/dev/null | tr -d '\r'
}

# make_host FOLDER: the application's folder as a fresh install leaves it, a foreign list inside.
make_host() {
    mkdir -p "$1/Resources/Common/$plugin_folder/DomePlugIns" \
        "$1/Resources/Common/Miscellaneous Files"
    printf 'someone else\r\n' >"$1/Resources/Common/Miscellaneous Files/domelist Other.txt"
}

# placed FOLDER: the files an install must have put there, and only those, each the staged one.
check_placed() {
    host=$1
    files=$(cd "$host" && find . -type f | sort | tr '\n' '|')
    [ "$files" = "./Resources/Common/Miscellaneous Files/domelist Other.txt|./Resources/Common/Miscellaneous Files/domelist YORL.txt|./Resources/Common/Miscellaneous Files/yorl-installed.manifest|./Resources/Common/$plugin_folder/DomePlugIns/libYORL.dll|" ] ||
        fail "the application's folder holds $files"
    cmp -s "$stage/libYORL.dll" "$host/Resources/Common/$plugin_folder/DomePlugIns/libYORL.dll" ||
        fail "the plug-in in $plugin_folder is not the installer's"
    cmp -s "$stage/domelist YORL.txt" "$host/Resources/Common/Miscellaneous Files/domelist YORL.txt" ||
        fail "the list file is not the installer's"
    expected=$(cd "$stage" && find . -type f | sort; echo ./uninstall.exe)
    got=$(cd "$instdir" && find . -type f | sort)
    [ "$(echo "$expected" | sort)" = "$got" ] || fail "Program Files\\YORL holds:$(printf '\n')$got"
    for file in $(cd "$stage" && find . -type f -name '*.exe' -o -type f -name '*.dll'); do
        cmp -s "$stage/$file" "$instdir/$file" || fail "$file is not the staged one"
    done
}

echo "---- no application folder, none named"
snapshot "$work/fresh"
setup nothing-found
[ "$status" -eq 2 ] || fail "a silent install with no folder exited with $status, not 2"
same_as "$work/fresh" "after the install that found no folder"
echo "ok      nothing installed, exit status 2"

host="$programs/Software Bisque/TheSkyX Professional Edition"
make_host "$host"
printf 'a foreign build\r\n' >"$host/Resources/Common/$plugin_folder/DomePlugIns/libYORL.dll"
echo "---- someone else's libYORL.dll in the application's folder"
snapshot "$work/foreign"
setup foreign
[ "$status" -eq 2 ] || fail "the install over a foreign plug-in exited with $status, not 2"
same_as "$work/foreign" "after the refused install"
echo "ok      refused, the foreign plug-in kept, nothing installed"
rm "$host/Resources/Common/$plugin_folder/DomePlugIns/libYORL.dll"

echo "---- found under Program Files, added to the PATH"
snapshot "$work/before"
setup found /ADDTOPATH
[ "$status" -eq 0 ] || fail "the install exited with $status: $(cat "$work/found.log")"
check_placed "$host"
query "$uninstall_key" >"$work/found.key"
grep -q 'DisplayName.*YORL roll-off roof plug-in for TheSkyX' "$work/found.key" &&
    grep -q 'UninstallString.*uninstall.exe' "$work/found.key" &&
    grep -q "HostFolder.*TheSkyX Professional Edition" "$work/found.key" ||
    fail "the uninstaller is not registered: $(cat "$work/found.key")"
query 'HKCU\Environment' /v Path | grep -q 'Path.*C:\\Program Files\\YORL$' ||
    fail "the PATH does not hold the tools: $(query 'HKCU\Environment' /v Path)"
"$wine" "$instdir/yorlctl.exe" info </dev/null >"$work/info.out" 2>&1
tr -d '\r' <"$work/info.out" | grep -q '^plug-in  *C:\\Program Files\\YORL\\libYORL.dll$' ||
    fail "the installed yorlctl does not find its plug-in: $(cat "$work/info.out")"
echo "ok      every file in place, the uninstaller registered, the PATH extended"
# Installing again, as an upgrade does, replaces its own files and keeps one entry in the PATH.
setup again /ADDTOPATH
[ "$status" -eq 0 ] || fail "the install over itself exited with $status: $(cat "$work/again.log")"
check_placed "$host"
[ "$(query 'HKCU\Environment' /v Path | grep -o 'C:\\Program Files\\YORL' | wc -l)" -eq 1 ] ||
    fail "the PATH holds the tools more than once: $(query 'HKCU\Environment' /v Path)"
echo "ok      installed again over itself: its files replaced, the PATH holds the tools once"
uninstall found
same_as "$work/before" "after the uninstall"
echo "ok      the uninstaller took out everything it placed, and nothing else"

echo "---- /HOSTFOLDER= names a folder elsewhere"
rm -rf "$host"
elsewhere="$work/sky"
make_host "$elsewhere"
snapshot "$work/before-named"
(cd "$elsewhere" && find . | sort) >"$work/before-named.elsewhere"
windows_folder=$(printf 'Z:%s' "$elsewhere" | sed 's|/|\\|g')
setup named "/HOSTFOLDER=$windows_folder"
[ "$status" -eq 0 ] || fail "the install exited with $status: $(cat "$work/named.log")"
check_placed "$elsewhere"
query 'HKCU\Environment' /v Path | grep -q 'YORL' && fail "the PATH was changed without /ADDTOPATH"
uninstall named
same_as "$work/before-named" "after the uninstall"
(cd "$elsewhere" && find . | sort) | diff "$work/before-named.elsewhere" - ||
    fail "the uninstall left the named folder changed"
echo "ok      placed in the named folder and taken out again"

finished=yes
echo "PASSED"
