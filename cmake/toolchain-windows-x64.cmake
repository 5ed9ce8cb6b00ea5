# Cross build of the plug-in for Windows on x64 with Debian's MinGW-w64 compiler (its posix
# flavour; scripts/install-deps.sh windows-x64 installs it). The interfaces are shaped to the
# Microsoft C++ ABI, in which the Windows host calls the driver; the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(YORL_WINDOWS_ARCHITECTURE x64)
set(YORL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${YORL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${YORL_MINGW_TRIPLE}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${YORL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
