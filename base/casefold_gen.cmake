# Writes OUT, the C++ table of Unicode's simple case folding (the C and S
# entries of IN, CaseFolding.txt), as {code point, folded code point} pairs in
# ascending order of code point. The data file must be of Unicode 15.0, the
# version the rest of the text handling (utf8proc) follows.
# Run by cmake -P, outside any project: the policies are set as the build's
# own, so none of them warns.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${IN}" lines)
list(GET lines 0 first)
if(NOT first MATCHES "CaseFolding-15\\.0\\.0\\.txt")
  message(FATAL_ERROR "${IN}: not the Unicode 15.0.0 case folding data (first line: ${first})")
endif()
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9A-F]+); [CS]; ([0-9A-F]+);")
    string(APPEND body "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count LESS 1000)
  message(FATAL_ERROR "${IN}: only ${count} simple case folding entries")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN} by base/casefold_gen.cmake; do not edit.\n"
  "static constexpr CaseFoldPair kSimpleCaseFolding[] = {\n${body}};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
