#!/bin/sh
# Inspects the packages cpack built: the .deb's control fields and files, and the tarball that
# unpacks into the astronomy application's folder.
#   check-packages.sh PACKAGES_DIR DEB_ARCHITECTURE PLUGIN_FOLDER VERSION SYSTEM ARCHITECTURE
#                     [MAN_PAGES]  (the programs whose manual pages the build made, as
#                                  yorlctl,yorl-sim)
set -eu
packages=$1 arch=$2 plugin_folder=$3 version=$4 system=$5 machine=$6 man_pages=${7:-}
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

deb="$packages/yorl_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = yorl ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
depends=$(field Depends)
for runtime in libc6 libstdc++6 libgcc-s1; do
    case ", $depends," in
    *", $runtime "* | *", $runtime,"*) ;;
    *) fail "Depends names no $runtime: $depends" ;;
    esac
done

dpkg-deb --fsys-tarfile "$deb" | tar -t > "$scratch/deb.list"
for file in ./usr/bin/yorlctl ./usr/bin/yorl-sim ./usr/lib/yorl/libYORL.so \
    "./usr/share/yorl/domelist YORL.txt" ./usr/share/doc/yorl/README.md \
    ./usr/share/doc/yorl/docs/install.md ./usr/share/doc/yorl/docs/protocol.md; do
    grep -qxF "$file" "$scratch/deb.list" || fail "the .deb holds no $file"
done
if grep -v '^\./usr/' "$scratch/deb.list" | grep -vqx '\./'; then
    fail "the .deb puts files outside /usr: $(grep -v '^\./usr/' "$scratch/deb.list" | grep -vx '\./')"
fi
for program in $(echo "$man_pages" | tr ',' ' '); do
    grep -qxF "./usr/share/man/man1/$program.1" "$scratch/deb.list" ||
        fail "the .deb holds no manual page $program(1)"
done
grep -q 'Resources' "$scratch/deb.list" && fail "the .deb holds the application-folder layout"
mkdir "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
grep -q '^2|Quorvel|YORL RoR controller|.*| |libYORL|Olvenar|' \
    "$scratch/deb/usr/share/yorl/domelist YORL.txt" ||
    fail "the .deb's list file does not name libYORL: $(cat "$scratch/deb/usr/share/yorl/domelist YORL.txt")"
[ -x "$scratch/deb/usr/bin/yorlctl" ] || fail "yorlctl is not executable"

tarball="$packages/yorl-${version}-${system}-${machine}-theskyx-folder.tar.gz"
[ -f "$tarball" ] || { echo "FAIL: no $tarball" >&2; exit 1; }
tar -tzf "$tarball" > "$scratch/tar.list"
if grep -qv '^Resources/' "$scratch/tar.list"; then
    fail "the tarball unpacks outside Resources/: $(grep -v '^Resources/' "$scratch/tar.list")"
fi
printf '%s\n' "Resources/Common/$plugin_folder/DomePlugIns/libYORL.so" \
    "Resources/Common/Miscellaneous Files/domelist YORL.txt" | sort > "$scratch/expected"
grep -v '/$' "$scratch/tar.list" | sort > "$scratch/files"
cmp -s "$scratch/expected" "$scratch/files" ||
    fail "the tarball holds $(cat "$scratch/files"), not $(cat "$scratch/expected")"
mkdir "$scratch/host"
tar -xzf "$tarball" -C "$scratch/host"
cmp -s "$scratch/host/Resources/Common/$plugin_folder/DomePlugIns/libYORL.so" \
    "$scratch/deb/usr/lib/yorl/libYORL.so" || fail "the two packages hold different plug-ins"
cmp -s "$scratch/host/Resources/Common/Miscellaneous Files/domelist YORL.txt" \
    "$scratch/deb/usr/share/yorl/domelist YORL.txt" || fail "the two packages hold different lists"

[ "$status" -eq 0 ] && echo "packages for $arch: $(basename "$deb"), $(basename "$tarball")"
exit "$status"
