# cmake -DOBJDUMP=... -DPLUGIN=.../libYORL.dll -P CheckDllBoundary.cmake
# cmake -DOBJDUMP=... -DPLUGIN=.../yorlctl.exe -DEXPORTS=none -DSYSTEM_DLLS="kernel32.dll;..." -P ...
#
# What the Windows host meets of libYORL.dll before it calls anything: the DLL imports only
# Windows' own libraries (the compiler's runtime is linked in, so no libstdc++, libgcc or
# winpthread DLL has to lie beside it), and exports exactly the two entry points, under their
# plain names, undecorated by a calling convention's @N or a leading underscore. A program that
# hosts the DLL is held to the same: Windows' own libraries alone (SYSTEM_DLLS names those it
# may use), and no exports at all (EXPORTS=none), so that each side keeps its own runtime and
# nothing of one runtime is met by the other.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED EXPORTS)
  set(EXPORTS "sbPlugInFactory2;sbPlugInName2")
elseif(EXPORTS STREQUAL "none")
  set(EXPORTS "")
endif()
execute_process(COMMAND "${OBJDUMP}" -p "${PLUGIN}"
                OUTPUT_VARIABLE headers ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PLUGIN} failed (${result}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${headers}")

# The system's own libraries that a MinGW-w64 DLL may name: the kernel and the C runtime that
# ships with every Windows.
if(DEFINED SYSTEM_DLLS)
  string(TOLOWER "${SYSTEM_DLLS}" system_dlls)
else()
  set(system_dlls kernel32.dll msvcrt.dll)
endif()
set(imports "")
set(exports "")
set(in_exports FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll)
    list(APPEND imports "${dll}")
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND exports "${name}")
  elseif(in_exports AND line STREQUAL "")
    set(in_exports FALSE)
  endif()
endforeach()

set(faults "")
if(imports STREQUAL "")
  list(APPEND faults "no import table found")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    list(APPEND faults "imports ${dll}, which is not a library of Windows itself")
  endif()
endforeach()
list(SORT exports)
if(NOT exports STREQUAL EXPORTS)
  list(APPEND faults "exports [${exports}], not exactly [${EXPORTS}]")
endif()

message("imports: ${imports}")
message("exports: ${exports}")
if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  get_filename_component(file_name "${PLUGIN}" NAME)
  message(FATAL_ERROR "${file_name}:\n  ${faults}")
endif()
