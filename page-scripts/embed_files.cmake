# Writes a header and a source that carry files as constant texts, one
# std::string_view each. The bytes go in as hexadecimal escapes, so every byte of
# a file (NUL, quotes, backslashes, anything a raw string would trip on) survives.
#
#   cmake -DHEADER=out.h -DSOURCE=out.cpp -DNAMESPACE=a::b -DNAMES=x|y -DFILES=x.js|y.js -P embed_files.cmake
foreach(var HEADER SOURCE NAMESPACE NAMES FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_files.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" names "${NAMES}")
string(REPLACE "|" ";" files "${FILES}")
list(LENGTH names name_count)
list(LENGTH files file_count)
if(NOT name_count EQUAL file_count)
  message(FATAL_ERROR "embed_files.cmake: ${name_count} names for ${file_count} files")
endif()

get_filename_component(header_name "${HEADER}" NAME)
string(REPEAT "[0-9a-f]" 40 line_of_bytes)

set(decls "")
set(arrays "")
set(views "")
math(EXPR last "${name_count} - 1")
foreach(i RANGE ${last})
  list(GET names ${i} name)
  list(GET files ${i} file)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "embed_files.cmake: ${name} is not an identifier")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Twenty bytes a line keeps the generated source readable in a diff tool.
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND decls "extern const std::string_view ${name};\n")
  string(APPEND arrays
    "\n// ${file}\n"
    "constexpr char ${name}_bytes[${size} + 1] = {\n${bytes}'\\0'};\n")
  string(APPEND views "const std::string_view ${name}{${name}_bytes, ${size}};\n")
endforeach()

set(header_text "// Generated at build time by embed_files.cmake; do not edit.
#pragma once

#include <string_view>

namespace ${NAMESPACE} {

${decls}
} // namespace ${NAMESPACE}
")
set(source_text "// Generated at build time by embed_files.cmake; do not edit.
#include \"${header_name}\"

namespace ${NAMESPACE} {
namespace {
${arrays}
} // namespace

${views}
} // namespace ${NAMESPACE}
")

# Rewrite only on change, so dependants are not rebuilt for nothing.
foreach(pair "HEADER;header_text" "SOURCE;source_text")
  list(GET pair 0 path_var)
  list(GET pair 1 text_var)
  set(old "")
  if(EXISTS "${${path_var}}")
    file(READ "${${path_var}}" old)
  endif()
  if(NOT old STREQUAL "${${text_var}}")
    file(WRITE "${${path_var}}" "${${text_var}}")
  endif()
endforeach()
