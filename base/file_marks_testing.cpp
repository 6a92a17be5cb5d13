/*
 * Walks a tree and maps each regular file to a string of inode and ctime, for comparing two walks.
 */
#include "base/file_marks_testing.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace base {

std::map<std::string, std::string> FileMarksOf(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  // An error while walking ends the loop, and the marks gathered so far are returned.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Nanoseconds are not zero-padded, so compare marks for equality only, not as decimal times.
    out[it->path().lexically_relative(dir).string()] = "inode " + std::to_string(st.st_ino) + ", changed at " +
                                                       std::to_string(st.st_ctim.tv_sec) + "." +
                                                       std::to_string(st.st_ctim.tv_nsec);
  }
  return out;
}

}  // namespace base
