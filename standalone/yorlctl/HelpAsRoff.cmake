# yorl_help_as_roff(TEXT OUT): yorlctl's plain help text as roff lines to show unfilled (.nf):
# backslashes written as \e, a hyphen as \- (so that options copied from the page are typed as
# they are), and a line that begins with "." or "'" kept from reading as a request.
function(yorl_help_as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
