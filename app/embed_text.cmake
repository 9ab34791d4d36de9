# Writes one text file into a C++ file as a raw string returned by a function,
# so a script the program injects can be kept and read as a file of its own.
#   -DIN=file -DOUT=generated.cpp -DNAMESPACE=ns -DFUNCTION=name
file(READ ${IN} _text)
string(REGEX REPLACE "\n$" "" _text "${_text}")  # the file's own last newline is not part of the text
if(_text MATCHES "\\)krtext\"")
  message(FATAL_ERROR "${IN} holds the raw-string delimiter )krtext\"")
endif()
get_filename_component(_name ${IN} NAME)
set(_out "// Generated from ${_name} by embed_text.cmake.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n")
string(APPEND _out "std::string_view ${FUNCTION}() {\n  return R\"krtext(${_text})krtext\";\n}\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE ${OUT}.tmp "${_out}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
