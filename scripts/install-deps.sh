#!/bin/sh
# Installs the Debian packages the build and the tests need, or says how to.
set -eu

packages="cmake ninja-build g++ make pkg-config binutils libgtest-dev libgmock-dev \
libbenchmark-dev libcli11-dev libinih-dev valgrind clang libclang-rt-14-dev"
# help2man makes yorlctl's manual page, yorlctl(1), from its help.
packages="$packages help2man"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "missing packages:$missing (install them with your system's package manager)" >&2
    exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
else
    echo "missing packages; run:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
fi
