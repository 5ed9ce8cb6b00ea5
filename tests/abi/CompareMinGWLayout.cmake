# cmake -DCLANG=... -DMSVC_TARGET=x86_64-pc-windows-msvc -DMINGW_CXX=... -DHOST_DIR=...
#       -DPROBE=.../MsvcVtableProbe.cpp -DWORK_DIR=... [-DSHAPED=ON|OFF] [-DEXPECT=match|mismatch]
#       [-DDRIVER_INCLUDE_DIRS=host:plugin:controller] -P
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
  elseif(record AND line MATCHES "^ +([0-9]+) \\|  +(class|struct) ([A-Za-z0-9_]+) \\((primary )?base\\)$")
    # Every base at any depth: no interface is a base twice, so each name has one offset.
    if(NOT DEFINED "offset_${CMAKE_MATCH_3}.${record}")
      set("offset_${CMAKE_MATCH_3}.${record}" ${CMAKE_MATCH_1})
    endif()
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

# --- The driver's own tables ----------------------------------------------------------------
# The host reaches the driver through each part of it: X2Dome's table at each part's offset must
# hold, slot by slot, the function of the Microsoft table of that part, through a thunk that
# adjusts this by exactly the part's offset. MinGW dumps X2Dome's tables; clang's dump gives the
# parts' offsets in a class of the driver's bases (ProbeDriver).
if(DRIVER_INCLUDE_DIRS AND SHAPED)
  set(include_flags "")
  string(REPLACE ":" ";" DRIVER_INCLUDE_DIRS "${DRIVER_INCLUDE_DIRS}")
  foreach(dir IN LISTS DRIVER_INCLUDE_DIRS)
    list(APPEND include_flags -I "${dir}")
  endforeach()
  file(WRITE "${WORK_DIR}/mingw-driver-probe.cpp" "#include \"X2Dome.h\"\n")
  execute_process(
    COMMAND "${MINGW_CXX}" -std=c++17 -DYORL_MSVC_SHAPED ${include_flags} -fsyntax-only
            "-fdump-lang-class=${WORK_DIR}/mingw-driver.class" "${WORK_DIR}/mingw-driver-probe.cpp"
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${MINGW_CXX} failed on X2Dome.h (${result}):\n${errors}")
  endif()
  file(STRINGS "${WORK_DIR}/mingw-driver.class" class_lines)
  set(in_driver FALSE)
  set(part_offset "")
  set(driver_parts "")
  set(expect_offset TRUE)
  foreach(line IN LISTS class_lines)
    if(line STREQUAL "Vtable for X2Dome")
      set(in_driver TRUE)
      set(expect_offset TRUE)
    elseif(in_driver AND line STREQUAL "")
      break()
    elseif(in_driver AND line MATCHES "^[0-9]+ +\\(int \\(\\*\\)\\(\\.\\.\\.\\)\\)(.*)$")
      set(value "${CMAKE_MATCH_1}")
      if(value MATCHES "^-?[0-9]+$")
        # The offset to the top of the object opens the table of the part at that offset.
        math(EXPR part_offset "0 - (${value})")
        list(APPEND driver_parts ${part_offset})
        set("driver_${part_offset}" "")
      elseif(value MATCHES "_ZTI")
        continue()
      elseif(value MATCHES "^X2Dome::_ZThn([0-9]+)_NK?([0-9]+)(.*)$")
        # A thunk: _ZThn<adjustment>_N[K]<length><class><length><function>E...
        set(adjustment ${CMAKE_MATCH_1})
        set(rest "${CMAKE_MATCH_3}")
        string(SUBSTRING "${rest}" ${CMAKE_MATCH_2} -1 rest)
        string(REGEX MATCH "^([0-9]+)" name_length "${rest}")
        string(LENGTH "${name_length}" digits)
        string(SUBSTRING "${rest}" ${digits} ${name_length} function)
        list(APPEND "driver_${part_offset}" "X2Dome|${function}|${adjustment}")
      elseif(value MATCHES "^([A-Za-z0-9_]+)::([A-Za-z0-9_]+)$")
        list(APPEND "driver_${part_offset}" "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|0")
      else()
        list(APPEND "driver_${part_offset}" "?|${value}|0")
      endif()
    endif()
  endforeach()
  if(driver_parts STREQUAL "")
    message(FATAL_ERROR "no tables of X2Dome in MinGW's dump")
  endif()

  set(driver_compared 0)
  set(driver_mismatches 0)
  foreach(table IN LISTS tables)
    string(REGEX REPLACE "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$" "\\1" part "${table}")
    string(REGEX REPLACE "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$" "\\2" owner "${table}")
    if(NOT (owner STREQUAL "DomeDriverInterface" OR
            (owner STREQUAL "SerialPortParams2Interface" AND part STREQUAL owner)))
      continue()
    endif()
    set(offset "${offset_${part}.ProbeDriver}")
    if(offset STREQUAL "")
      message(FATAL_ERROR "clang's dump gives no offset of ${part} in the driver's shape")
    endif()
    if(NOT offset IN_LIST driver_parts)
      message("MISMATCH X2Dome has no table at ${offset}, where the host finds ${part}")
      math(EXPR driver_mismatches "${driver_mismatches} + 1")
      continue()
    endif()
    set(entries "${driver_${offset}}")
    list(LENGTH entries entry_count)
    foreach(item IN LISTS "slots_${table}")
      string(REGEX REPLACE "^([0-9]+):(.*)$" "\\1" slot "${item}")
      string(REGEX REPLACE "^([0-9]+):(.*)$" "\\2" function "${item}")
      if(function MATCHES "^~")
        set(function deletingDestructor)
      endif()
      set(where "X2Dome's slot ${slot} of ${part} at +${offset}")
      if(slot GREATER_EQUAL entry_count)
        message("MISMATCH ${where}: no such slot")
        math(EXPR driver_mismatches "${driver_mismatches} + 1")
        continue()
      endif()
      list(GET entries ${slot} entry)
      string(REGEX REPLACE "^([^|]*)\\|([^|]*)\\|([^|]*)$" "\\1" class "${entry}")
      string(REGEX REPLACE "^([^|]*)\\|([^|]*)\\|([^|]*)$" "\\2" found "${entry}")
      string(REGEX REPLACE "^([^|]*)\\|([^|]*)\\|([^|]*)$" "\\3" adjustment "${entry}")
      # Inherited bodies (isEstablishLinkAbortable, dataBits, ...) are called on the part itself;
      # the driver's own functions, through a thunk by the part's offset, or directly at +0.
      if(NOT found STREQUAL function)
        message("MISMATCH ${where}: MinGW has ${found}, Microsoft ${function}")
        math(EXPR driver_mismatches "${driver_mismatches} + 1")
      elseif(NOT adjustment EQUAL 0 AND NOT adjustment EQUAL offset)
        message("MISMATCH ${where}: ${function} adjusts this by ${adjustment}")
        math(EXPR driver_mismatches "${driver_mismatches} + 1")
      elseif(class STREQUAL "X2Dome" AND NOT adjustment EQUAL offset)
        message("MISMATCH ${where}: X2Dome::${function} is reached without adjusting this")
        math(EXPR driver_mismatches "${driver_mismatches} + 1")
      endif()
      math(EXPR driver_compared "${driver_compared} + 1")
    endforeach()
  endforeach()
  message("${MSVC_TARGET}: ${driver_compared} slots of X2Dome's tables at parts "
          "${driver_parts} compared, ${driver_mismatches} differ")
  math(EXPR mismatches "${mismatches} + ${driver_mismatches}")
endif()
if(EXPECT STREQUAL "mismatch")
  if(mismatches EQUAL 0)
    message(FATAL_ERROR "the unshaped declarations were expected to differ, and none did")
  endif()
elseif(NOT mismatches EQUAL 0)
  message(FATAL_ERROR "${mismatches} slots differ between MinGW's and the Microsoft layout")
endif()
