# cmake -DBUILD_DIR=... -DPLUGIN_FOLDER=PlugIns64 -DWORK_DIR=... -P CheckHostFolderZip.cmake
#
# The zip a Windows user unpacks into the astronomy application's folder: cpack makes it from the
# build, and it must hold exactly the plug-in in its architecture's DomePlugIns folder and the
# hardware list file in Miscellaneous Files, the list naming libYORL with the Windows column set.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackHostFolderConfig.cmake"
                        -B "${WORK_DIR}/cpack" -D CPACK_OUTPUT_FILE_PREFIX=${WORK_DIR}/out
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${output}\n${errors}")
endif()
file(GLOB zips "${WORK_DIR}/out/*-theskyx-folder.zip")
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one host-folder zip, found: ${zips}\n${output}")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY "${WORK_DIR}/unpacked"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the zip ${zips} does not unpack")
endif()
file(GLOB_RECURSE files RELATIVE "${WORK_DIR}/unpacked" "${WORK_DIR}/unpacked/*")
list(SORT files)
set(expected "Resources/Common/Miscellaneous Files/domelist YORL.txt"
             "Resources/Common/${PLUGIN_FOLDER}/DomePlugIns/libYORL.dll")
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds [${files}]\nexpected [${expected}]")
endif()

file(READ "${WORK_DIR}/unpacked/Resources/Common/Miscellaneous Files/domelist YORL.txt" list_file)
# Version|Maker|Model|Comment|Reserved|PlugInFileName|Developer|Windows|Mac|Linux|
if(NOT list_file MATCHES "\n[0-9]+\\|Quorvel\\|YORL RoR controller\\|[^|]*\\|[^|]*\\|libYORL\\|[^|]*\\|1\\|")
  message(FATAL_ERROR "the list file does not name libYORL for Windows:\n${list_file}")
endif()
message("${zips}: ${files}")
