/*
 * Creates a uniquely named directory on construction and deletes the whole tree on destruction.
 */
#include "base/tempdir_testing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace base {

ScopedTempDir::ScopedTempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string base = env != nullptr && *env != '\0' ? env : "/tmp";
  std::string pattern = base + "/zarnu-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << " failed";
    std::abort();
  }
  path_ = buf.data();
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // With ec passed, a failed removal is ignored instead of thrown.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace base
