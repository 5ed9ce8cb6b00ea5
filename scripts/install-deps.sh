#!/bin/sh
# Installs the Debian packages the build and the tests need, or says how to.
#
#   scripts/install-deps.sh          the native build
#   scripts/install-deps.sh ARCH     also a cross build for a Debian architecture (arm64, armhf):
#                                    its cross compiler, qemu-user to run its tests, and the
#                                    target's own GoogleTest and C++ runtime from multiarch
#                                    packages
#   scripts/install-deps.sh windows-x64 [wine]
#   scripts/install-deps.sh windows-x86 [wine]
#                                    also the Windows plug-in and tools: MinGW-w64's compiler,
#                                    clang, lld and llvm for the Microsoft ABI's layout and test
#                                    host, NSIS for the installer; with "wine", Wine to run the
#                                    tests (wine32 from i386 for x86)
set -eu

target_arch="${1:-}"
with_wine="${2:-}"

case "$(uname -s)" in
Linux) ;;
Darwin)
    # Nothing to install when Homebrew's tools are there already.
    if command -v cmake >/dev/null 2>&1 && command -v ninja >/dev/null 2>&1 &&
        command -v pkg-config >/dev/null 2>&1 && pkg-config --exists gtest gmock; then
        exit 0
    fi
    cat >&2 <<'EOF'
This script installs Debian packages only. On macOS install the tools with Homebrew:
  brew install cmake ninja pkg-config googletest cli11
then run make test again (yorl-sim and its tests are Linux's and are left out).
EOF
    exit 1
    ;;
MINGW* | MSYS* | CYGWIN* | Windows_NT)
    cat >&2 <<'EOF'
This script installs Debian packages only. On Windows build with Visual Studio (MSVC) and vcpkg:
  vcpkg install gtest
then configure with: cmake -S . -B build/msvc -DYORL_BUILD_TOOLS=OFF
                     -DCMAKE_TOOLCHAIN_FILE=<vcpkg>/scripts/buildsystems/vcpkg.cmake
EOF
    exit 1
    ;;
esac

packages="cmake ninja-build g++ make pkg-config binutils dpkg-dev libgtest-dev libgmock-dev \
libbenchmark-dev libcli11-dev valgrind clang libclang-rt-14-dev"
# The fault-finding jobs: llvm's symbolizer names source lines in sanitizer and fuzzer reports,
# GNU time measures yorlctl's memory in the soak.
packages="$packages llvm time"
# The INDI driver: libindi's driver library and headers (which include libnova's), and indiserver
# with its command-line clients for the driver's end-to-end tests.
packages="$packages libindi-dev libnova-dev indi-bin"
# help2man makes each program's manual page from its help; groff renders the pages for their test.
packages="$packages help2man groff-base"
# KStars/Ekos drives the roof in the indi-client test, headless: KStars, an X server with no
# screen, a private D-Bus session and its command-line client, xdotool for the startup wizard,
# sqlite3 for the Ekos profile, and indi-bin's camera simulator. It is a large download, so
# YORL_SKIP_KSTARS=1 leaves it out (the test then skips and says why).
if [ -z "${YORL_SKIP_KSTARS:-}" ]; then
    packages="$packages kstars xvfb xdotool dbus qdbus-qt5 sqlite3"
fi
# yorl-alpaca: its HTTP server (Boost.Beast, headers only) and JSON, which every host's journal
# is written with too; its tests' HTTP client (cpp-httplib); its page's browser test drives
# Chromium from Node.js (npm comes with some builds of nodejs and is a package of its own in
# Debian's).
packages="$packages libboost-dev nlohmann-json3-dev libcpp-httplib-dev chromium nodejs"
command -v npm >/dev/null 2>&1 || packages="$packages npm"

# The foreign Debian architecture whose packages are needed, if any.
foreign_arch=""
case "$target_arch" in
"" | "$(dpkg --print-architecture 2>/dev/null || echo none)") target_arch="" ;;
arm64) packages="$packages g++-aarch64-linux-gnu qemu-user" ;;
armhf) packages="$packages g++-arm-linux-gnueabihf qemu-user" ;;
windows-x64 | windows-x86)
    if [ "$target_arch" = windows-x64 ]; then
        packages="$packages g++-mingw-w64-x86-64-posix"
        [ "$with_wine" = wine ] && packages="$packages wine64"
    else
        packages="$packages g++-mingw-w64-i686-posix"
        [ "$with_wine" = wine ] && packages="$packages wine32:i386" && foreign_arch=i386
    fi
    packages="$packages lld"
    # The Windows installer is made with NSIS's makensis.
    packages="$packages nsis"
    ;;
*)
    echo "unknown target architecture '$target_arch' (known: arm64, armhf, windows-x64," \
        "windows-x86)" >&2
    exit 2
    ;;
esac
case "$target_arch" in
arm64 | armhf)
    foreign_arch="$target_arch"
    packages="$packages libgtest-dev:$target_arch libgmock-dev:$target_arch"
    # qemu-user runs the cross-built programs and tests on the target's own C and C++ runtime,
    # which it finds where multiarch installs it: nothing else pulls it in.
    packages="$packages libstdc++6:$target_arch"
    ;;
esac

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
add_arch=""
if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
    add_arch="dpkg --add-architecture $foreign_arch && "
fi
# Another install (an unattended upgrade, a second make) may hold the package manager's lock for
# a while: wait for it, saying so, for up to YORL_APT_LOCK_WAIT seconds, rather than fail.
lock_wait=${YORL_APT_LOCK_WAIT:-600}
apt_get() {
    log=$(mktemp)
    waited=0
    while :; do
        status=0
        apt-get "$@" > "$log" 2>&1 || status=$?
        if [ "$status" -ne 0 ] && grep -qE 'Could not get lock|Unable to (acquire|lock)' "$log" &&
            [ "$waited" -lt "$lock_wait" ]; then
            [ "$waited" -eq 0 ] && echo "the package manager is busy (another install holds" \
                "its lock); waiting up to $lock_wait s for it" >&2
            sleep 10
            waited=$((waited + 10))
            continue
        fi
        cat "$log"
        rm -f "$log"
        [ "$status" -ne 0 ] && [ "$waited" -ge "$lock_wait" ] &&
            echo "gave up after waiting $waited s for the package manager's lock" >&2
        return "$status"
    done
}
if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    [ -n "$add_arch" ] && dpkg --add-architecture "$foreign_arch"
    apt_get update -q
    apt_get install -y -q --no-install-recommends $missing
else
    echo "missing packages; run:" >&2
    if [ -n "$add_arch" ]; then
        echo "  sudo sh -c '${add_arch}apt-get update && apt-get install -y$missing'" >&2
    else
        echo "  sudo apt-get install -y$missing" >&2
    fi
    exit 1
fi
