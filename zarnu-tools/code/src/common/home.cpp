/*
 * Works out the tool's folders from the environment, read again on each call, and turns a path
 * into a short hash key.
 */
#include "zarnu-tools/code/src/common/home.h"

#include <cstdlib>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/sha256.h"

namespace tools::common {

std::string ZarnuHome() {
  const char* home = std::getenv("ZARNU_HOME");
  if (home != nullptr && *home != '\0') return home;
  const char* user = std::getenv("HOME");
  if (user == nullptr || *user == '\0') return ".zarnu";
  return base::filepath::Join({user, ".zarnu"});
}

std::string ZarnuStateDir() { return base::filepath::Join({ZarnuHome(), "state"}); }

std::string ZarnuCacheDir() { return base::filepath::Join({ZarnuHome(), "cache"}); }

std::string ProjectKey(std::string_view path) {
  // Cleaning has to come before hashing, or two spellings of one path would get different keys.
  base::Sha256Digest digest = base::Sha256Bytes(base::filepath::Clean(path));
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

}  // namespace tools::common
