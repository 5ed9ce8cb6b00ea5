# Where an installed tree keeps each part, relative to the install prefix, and the hardware list
# file that tells the astronomy application of the plug-in.
include(GNUInstallDirs)

set(YORL_INSTALL_BINDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING "yorlctl and yorl-sim")
set(YORL_INSTALL_PLUGINDIR "lib/yorl" CACHE STRING "The plug-in, in a folder of its own")
set(YORL_INSTALL_DATADIR "${CMAKE_INSTALL_DATAROOTDIR}/yorl" CACHE STRING
    "The hardware list file")
set(YORL_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/yorl" CACHE STRING "The documents")
set(YORL_INSTALL_MANDIR "${CMAKE_INSTALL_MANDIR}" CACHE STRING "Manual pages")

# yorlctl looks for its companions relative to its own folder, so the tree can be moved whole.
function(yorl_relative_to_bindir out dir)
  file(RELATIVE_PATH relative "/prefix/${YORL_INSTALL_BINDIR}" "/prefix/${dir}")
  if(relative STREQUAL "")
    set(relative ".")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()
yorl_relative_to_bindir(YORL_RELATIVE_PLUGINDIR "${YORL_INSTALL_PLUGINDIR}")
yorl_relative_to_bindir(YORL_RELATIVE_DATADIR "${YORL_INSTALL_DATADIR}")

# The plug-in's folder under Resources/Common in the application's folder, for the architecture
# this build targets; builds of the application that keep one folder per architecture look there.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(YORL_HOST_PLUGIN_FOLDER "PlugIns64")
  set(YORL_ARCHITECTURE "x86_64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(YORL_HOST_PLUGIN_FOLDER "PlugInsARM64")
  set(YORL_ARCHITECTURE "aarch64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*|armhf)$")
  set(YORL_HOST_PLUGIN_FOLDER "PlugInsARM32")
  set(YORL_ARCHITECTURE "armhf")
else()
  set(YORL_HOST_PLUGIN_FOLDER "PlugIns")
  set(YORL_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
endif()

# The hardware list names the plug-in's file without its extension, the same on every system.
function(yorl_generate_list_file plugin_target)
  get_target_property(prefix ${plugin_target} PREFIX)
  get_target_property(name ${plugin_target} OUTPUT_NAME)
  if(NOT name)
    set(name ${plugin_target})
  endif()
  set(YORL_PLUGIN_BASE_NAME "${prefix}${name}")
  set(YORL_LIST_VERSION 2)
  set(YORL_LIST_MAKER "Quorvel")
  set(YORL_LIST_MODEL "YORL RoR controller")
  set(YORL_LIST_COMMENT "Roll-off roof")
  set(YORL_LIST_DEVELOPER "Olvenar")
  set(YORL_LIST_WINDOWS 1)
  set(YORL_LIST_MAC 1)
  set(YORL_LIST_LINUX 1)
  set(YORL_LIST_FILE_NAME "domelist YORL.txt" PARENT_SCOPE)
  set(YORL_LIST_FILE "${CMAKE_BINARY_DIR}/bin/domelist YORL.txt" PARENT_SCOPE)
  # Windows keeps its text files with CR LF line ends.
  set(newline_style UNIX)
  if(WIN32)
    set(newline_style DOS)
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/cmake/domelist.txt.in"
                 "${CMAKE_BINARY_DIR}/bin/domelist YORL.txt" @ONLY NEWLINE_STYLE ${newline_style})
endfunction()
