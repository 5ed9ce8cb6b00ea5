#!/bin/sh
# The .deb installs exactly the files `cmake --install` lays out under /usr, and removing it
# leaves nothing behind. dpkg works on a throwaway root of its own (files and database), never on
# this system's; the package's scripts run with a stand-in ldconfig, so that the system's library
# cache is not touched either.
#   check-deb-install.sh BUILD_DIR DEB CMAKE
set -eu
build=$1 deb=$2 cmake=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; exit 1; }

# What a plain install of this build puts under /usr: files and links, not folders.
DESTDIR="$scratch/staged" "$cmake" --install "$build" --prefix /usr > "$scratch/install.log"
(cd "$scratch/staged" && find . ! -type d | sort) > "$scratch/installed.list"

root="$scratch/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$scratch/shim"
: > "$admin/status"
cat > "$scratch/shim/ldconfig" <<EOF
#!/bin/sh
echo "ldconfig \$*" >> "$scratch/ldconfig.log"
EOF
chmod +x "$scratch/shim/ldconfig"
run_dpkg() {
    PATH="$scratch/shim:$PATH:/usr/sbin:/sbin" dpkg --instdir="$root" --admindir="$admin" \
        --log=/dev/null --force-not-root --force-depends --force-architecture --force-script-chrootless "$@" \
        > "$scratch/dpkg.log" 2>&1 || {
        fail "dpkg $*: $(cat "$scratch/dpkg.log")"
        exit 1
    }
}
package_status() { dpkg --admindir="$admin" -s yorl 2> /dev/null | sed -n 's/^Status: //p'; }
left_in_root() { (cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*' | sort); }

run_dpkg --install "$deb"
[ "$(package_status)" = "install ok installed" ] || fail "after install: $(package_status)"
(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' | sort) > "$scratch/packaged.list"
if ! cmp -s "$scratch/installed.list" "$scratch/packaged.list"; then
    fail "the .deb and cmake --install differ (< install only, > package only):
$(diff "$scratch/installed.list" "$scratch/packaged.list" | grep '^[<>]')"
fi
# The package's files are the build's, byte for byte, but for the stripped binaries.
while read -r file; do
    [ -e "$root/$file" ] || continue
    [ "$(head -c 4 "$scratch/staged/$file" | od -An -c | tr -d ' ')" = '177ELF' ] && continue
    cmp -s "$scratch/staged/$file" "$root/$file" || fail "$file differs from what cmake installs"
done < "$scratch/installed.list"

# Every link between the installed documents leads to a document that is installed.
find "$root/usr/share/doc/yorl" -name '*.md' | while read -r page; do
    grep -o '](\([^)#]*\)[)#]' "$page" | sed 's/^](//; s/[)#]$//' | grep -v '^[a-z]*:' |
        while read -r link; do
            [ -z "$link" ] || [ -e "$(dirname "$page")/$link" ] ||
                echo "${page#"$root"} links to $link, which is not installed"
        done
done > "$scratch/links"
[ -s "$scratch/links" ] && fail "$(cat "$scratch/links")"

run_dpkg --remove yorl
left=$(left_in_root)
[ -z "$left" ] || fail "dpkg --remove left: $left"
run_dpkg --purge yorl
left=$(left_in_root)
[ -z "$left" ] || fail "dpkg --purge left: $left"
[ -z "$(package_status)" ] || fail "after purge the package is still known: $(package_status)"
[ -z "$(ls "$admin/info" | grep '^yorl\.')" ] || fail "dpkg still holds: $(ls "$admin/info")"

[ "$status" -eq 0 ] && echo "$(wc -l < "$scratch/installed.list") files installed and purged"
exit "$status"
