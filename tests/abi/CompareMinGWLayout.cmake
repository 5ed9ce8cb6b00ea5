# cmake -DCLANG=... -DMSVC_TARGET=x86_64-pc-windows-msvc -DMINGW_CXX=... -DHOST_DIR=...
#       -DPROBE=.../MsvcVtableProbe.cpp -DWORK_DIR=... [-DSHAPED=ON|OFF] [-DEXPECT=match|mismatch] -P
#
# Holds what a MinGW-w64 build lays out against what the Windows host expects, slot by slot and
# this-adjustment by this-adjustment. clang lays the host's interfaces out for the Microsoft C++
# ABI and dumps every virtual-function table with the offset of the part that holds it. For every
# function of every such table this script writes a pointer to member of the class the table
# belongs to; MinGW compiles them to data, where the Itanium ABI spells a virtual function's
# pointer as one plus its byte offset in the table, beside the this-adjustment to the part that
# holds the table. Both must equal the Microsoft ones. The destructor's slot is the deleting
# destructor of the shaped declarations.
#
# SHAPED=OFF compiles the unshaped declarations (the destructor slots left out, since they have no
# name to point at there); EXPECT=mismatch then passes only when the comparison finds them off.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SHAPED)
  set(SHAPED ON)
endif()
if(NOT DEFINED EXPECT)
  set(EXPECT match)
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")

# --- The Microsoft layout: tables and the offsets of the parts that hold them -----------------
execute_process(
  COMMAND "${CLANG}" --target=${MSVC_TARGET} -std=c++17 -I "${HOST_DIR}"
          -Xclang -fdump-vtable-layouts -Xclang -fdump-record-layouts -S -emit-llvm
          -o "${WORK_DIR}/msvc.ll" "${PROBE}"
  OUTPUT_FILE "${WORK_DIR}/msvc-layout.txt"
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CLANG} --target=${MSVC_TARGET} failed (${result}):\n${errors}")
endif()
file(STRINGS "${WORK_DIR}/msvc-layout.txt" lines)

