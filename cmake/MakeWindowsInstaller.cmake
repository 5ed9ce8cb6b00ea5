# cmake -DMAKENSIS=... -DSTRIP=... -DARCH=x64|x86 -DVERSION=... -DSOURCE_DIR=... -DBIN_DIR=...
#       -DSTAGE_DIR=... -DOUTFILE=... "-DPROGRAMS=yorlctl.exe;yorl-alpaca.exe"
#       -P MakeWindowsInstaller.cmake
#
# Stages what the Windows installer holds (the programs and the plug-in stripped as the packages
# strip them, the hardware list file, the documents), writes the list of those files that the
# installer puts in place and its uninstaller takes out again, one by one, and runs makensis on
# WindowsInstaller.nsi.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}/docs")

set(install_lines "!macro YORL_INSTALL_FILES\n  SetOutPath \"$INSTDIR\"\n")
set(remove_lines "!macro YORL_REMOVE_FILES\n")

foreach(binary IN LISTS PROGRAMS ITEMS libYORL.dll)
  if(NOT EXISTS "${BIN_DIR}/${binary}")
    message(FATAL_ERROR "${BIN_DIR}/${binary} is not built")
  endif()
  execute_process(COMMAND "${STRIP}" -o "${STAGE_DIR}/${binary}" "${BIN_DIR}/${binary}"
                  RESULT_VARIABLE stripped ERROR_VARIABLE errors)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${STRIP} ${binary} failed: ${errors}")
  endif()
  string(APPEND install_lines "  File \"${STAGE_DIR}/${binary}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\${binary}\"\n")
endforeach()

set(top_files "${BIN_DIR}/domelist YORL.txt" "${SOURCE_DIR}/README.md"
              "${SOURCE_DIR}/CONTRIBUTING.md")
foreach(path IN LISTS top_files)
  get_filename_component(name "${path}" NAME)
  file(COPY "${path}" DESTINATION "${STAGE_DIR}")
  string(APPEND install_lines "  File \"${STAGE_DIR}/${name}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\${name}\"\n")
endforeach()

# The README's links to docs\... work where the documents are installed.
file(GLOB documents "${SOURCE_DIR}/docs/*.md")
list(SORT documents)
string(APPEND install_lines "  SetOutPath \"$INSTDIR\\docs\"\n")
foreach(path IN LISTS documents)
  get_filename_component(name "${path}" NAME)
  file(COPY "${path}" DESTINATION "${STAGE_DIR}/docs")
  string(APPEND install_lines "  File \"${STAGE_DIR}/docs/${name}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\docs\\${name}\"\n")
endforeach()
string(APPEND install_lines "  SetOutPath \"$INSTDIR\"\n!macroend\n")
string(APPEND remove_lines "!macroend\n")
set(files_list "${STAGE_DIR}/../installer-files.nsh")
file(WRITE "${files_list}" "${install_lines}${remove_lines}")

get_filename_component(out_dir "${OUTFILE}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD "-DARCH=${ARCH}" "-DVERSION=${VERSION}" "-DFILES=${files_list}"
          "-DOUTFILE=${OUTFILE}" "${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.nsi"
  RESULT_VARIABLE made OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "makensis failed (${made}):\n${output}")
endif()
message(STATUS "Windows installer: ${OUTFILE}")
