# cmake -DCLANG=... -DTARGET=x86_64-pc-windows-msvc -DHOST_DIR=... -DPROBE=... -DOUTPUT=... -P
# Lays the host's interfaces out for the Microsoft C++ ABI and writes clang's dump of their
# virtual-function tables to OUTPUT. Nothing is linked, so no Microsoft headers or libraries are
# needed: the host's headers include no standard header.
execute_process(
  COMMAND "${CLANG}" --target=${TARGET} -std=c++17 -I "${HOST_DIR}" -Xclang -fdump-vtable-layouts
          -S -emit-llvm -o "${OUTPUT}.ll" "${PROBE}"
  OUTPUT_FILE "${OUTPUT}.part"
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${CLANG} --target=${TARGET} failed (${result}):\n${errors}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
file(REMOVE "${OUTPUT}.ll")
