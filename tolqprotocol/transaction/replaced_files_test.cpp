// Files and folders held across their replacement or removal: each is
// replaced as without the hold, more of them than are held at once go
// through without waiting forever, with any number of helper threads (none
// included), and no descriptor is left open.
#include "tolqprotocol/transaction/replaced_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"

namespace tolq {
namespace {

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

std::string get(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReplacedFilesTest, EveryFileIsReplacedAndLetGo) {
  const struct {
    const char* name;
    std::optional<int> threads;  // thread starts allowed; none: no limit
  } cases[] = {{"helpers", std::nullopt}, {"no helper", 0}, {"one helper", 1}};
  const int n = static_cast<int>(ReplacedFiles::kMaxHeld) + 44;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    for (int i = 0; i < n; ++i) put(dir.path() + "/f" + std::to_string(i), "old " + std::to_string(i));
    ASSERT_EQ(::mkdir((dir.path() + "/emptied").c_str(), 0755), 0);
    const int before = base::OpenDescriptorCount();
    {
      std::optional<base::ScopedThreadStartRefusal> refuse;
      if (c.threads) refuse.emplace(*c.threads);
      ReplacedFiles replaced;
      for (int i = 0; i < n; ++i) {
        const std::string target = dir.path() + "/f" + std::to_string(i);
        put(dir.path() + "/t", "new " + std::to_string(i));
        replaced.Hold(target);
        ASSERT_EQ(std::rename((dir.path() + "/t").c_str(), target.c_str()), 0);
        replaced.Release();
      }
      replaced.Hold(dir.path() + "/missing");  // nothing to hold
      replaced.Release();
      replaced.Hold(dir.path() + "/emptied");
      ASSERT_EQ(::rmdir((dir.path() + "/emptied").c_str()), 0);
      replaced.Hold(dir.path() + "/f0");  // the folder's hold is released first
      ASSERT_EQ(std::remove((dir.path() + "/f0").c_str()), 0);
    }
    EXPECT_EQ(base::OpenDescriptorCount(), before);
    for (int i = 1; i < n; ++i) EXPECT_EQ(get(dir.path() + "/f" + std::to_string(i)), "new " + std::to_string(i));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/emptied"));
  }
}

}  // namespace
}  // namespace tolq
