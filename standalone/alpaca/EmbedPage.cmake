# Writes OUTPUT, a C++ source that holds the status page as the text kStatusPage. The page is
# TEMPLATE with each line "<!-- part NAME -->" replaced by the file NAME beside it, byte for
# byte; PARTS names those files, separated by commas, as the build's dependencies list them, and
# the page must place each of them once and no other.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" listed "${PARTS}")
get_filename_component(folder "${TEMPLATE}" DIRECTORY)

# The page is one raw string literal: no piece of it may end the literal early.
function(refuse_end_marker file text)
  string(FIND "${text}" ")yorlpage\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the literal's end marker")
  endif()
endfunction()

# A part line written otherwise would be served as a comment, its part missing from the page.
function(refuse_unread_part_line text)
  string(FIND "${text}" "<!-- part" unread)
  if(NOT unread EQUAL -1)
    message(FATAL_ERROR "${TEMPLATE} has a part line that is not \"<!-- part NAME -->\" on a "
                        "line of its own, NAME of letters, digits, '.', '_' and '-'")
  endif()
endfunction()

file(READ "${TEMPLATE}" rest)
refuse_end_marker("${TEMPLATE}" "${rest}")
set(page "")
set(placed "")
while(TRUE)
  string(REGEX MATCH "<!-- part ([A-Za-z0-9._-]+) -->\r?\n" line "${rest}")
  if(line STREQUAL "")
    break()
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(FIND "${rest}" "${line}" at)
  string(SUBSTRING "${rest}" 0 ${at} before)
  string(LENGTH "${line}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${rest}" ${after} -1 rest)
  refuse_unread_part_line("${before}")
  if(NOT before STREQUAL "" AND NOT before MATCHES "\n$")
    message(FATAL_ERROR "${TEMPLATE} places ${name} after other text on its line")
  endif()
  string(APPEND page "${before}")

  if(NOT name IN_LIST listed)
    message(FATAL_ERROR "${TEMPLATE} places ${name}, which the build does not list among the "
                        "page's parts")
  endif()
  if(name IN_LIST placed)
    message(FATAL_ERROR "${TEMPLATE} places ${name} twice")
  endif()
  list(APPEND placed "${name}")
  set(file "${folder}/${name}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${TEMPLATE} places ${name}, but there is no ${file}")
  endif()
  file(READ "${file}" part)
  refuse_end_marker("${file}" "${part}")
  # A part sits inside the page's style or script element: a closing tag in it would end that
  # element early and show the rest as text.
  string(TOLOWER "${part}" lower)
  foreach(tag "</script" "</style")
    string(FIND "${lower}" "${tag}" closing)
    if(NOT closing EQUAL -1)
      message(FATAL_ERROR "${file} holds ${tag}, which would end its element in the page")
    endif()
  endforeach()
  string(APPEND page "${part}")
  # The next line of the page starts a line of its own, never the end of a comment.
  if(NOT part MATCHES "\n$")
    string(APPEND page "\n")
  endif()
endwhile()
refuse_unread_part_line("${rest}")
string(APPEND page "${rest}")
foreach(name IN LISTS listed)
  if(NOT name IN_LIST placed)
    message(FATAL_ERROR "The build lists ${name} among the page's parts, but ${TEMPLATE} does not "
                        "place it")
  endif()
endforeach()

file(WRITE "${OUTPUT}.new"
  "// Made by the build from the status page's parts.\n#include \"StatusPage.h\"\n\n"
  "namespace yorl {\n\nconst char kStatusPage[] = R\"yorlpage(${page})yorlpage\";\n\n}  // namespace yorl\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
