# Cross build for Linux on arm64, 64-bit ARMv8 (Raspberry Pi 3 and later on a 64-bit system), with
# Debian's cross compiler and the target's multiarch packages (scripts/install-deps.sh arm64
# installs them); tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(YORL_DEB_ARCHITECTURE arm64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch puts the target's libraries in /usr/lib/aarch64-linux-gnu and its CMake packages below
# it, which the library architecture above points find_package and find_library at.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# The target's libc from multiarch is where qemu looks for it, so qemu needs no -L: passing one
# mixes two builds of glibc.
find_program(YORL_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${YORL_QEMU}")
