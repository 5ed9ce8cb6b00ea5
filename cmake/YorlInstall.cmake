# What cmake --install lays out under the prefix, in components the packages pick from:
#   plugin     the plug-in in a folder of its own and the hardware list file
#   tools      yorlctl, yorl-sim and their manual pages
#   docs       the README and the documents
#   hostfolder the plug-in and the list as the astronomy application's folder holds them
#              (Resources/Common/...), for the tarball that unpacks there; not part of a plain
#              install
install(TARGETS YORL
  LIBRARY DESTINATION "${YORL_INSTALL_PLUGINDIR}" COMPONENT plugin
  RUNTIME DESTINATION "${YORL_INSTALL_PLUGINDIR}" COMPONENT plugin
  ARCHIVE DESTINATION "${YORL_INSTALL_PLUGINDIR}" COMPONENT plugin EXCLUDE_FROM_ALL)
install(FILES "${YORL_LIST_FILE}" DESTINATION "${YORL_INSTALL_DATADIR}" COMPONENT plugin)

foreach(tool yorlctl yorl-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION "${YORL_INSTALL_BINDIR}" COMPONENT tools)
  endif()
endforeach()
# Each program's manual page is installed where it is made (YorlManPage.cmake).

# The documents keep the layout of the source tree, so that the README's links to docs/... and
# theirs to each other, and their pictures, work where they are installed.
install(FILES README.md CONTRIBUTING.md DESTINATION "${YORL_INSTALL_DOCDIR}" COMPONENT docs)
install(DIRECTORY docs/ DESTINATION "${YORL_INSTALL_DOCDIR}/docs" COMPONENT docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(YORL_HOST_COMMON "Resources/Common")
install(TARGETS YORL
  LIBRARY DESTINATION "${YORL_HOST_COMMON}/${YORL_HOST_PLUGIN_FOLDER}/DomePlugIns"
          COMPONENT hostfolder EXCLUDE_FROM_ALL
  RUNTIME DESTINATION "${YORL_HOST_COMMON}/${YORL_HOST_PLUGIN_FOLDER}/DomePlugIns"
          COMPONENT hostfolder EXCLUDE_FROM_ALL)
install(FILES "${YORL_LIST_FILE}" DESTINATION "${YORL_HOST_COMMON}/Miscellaneous Files"
        COMPONENT hostfolder EXCLUDE_FROM_ALL)
