#!/bin/sh
# The documents name every file `cmake --install` lays out, and nothing it does not: each names
# the files as `PREFIX/path` (a folder as `PREFIX/path/`, standing for all it holds). A path this
# build does not make, since a part of it was not built here, is given as ABSENT and may be named
# all the same. The .deb installs the same files under /usr, which the package tests hold it to.
#   check-installed-files.sh BUILD_DIR CMAKE "ABSENT..." DOCUMENT...
set -eu
build=$1 cmake=$2 absent=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

DESTDIR="$scratch/staged" "$cmake" --install "$build" --prefix /PREFIX > "$scratch/install.log"
(cd "$scratch/staged" && find PREFIX ! -type d | sort) > "$scratch/installed"
[ -s "$scratch/installed" ] || { echo "FAIL: the install laid out nothing" >&2; exit 1; }

for document in "$@"; do
    where=$(basename "$document")
    grep -o '`PREFIX/[^`]*`' "$document" | tr -d '`' | sort -u > "$scratch/named" || true
    [ -s "$scratch/named" ] || { fail "$where names no installed file as PREFIX/..."; continue; }
    while read -r file; do
        covered=no
        while read -r name; do
            case "$name" in
            */) case "$file" in "$name"*) covered=yes ;; esac ;;
            *) [ "$file" = "$name" ] && covered=yes ;;
            esac
            [ "$covered" = yes ] && break
        done < "$scratch/named"
        [ "$covered" = yes ] || fail "$where does not name $file, which the install lays out"
    done < "$scratch/installed"
    while read -r name; do
        case " $absent " in *" $name "*) continue ;; esac
        case "$name" in
        */) grep -q "^$name" "$scratch/installed" ||
            fail "$where names the folder $name, which the install does not fill" ;;
        *) grep -qxF "$name" "$scratch/installed" ||
            fail "$where names $name, which the install does not lay out" ;;
        esac
    done < "$scratch/named"
done

[ "$status" -eq 0 ] && echo "$(wc -l < "$scratch/installed") installed files, each named in $*"
exit "$status"
