# Writes a C++ source holding every file of the prompt tree as bytes.
# cmake -DTREE=<prompt tree> -DOUT=<generated .cpp> -P embed.cmake
# Run by cmake -P, outside any project: the policies are set as the build's
# own, so none of them warns.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files RELATIVE ${TREE} ${TREE}/*)
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f ${files})
  file(READ ${TREE}/${f} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "const unsigned char kFile${i}[] = {${hex}0x00};\n")
  string(APPEND table "    {\"${f}\", std::string_view(reinterpret_cast<const char*>(kFile${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from the prompt tree by embed.cmake; do not edit.\n#include \"zarnu-tools/code/src/bot/prompts/embedded.h\"\n\nnamespace tools::bot::prompts {\nnamespace {\n${body}}  // namespace\n\nconst std::vector<RawFile>& RawEmbeddedFiles() {\n  static const std::vector<RawFile> files = {\n${table}  };\n  return files;\n}\n\n}  // namespace tools::bot::prompts\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
