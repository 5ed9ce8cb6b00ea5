# Two packages from one build:
#   - a .deb (Linux) that installs what `cmake --install` does under /usr: yorlctl, yorl-sim, the
#     plug-in and the list file, the documents, and the hosts (the INDI driver and its XML),
#     from where `yorlctl install` puts the plug-in into a user's application folder;
#   - a .tar.gz that unpacks straight into the application's folder (Resources/Common/...), built
#     with its own configuration: cpack --config CPackHostFolderConfig.cmake
set(CPACK_PACKAGE_NAME "yorl")
set(CPACK_PACKAGE_VENDOR "Olvenar")
set(CPACK_PACKAGE_CONTACT "Olvenar")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "YORL roll-off roof plug-in for TheSkyX, with yorlctl and a roof simulator")
set(CPACK_PACKAGE_DESCRIPTION
    "libYORL is a dome-driver plug-in for TheSkyX that runs a roll-off roof through a YORL roof\n\
controller on a serial line. yorlctl loads the same plug-in from the command line to try it\n\
and wire up the controller, and puts it into a user's TheSkyX folder (yorlctl install);\n\
yorl-sim simulates the controller on a pseudo-terminal.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

# The Debian name of the target architecture: the toolchain file sets it for a cross build.
if(NOT YORL_DEB_ARCHITECTURE)
  find_program(YORL_DPKG dpkg)
  if(YORL_DPKG AND NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND ${YORL_DPKG} --print-architecture
                    OUTPUT_VARIABLE YORL_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()

set(CPACK_GENERATOR "TGZ")
# Windows users unpack zips.
set(YORL_HOST_FOLDER_GENERATOR "TGZ")
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(YORL_HOST_FOLDER_GENERATOR "ZIP")
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND YORL_DEB_ARCHITECTURE)
  set(CPACK_GENERATOR "DEB")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
if(WIN32)
  # Windows has no /usr: the zip holds lib/yorl, share/yorl and share/doc/yorl at its top folder.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
# Every component a plain install lays out goes into the .deb, so that a host added later (with
# a component of its own, or none) is packaged without a change here; only the application-folder
# layout stays out.
get_cmake_property(YORL_INSTALL_COMPONENTS COMPONENTS)
list(REMOVE_ITEM YORL_INSTALL_COMPONENTS hostfolder)
set(CPACK_COMPONENTS_ALL ${YORL_INSTALL_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${YORL_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
# The plug-in asks the system no more than libc 2.17 (2.4 on armhf), libstdc++ with the C++11
# ABI (GCC 5, GLIBCXX_3.4.21) and libgcc_s; so do the tools. dpkg-shlibdeps reads the exact
# versions off the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_FILE_NAME
    "yorl-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${YORL_ARCHITECTURE}")
include(CPack)

# The tarball (a zip on Windows) for the application's folder: only the hostfolder component, at
# the archive's top.
set(YORL_HOST_FOLDER_PACKAGE
    "yorl-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${YORL_ARCHITECTURE}-theskyx-folder")
configure_file("${PROJECT_SOURCE_DIR}/cmake/CPackHostFolderConfig.cmake.in"
               "${CMAKE_BINARY_DIR}/CPackHostFolderConfig.cmake" @ONLY)

# Windows: an installer besides the zips, made with NSIS (makensis) with every build, so that
# make package and the tests have it; yorlctl places the plug-in in the application's folder from
# inside it.
if(WIN32 AND TARGET yorlctl)
  find_program(YORL_MAKENSIS makensis)
  set(yorl_installer_programs yorlctl.exe)
  set(yorl_installer_targets yorlctl YORL)
  if(TARGET yorl-alpaca)
    list(APPEND yorl_installer_programs yorl-alpaca.exe)
    list(APPEND yorl_installer_targets yorl-alpaca)
  endif()
  set(YORL_WINDOWS_INSTALLER
      "${CMAKE_BINARY_DIR}/packages/yorl-${PROJECT_VERSION}-Windows-${YORL_ARCHITECTURE}-setup.exe")
  set(YORL_WINDOWS_INSTALLER_STAGE "${CMAKE_BINARY_DIR}/installer/stage")
  if(YORL_MAKENSIS)
    file(GLOB yorl_installer_documents CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
    set(yorl_installer_inputs)
    foreach(target IN LISTS yorl_installer_targets)
      list(APPEND yorl_installer_inputs $<TARGET_FILE:${target}>)
    endforeach()
    add_custom_command(OUTPUT ${YORL_WINDOWS_INSTALLER}
      COMMAND ${CMAKE_COMMAND} -DMAKENSIS=${YORL_MAKENSIS} -DSTRIP=${CMAKE_STRIP}
              -DARCH=${YORL_WINDOWS_ARCHITECTURE} -DVERSION=${PROJECT_VERSION}
              -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBIN_DIR=${CMAKE_BINARY_DIR}/bin
              -DSTAGE_DIR=${YORL_WINDOWS_INSTALLER_STAGE}
              -DOUTFILE=${YORL_WINDOWS_INSTALLER} "-DPROGRAMS=${yorl_installer_programs}"
              -P ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsInstaller.cmake
      DEPENDS ${yorl_installer_targets} ${yorl_installer_inputs} ${yorl_installer_documents}
              "${YORL_LIST_FILE}" ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md
              ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsInstaller.cmake
              ${PROJECT_SOURCE_DIR}/cmake/WindowsInstaller.nsi
      COMMENT "Making the Windows installer with NSIS"
      VERBATIM)
    add_custom_target(yorl_installer ALL DEPENDS ${YORL_WINDOWS_INSTALLER})
  else()
    message(STATUS "The Windows installer is not made: NSIS's makensis was not found "
                   "(scripts/install-deps.sh windows-${YORL_WINDOWS_ARCHITECTURE} installs it)")
  endif()
endif()
