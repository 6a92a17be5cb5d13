# Writes a program's build stamp: the checkout's revision (empty outside a
# Git checkout) and the build time in RFC 3339 UTC, which string(TIMESTAMP)
# takes from SOURCE_DATE_EPOCH when that is set, as the definition of
# NAMESPACE::StampedIdentity() declared in HEADER, returning
# BuildIdentity{revision, time}. Every program is stamped by this one file,
# so all carry the same identity. The file is replaced only when its text
# differs.
# Run by cmake -P, outside any project: the policies are set as the build's
# own, so none of them warns.
cmake_minimum_required(VERSION 3.25)
# A source tree that is not itself the top of a checkout (an unpacked
# archive inside some other repository) has no revision of its own.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --show-toplevel HEAD
  OUTPUT_VARIABLE git_out OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
set(revision "")
if(status EQUAL 0)
  string(REPLACE "\n" ";" git_lines "${git_out}")
  list(GET git_lines 0 toplevel)
  list(GET git_lines -1 head)
  file(REAL_PATH "${toplevel}" toplevel)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(toplevel STREQUAL source AND head MATCHES "^[0-9a-f]+$")
    set(revision "${head}")
  endif()
endif()
string(TIMESTAMP built "%Y-%m-%dT%H:%M:%SZ" UTC)
# With WITH_MODIFIED, the identity also says whether the checkout had
# changes (anything in `git status --porcelain`) when it was built.
set(modified "")
if(WITH_MODIFIED)
  set(modified ", false")
  if(NOT revision STREQUAL "")
    execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain
      OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND NOT changes STREQUAL "")
      set(modified ", true")
    endif()
  endif()
endif()
set(text "// Written by stamp.cmake on every build.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

BuildIdentity StampedIdentity() { return BuildIdentity{\"${revision}\", \"${built}\"${modified}}; }

}  // namespace ${NAMESPACE}
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
