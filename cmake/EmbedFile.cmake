# cmake -DINPUT=file -DOUTPUT=source.cpp -DSYMBOL=name -DHEADER=include/path.h -P EmbedFile.cmake
# Writes a C++ source that defines `const unsigned char SYMBOL[]` with the file's bytes and
# `const std::size_t SYMBOLSize`, both declared extern in HEADER (namespace tavrin).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "EmbedFile: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line (CMake's regular expressions have no {n}).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${input_name}; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace tavrin {\n\n"
  "const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
  "const std::size_t ${SYMBOL}Size = sizeof ${SYMBOL};\n\n"
  "}  // namespace tavrin\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
