# Fails unless the document holds yorlctl's help, and each command's, exactly as yorlctl prints
# it off a terminal. Run with -DYORLCTL=... -DDOCUMENT=... (and -DEMULATOR=... for a yorlctl built
# for another architecture).
file(READ ${DOCUMENT} document)
# TOPICS: every command with a help of its own, as the build lists them.
foreach(topic "" ${TOPICS})
  if(topic STREQUAL "")
    set(arguments --help)
  else()
    set(arguments help ${topic})
  endif()
  execute_process(COMMAND ${EMULATOR} ${YORLCTL} ${arguments} OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "yorlctl ${arguments} ended with ${status}")
  endif()
  string(FIND "${document}" "${help}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT} lacks the text of yorlctl ${arguments}:\n${help}")
  endif()
endforeach()
