#include "zarnud/internal/settings/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/fileio.h"
#include "base/forwarding_fs_testing.h"
#include "base/tempdir_testing.h"

namespace zarnud::settings {
namespace {

// The names in folder, none when it is missing.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// Notes what two folders hold at the step where the temporary is written
// and not yet renamed.
class TemporaryWatch final : public base::ForwardingFileSystem {
 public:
  TemporaryWatch(std::string reached, std::string cleaned)
      : reached_(std::move(reached)), cleaned_(std::move(cleaned)) {}
  void Step(std::string_view name) override {
    if (name == "settings.written") {
      in_reached = namesIn(reached_);
      in_cleaned = namesIn(cleaned_);
    }
    ForwardingFileSystem::Step(name);
  }
  std::set<std::string> in_reached, in_cleaned;

 private:
  std::string reached_, cleaned_;
};

// A target through a link to another folder and "..", which leads up from
// the link's target: the temporary is made beside the file the rename
// replaces, where the file system walks, whether or not a folder lies
// where the text, cleaned, would lead; that folder is left as it was.
TEST(AtomicFileTest, ATargetThroughALinkAndDotDotIsWrittenWhereTheWalkLeads) {
  struct Case {
    const char* name;
    const char* given;  // below the root
    bool decoy;         // whether the folder the cleaned text names exists
  } cases[] = {
      {"a link elsewhere, then ..", "far/../cfg/settings.json", false},
      {"a link elsewhere, then .., with a folder at the cleaned place", "far/../cfg/settings.json", true},
      {"repeated separators after the ..", "far/..//cfg//settings.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string root = dir.path();
    const std::string reached = root + "/elsewhere/cfg";
    const std::string cleaned = root + "/cfg";
    std::filesystem::create_directories(reached);
    std::filesystem::create_directories(root + "/elsewhere/dir");
    std::filesystem::create_directory_symlink(root + "/elsewhere/dir", root + "/far");
    if (c.decoy) std::filesystem::create_directories(cleaned);
    TemporaryWatch watch(reached, cleaned);
    {
      base::ScopedFileSystemForTesting swapped(watch);
      base::Error err = writeFileAtomic(root + "/" + c.given, "{}", AtomicFile{});
      ASSERT_FALSE(err) << err.message();
    }
    ASSERT_EQ(watch.in_reached.size(), 1u);
    EXPECT_TRUE(base::IsTempName(*watch.in_reached.begin(), "settings.json.tmp-")) << *watch.in_reached.begin();
    EXPECT_EQ(watch.in_cleaned, std::set<std::string>{});
    base::Result<std::string> written = base::ReadFile(reached + "/settings.json");
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(*written, "{}");
    EXPECT_EQ(namesIn(reached), std::set<std::string>{"settings.json"});
    EXPECT_EQ(namesIn(cleaned), std::set<std::string>{});
    EXPECT_EQ(std::filesystem::exists(cleaned), c.decoy);
  }
}

}  // namespace
}  // namespace zarnud::settings
