#include "base/path_length_testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace base {

size_t LongestPathAt(const std::string& dir) {
  const long bound = ::pathconf(dir.c_str(), _PC_PATH_MAX);
  return static_cast<size_t>(bound > 0 ? bound : PATH_MAX) - 1;
}

std::string PathOfLength(const std::string& dir, size_t length, const std::string& last) {
  constexpr size_t kName = 200;
  std::string path = dir;
  // Each folder takes "/" and its name; the last name takes at least last
  // and at most a folder's name more.
  while (length > path.size() + 1 + kName + 1 + last.size()) path += "/" + std::string(kName, 'd');
  if (length < path.size() + 1 + last.size()) {
    ADD_FAILURE() << "no path of " << length << " bytes ending with " << last << " below " << dir;
    return path + "/" + last;
  }
  return path + "/" + std::string(length - path.size() - 1 - last.size(), 'e') + last;
}

}  // namespace base
