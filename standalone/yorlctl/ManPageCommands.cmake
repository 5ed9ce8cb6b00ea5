# Writes the part of yorlctl's manual page that holds every command's help, as a help2man include
# file, from what yorlctl itself prints: the page and --help can never say different things.
# Run with -DYORLCTL=... (a program that runs yorlctl) -DTOPICS=... -DOUTPUT=...
include(${CMAKE_CURRENT_LIST_DIR}/HelpAsRoff.cmake)
set(text "[COMMANDS]\nEach command's own help, as \\fByorlctl help\\fR \\fICOMMAND\\fR prints it.\n")
foreach(topic IN LISTS TOPICS)
  execute_process(COMMAND ${YORLCTL} help ${topic} OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "yorlctl help ${topic} ended with ${status}")
  endif()
  yorl_help_as_roff("${help}" roff)
  string(APPEND text ".SS \"yorlctl help ${topic}\"\n.nf\n${roff}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
