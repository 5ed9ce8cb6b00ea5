# Cross build for Linux on armhf, 32-bit ARMv7 (Raspberry Pi 2 and later), with Debian's cross
# compiler and the target's multiarch packages (scripts/install-deps.sh armhf installs them);
# tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(YORL_DEB_ARCHITECTURE armhf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# 64-bit file offsets and inode numbers: without them readdir fails with EOVERFLOW on a file
# system whose directory cookies or inode numbers need more than 32 bits (large disks, NFS, and
# every folder under qemu-user on a 64-bit machine).
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# Multiarch puts the target's libraries in /usr/lib/arm-linux-gnueabihf and its CMake packages
# below it, which the library architecture above points find_package and find_library at.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")

# The target's libc from multiarch is where qemu looks for it, so qemu needs no -L: passing one
# mixes two builds of glibc.
find_program(YORL_QEMU qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${YORL_QEMU}")
