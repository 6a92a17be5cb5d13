# Writes the build stamp of zarnu-tools: the checkout's revision (empty
# outside a Git checkout) and the build time in RFC 3339 UTC, which
# string(TIMESTAMP) takes from SOURCE_DATE_EPOCH when that is set. The file
# is replaced only when its text differs.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "")
endif()
string(TIMESTAMP built "%Y-%m-%dT%H:%M:%SZ" UTC)
set(text "// Written by stamp.cmake on every build.
#include \"zarnu-tools/code/cmd/zarnu-tools/bin/stamp.h\"

namespace tools::cmd {

BuildIdentity StampedIdentity() { return BuildIdentity{\"${revision}\", \"${built}\"}; }

}  // namespace tools::cmd
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
