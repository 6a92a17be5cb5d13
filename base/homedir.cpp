/*
 * Looks the home folder up afresh on each call and builds the .zarnu path on it, without checking
 * that either exists.
 */
#include "base/homedir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/filepath.h"

namespace base::homedir {

base::Result<std::string> Get() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h);
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* out = nullptr;
  // getpwuid_r returns 0 but leaves out null when the uid has no entry.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr && out->pw_dir != nullptr &&
      *out->pw_dir != '\0') {
    return std::string(out->pw_dir);
  }
  return base::Error::New("$HOME is not defined");
}

std::string ZarnuDir() {
  base::Result<std::string> home = Get();
  if (!home.ok()) return ".zarnu";
  return base::filepath::Join({*home, ".zarnu"});
}

}  // namespace base::homedir