set(tables "")          # table keys, in dump order: "Part.Class"
set(record "")
set(table "")
foreach(line IN LISTS lines)
  if(line MATCHES "^VFTable for '([A-Za-z0-9_]+)' in '([A-Za-z0-9_]+)' \\([0-9]+ entr")
    set(table "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  elseif(line MATCHES "^VFTable for '([A-Za-z0-9_]+)' \\([0-9]+ entr")
    set(table "${CMAKE_MATCH_1}.${CMAKE_MATCH_1}")
  elseif(line STREQUAL "")
    set(table "")
  elseif(table AND line MATCHES "^ +([0-9]+) \\| (.*)$")
    set(index ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    if(index EQUAL 0)
      continue()  # the RTTI entry sits before the first slot
    endif()
    string(REGEX REPLACE "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$" "\\2" owner "${table}")
    if(owner MATCHES "^Probe")
      continue()  # the probe's own classes only make clang emit the tables
    endif()
    if(NOT text MATCHES "([A-Za-z0-9_~]+)\\(")
      message(FATAL_ERROR "cannot read the slot '${text}' of ${table}")
    endif()
    set(function "${CMAKE_MATCH_1}")
    math(EXPR slot "${index} - 1")
    if(NOT table IN_LIST tables)
      list(APPEND tables "${table}")
    endif()
    list(APPEND "slots_${table}" "${slot}:${function}")
  endif()
  # Record layouts: "  0 | class DomeDriverInterface", then its direct bases one level in.
  if(line MATCHES "^ +0 \\| (class|struct) ([A-Za-z0-9_]+)$")
    set(record "${CMAKE_MATCH_2}")
    set("offset_${record}.${record}" 0)
  elseif(record AND line MATCHES "^ +([0-9]+) \\|   (class|struct) ([A-Za-z0-9_]+) \\((primary )?base\\)$")
    set("offset_${CMAKE_MATCH_3}.${record}" ${CMAKE_MATCH_1})
  elseif(line MATCHES "^ +\\| \\[sizeof=")
    set(record "")
  endif()
endforeach()
list(LENGTH tables table_count)
if(table_count EQUAL 0)
  message(FATAL_ERROR "no virtual-function tables in clang's dump")
endif()

# --- The MinGW layout: one pointer to member per Microsoft slot --------------------------------
set(probe "// Written by CompareMinGWLayout.cmake: one pointer to member per slot.\n")
string(APPEND probe "#include \"X2Host.h\"\n\n")
string(APPEND probe "template <class Whole, class Member>\nstruct InWhole;\n")
string(APPEND probe "template <class Whole, class Part, class Function>\n")
string(APPEND probe "struct InWhole<Whole, Function Part::*> {\n    using type = Function Whole::*;\n};\n\n")
string(APPEND probe "extern \"C\" {\n")
set(probed "")
set(count 0)
foreach(table IN LISTS tables)
  string(REGEX REPLACE "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$" "\\1" part "${table}")
  string(REGEX REPLACE "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$" "\\2" owner "${table}")
  foreach(entry IN LISTS "slots_${table}")
    string(REGEX REPLACE "^([0-9]+):(.*)$" "\\2" function "${entry}")
    # A function is reached as a caller holding the whole class reaches it; the destructor, which
    # every part's table holds, through the part.
    set(member "${owner}::${function}")
    if(function MATCHES "^~")
      if(NOT SHAPED)
        continue()
      endif()
      set(member "${part}::deletingDestructor")
    endif()
    string(APPEND probe
      "extern constexpr InWhole<${owner}, decltype(&${member})>::type yorl_slot_${count} = "
      "&${member};\n")
    list(APPEND probed "${table}|${entry}")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
string(APPEND probe "}\n")
file(WRITE "${WORK_DIR}/mingw-slot-probe.cpp" "${probe}")

set(defines "")
if(SHAPED)
  set(defines -DYORL_MSVC_SHAPED)
endif()
execute_process(
  COMMAND "${MINGW_CXX}" -std=c++17 ${defines} -I "${HOST_DIR}" -S
          -o "${WORK_DIR}/mingw-slot-probe.s" "${WORK_DIR}/mingw-slot-probe.cpp"
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${MINGW_CXX} failed (${result}):\n${errors}")
endif()
file(STRINGS "${WORK_DIR}/mingw-slot-probe.s" assembly)

# Each constant is two words: the function's byte offset in the table plus one, and the
# this-adjustment; i686 writes them as .long, x86_64 as .quad.
set(label "")
set(words "")
set(pointer_size "")
foreach(line IN LISTS assembly)
  if(line MATCHES "^_?yorl_slot_([0-9]+):$")
    set(label ${CMAKE_MATCH_1})
    set(words "")
  elseif(NOT label STREQUAL "" AND line MATCHES "^[ \t]+\\.(quad|long)[ \t]+(-?[0-9]+)$")
    if(CMAKE_MATCH_1 STREQUAL "quad")
      set(pointer_size 8)
    else()
      set(pointer_size 4)
    endif()
    list(APPEND words ${CMAKE_MATCH_2})
  elseif(NOT label STREQUAL "" AND line MATCHES "^[ \t]+\\.(quad|long)[ \t]+(.+)$")
    set("mingw_${label}" "not a virtual slot: ${CMAKE_MATCH_2}")
    set(label "")
  endif()
  list(LENGTH words word_count)
  if(NOT label STREQUAL "" AND word_count EQUAL 2)
    list(GET words 0 offset_plus_one)
    list(GET words 1 adjustment)
    set("mingw_${label}" "${offset_plus_one}:${adjustment}")
    set(label "")
  endif()
endforeach()
if(NOT pointer_size)
  message(FATAL_ERROR "no slot constants in MinGW's assembly ${WORK_DIR}/mingw-slot-probe.s")
endif()

# --- Slot by slot -------------------------------------------------------------------------------
set(mismatches 0)
set(compared 0)
set(index 0)
foreach(item IN LISTS probed)
  string(REGEX MATCH "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)\\|([0-9]+):(.*)$" _ "${item}")
  set(part "${CMAKE_MATCH_1}")
  set(owner "${CMAKE_MATCH_2}")
  set(slot "${CMAKE_MATCH_3}")
  set(function "${CMAKE_MATCH_4}")
  set(where "${owner}::${function} (table of ${part} in ${owner})")
  if(NOT DEFINED "offset_${part}.${owner}")
    message(FATAL_ERROR "clang's dump gives no offset of ${part} in ${owner}")
  endif()
  set(msvc_adjustment "${offset_${part}.${owner}}")
  set(found "${mingw_${index}}")
  if(NOT found MATCHES "^([0-9]+):(-?[0-9]+)$")
    message("MISMATCH ${where}: ${found}")
    math(EXPR mismatches "${mismatches} + 1")
  else()
    set(offset_plus_one ${CMAKE_MATCH_1})
    set(mingw_adjustment ${CMAKE_MATCH_2})
    math(EXPR mingw_slot "(${offset_plus_one} - 1) / ${pointer_size}")
    math(EXPR remainder "(${offset_plus_one} - 1) % ${pointer_size}")
    if(NOT remainder EQUAL 0)
      message("MISMATCH ${where}: MinGW makes it no virtual slot (${offset_plus_one})")
      math(EXPR mismatches "${mismatches} + 1")
    elseif(NOT mingw_slot EQUAL slot OR NOT mingw_adjustment EQUAL msvc_adjustment)
      message("MISMATCH ${where}: Microsoft slot ${slot} at part offset ${msvc_adjustment}, "
              "MinGW slot ${mingw_slot} at part offset ${mingw_adjustment}")
      math(EXPR mismatches "${mismatches} + 1")
    endif()
  endif()
  math(EXPR compared "${compared} + 1")
  math(EXPR index "${index} + 1")
endforeach()

message("${MSVC_TARGET}: ${compared} slots of ${table_count} tables compared, "
        "${mismatches} differ")
if(EXPECT STREQUAL "mismatch")
  if(mismatches EQUAL 0)
    message(FATAL_ERROR "the unshaped declarations were expected to differ, and none did")
  endif()
elseif(NOT mismatches EQUAL 0)
  message(FATAL_ERROR "${mismatches} slots differ between MinGW's and the Microsoft layout")
endif()
