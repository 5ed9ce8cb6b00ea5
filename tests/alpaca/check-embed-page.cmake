# How the build puts the status page together from its parts: a page of parts comes out whole
# and in order, and each way of getting the parts wrong stops the build with a message that
# names it.
#   cmake -DEMBED=EmbedPage.cmake -DWORK=FOLDER -P check-embed-page.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")

# Writes the page TEMPLATE and a part NAME holding TEXT into a folder of their own.
function(write_page folder template name text)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/page.html" "${template}")
  file(WRITE "${folder}/${name}" "${text}")
endfunction()

# Runs the embedding; sets rc, said and made (the C++ source, or "" if none was written).
function(embed folder parts)
  file(REMOVE "${folder}/page.cpp")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${folder}/page.html -DPARTS=${parts}
            -DOUTPUT=${folder}/page.cpp -P ${EMBED}
    RESULT_VARIABLE code ERROR_VARIABLE error OUTPUT_QUIET)
  set(text "")
  if(EXISTS "${folder}/page.cpp")
    file(READ "${folder}/page.cpp" text)
  endif()
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  set(rc "${code}" PARENT_SCOPE)
  set(said "${error}" PARENT_SCOPE)
  set(made "${text}" PARENT_SCOPE)
endfunction()

# Parts placed in order, byte for byte; a part without a last newline still ends its line, so
# that a closing comment cannot swallow the line after it.
set(folder "${WORK}/whole")
write_page("${folder}"
  "<html>\n<style>\n<!-- part look.css -->\n</style>\n<script>\n<!-- part first.js -->\n<!-- part second.js -->\n</script>\n</html>\n"
  look.css "  p { color: red; }\n")
# Semicolons, brackets and backslashes are where CMake's own lists and escapes could bite.
file(WRITE "${folder}/first.js" "\"use strict\";\nconst a = [1, 2]; // the end")
file(WRITE "${folder}/second.js" "const b = \"\\\\n\" + a;\n")
embed("${folder}" "look.css,first.js,second.js")
set(page "<html>\n<style>\n  p { color: red; }\n</style>\n<script>\n\"use strict\";\nconst a = [1, 2]; // the end\nconst b = \"\\\\n\" + a;\n</script>\n</html>\n")
if(NOT rc EQUAL 0)
  string(APPEND failures "a whole page was refused: ${said}\n")
elseif(NOT made MATCHES "R\"yorlpage\\(")
  string(APPEND failures "no raw literal was written: ${made}\n")
else()
  string(REGEX REPLACE "^.*R\"yorlpage\\((.*)\\)yorlpage\";.*$" "\\1" served "${made}")
  if(NOT served STREQUAL page)
    string(APPEND failures "the page came out as\n${served}\nnot\n${page}\n")
  endif()
endif()

# Each fault: the page, the parts listed, the one part written and its text, and the words the
# build must stop with. (No semicolons here: they would split the table's cells.)
set(html "<script>\n<!-- part a.js -->\n</script>\n")
set(cases
  "a part that ends the literal" "${html}" "a.js" "a.js" "x = ')yorlpage\"'\n"
      "a.js holds the literal's end marker"
  "a page that ends the literal" "<p>)yorlpage\"</p>\n${html}" "a.js" "a.js" "x = 1\n"
      "page.html holds the literal's end marker"
  "a script part that closes its element" "${html}" "a.js" "a.js" "x = '</SCRIPT>'\n"
      "a.js holds </script"
  "a part that closes the style" "<style>\n<!-- part a.css -->\n</style>\n" "a.css" "a.css"
      "/* </style> */\n" "a.css holds </style"
  "a part placed but not listed" "${html}" "" "a.js" "x = 1\n"
      "places a.js, which the build does not list"
  "a part listed but not placed" "${html}" "a.js,b.js" "a.js" "x = 1\n"
      "lists b.js among the page's parts, but"
  "a part placed twice" "<script>\n<!-- part a.js -->\n<!-- part a.js -->\n</script>\n" "a.js"
      "a.js" "x = 1\n" "places a.js twice"
  "a part listed and placed that is not there" "${html}" "a.js" "b.js" "x = 1\n"
      "there is no"
  "a part line naming a path" "<script>\n<!-- part ../a.js -->\n</script>\n" "a.js" "a.js"
      "x = 1\n" "has a part line that is not"
  "a part line after other text" "<script>x<!-- part a.js -->\n</script>\n" "a.js" "a.js"
      "x = 1\n" "places a.js after other text on its line"
  "a part line before a good one, misspelt" "<!-- part  b.js -->\n${html}" "a.js" "a.js" "x = 1\n"
      "has a part line that is not")
set(n 0)
while(cases)
  list(POP_FRONT cases what template parts name text wanted)
  math(EXPR n "${n} + 1")
  set(folder "${WORK}/fault-${n}")
  write_page("${folder}" "${template}" "${name}" "${text}")
  embed("${folder}" "${parts}")
  string(FIND "${said}" "${wanted}" found)
  if(rc EQUAL 0)
    string(APPEND failures "${what}: the page was made\n")
  elseif(found EQUAL -1)
    string(APPEND failures "${what}: the build said '${said}', not '${wanted}'\n")
  elseif(NOT made STREQUAL "")
    string(APPEND failures "${what}: a page was written all the same\n")
  endif()
endwhile()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")
