# Writes OUTPUT, a C++ source that holds the page INPUT as the text kStatusPage.
file(READ "${INPUT}" page)
string(FIND "${page}" ")yorlpage\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's end marker")
endif()
file(WRITE "${OUTPUT}.new"
  "// Made from StatusPage.html by the build.\n#include \"StatusPage.h\"\n\n"
  "namespace yorl {\n\nconst char kStatusPage[] = R\"yorlpage(${page})yorlpage\";\n\n}  // namespace yorl\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
