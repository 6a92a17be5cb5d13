/*
 * Holds the non-template end of Result's checks: one line goes to standard error, then the process
 * aborts.
 */
#include "base/result.h"

#include <cstdio>
#include <cstdlib>

namespace base::internal {

void ResultMisuse(const char* what, const Error& err) {
  if (err) {
    std::fprintf(stderr, "base::Result: %s: %s\n", what, err.message().c_str());
  } else {
    std::fprintf(stderr, "base::Result: %s\n", what);
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace base::internal
