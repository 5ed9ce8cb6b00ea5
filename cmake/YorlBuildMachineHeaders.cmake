# Header-only libraries for a cross build whose compiler brings its own C and C++ headers
# (MinGW-w64), taken from the build machine's Debian packages. A header-only library compiles the
# same for any target, but its packages install it beside the build machine's C library in
# /usr/include, which must never come before the target's own headers: each library is therefore
# seen through a folder of its own in the build tree that links to its headers alone.
#
#   yorl_build_machine_headers(TARGET CLI11::CLI11 HEADERS CLI)
#
# makes the imported target TARGET whose include folder holds a link to each of HEADERS (a file
# or a folder under /usr/include), or does nothing when one of them is missing.
function(yorl_build_machine_headers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET" "HEADERS")
  if(TARGET ${arg_TARGET})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${arg_TARGET}" folder_name)
  set(folder "${CMAKE_BINARY_DIR}/build-machine-headers/${folder_name}")
  foreach(header IN LISTS arg_HEADERS)
    if(NOT EXISTS "/usr/include/${header}")
      message(STATUS "${arg_TARGET}: /usr/include/${header} is not installed")
      return()
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${folder}")
  foreach(header IN LISTS arg_HEADERS)
    file(CREATE_LINK "/usr/include/${header}" "${folder}/${header}" SYMBOLIC)
  endforeach()
  add_library(${arg_TARGET} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${arg_TARGET} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${folder}")
endfunction()
