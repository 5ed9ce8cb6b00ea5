# The manual pages, made by help2man from each program's own --help and --version, so that a page
# and the program's help can never say different things.
include_guard(GLOBAL)
find_program(YORL_HELP2MAN help2man)

# yorl_runnable_program(OUT TARGET): how this machine runs TARGET at build time, or "" when it
# cannot. A cross-built program runs under the emulator, through a script of the same name (which
# help2man takes the program's name from).
function(yorl_runnable_program out target)
  set(${out} "" PARENT_SCOPE)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/emulated/${name})
    # A program asked for twice (its page and another rule) gets its script written once: two
    # rules for one generated file are an error.
    get_property(written GLOBAL PROPERTY YORL_EMULATED_${target})
    if(NOT written)
      file(GENERATE OUTPUT ${script}
        CONTENT "#!/bin/sh\nexec \"${emulator}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
      set_property(GLOBAL PROPERTY YORL_EMULATED_${target} TRUE)
    endif()
    set(${out} ${script} PARENT_SCOPE)
  endif()
endfunction()

# yorl_man_page(TARGET NAME "what it does" COMPONENT COMPONENT [INCLUDE FILE] [OUTPUT VAR]):
# TARGET(1), built with everything and installed in man1 with COMPONENT; INCLUDE is a help2man
# include file of sections the help does not hold. VAR is set to the page's path, or to "" where
# help2man is missing or the program cannot run here. Every page made is listed in the global
# property YORL_MAN_PAGES as PROGRAM=PAGE, for the tests that read them.
function(yorl_man_page target)
  cmake_parse_arguments(PARSE_ARGV 1 page "" "NAME;COMPONENT;INCLUDE;OUTPUT" "")
  if(page_OUTPUT)
    set(${page_OUTPUT} "" PARENT_SCOPE)
  endif()
  yorl_runnable_program(program ${target})
  if(NOT YORL_HELP2MAN OR NOT program)
    return()
  endif()
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  set(include_option "")
  if(page_INCLUDE)
    set(include_option --include=${page_INCLUDE})
  endif()
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${YORL_HELP2MAN} --no-info --section=1 "--name=${page_NAME}" ${include_option}
            --output=${man_page} ${program}
    DEPENDS ${target} ${page_INCLUDE}
    COMMENT "Generating the manual page ${target}(1)"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${target}" id)
  add_custom_target(${id}_man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION "${YORL_INSTALL_MANDIR}/man1" COMPONENT ${page_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY YORL_MAN_PAGES "${target}=${man_page}")
  if(page_OUTPUT)
    set(${page_OUTPUT} ${man_page} PARENT_SCOPE)
  endif()
endfunction()
