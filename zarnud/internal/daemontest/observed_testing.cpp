/*
 * Records a folder as text facts for comparing before and after, lays out a small notes folder,
 * builds a path with a NUL inside, and filters the daemon's log.
 */
#include "zarnud/internal/daemontest/observed_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "zarnud/internal/logging/logging.h"

namespace zarnud::daemontest {

std::map<std::string, std::string> TreeOf(const std::string& root) {
  auto facts = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // The nanoseconds are not zero-padded: 5 ns past second 12 reads "12.5", which serves for
    // comparing but is no decimal fraction.
    std::string out = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (!S_ISREG(st.st_mode)) return out;
    base::Result<std::string> bytes = base::ReadFile(path.string());
    EXPECT_TRUE(bytes.ok()) << path;
    return out + " " + (bytes.ok() ? *bytes : std::string());
  };
  // The iterator does not yield root itself, so its own facts are put in first.
  std::map<std::string, std::string> out{{".", facts(root)}};
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out[e.path().lexically_relative(root).string()] = facts(e.path());
  }
  return out;
}

std::string MakeNotes(const std::string& parent, const std::string& inner) {
  const std::string notes = parent + "/my notes";
  std::filesystem::create_directories(notes + "/" + inner);
  std::ofstream(notes + "/todo.txt") << "call the surgery\n";
  std::ofstream(notes + "/" + inner + "/ideas.txt") << "a cliff road at dusk\n";
  return notes;
}

// The NUL is added as a string of length one, since a literal holding it would end there. With
// root "/t/pkg", cleaning the text drops the "pkg\0" element against ".." and gives "/t/my notes".
std::string CutAtNUL(const std::string& root) { return root + std::string(1, '\0') + "/../my notes"; }

std::vector<std::string> LogLines(const Daemon& d, const std::string& search) {
  base::Result<logging::LogPage> page =
      logging::ReadLogFile(d.zarnu_dir() + "/logs/zarnud.log", 0, 1 << 20, "", search, false);
  std::vector<std::string> out;
  if (page.ok()) {
    for (const logging::LogEntry& e : page->entries) out.push_back(e.Msg);
  }
  return out;
}

}  // namespace zarnud::daemontest
