/*
 * Checks the storage opener against real files in a temporary directory: a package opens by being
 * a directory, and refused paths give the expected code and text. The story lookup is also tried
 * alone on an empty graph.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"

namespace tools::botcmd {
namespace {

constexpr const char* kFountain =
    "Title: Two Rooms\n\nINT. KITCHEN - DAY\n\nANNA pours coffee.\n\nANNA\nMorning.\n\n"
    "EXT. GARDEN - NIGHT\n\nBEN waits.\n\nBEN\nLate again.\n";

TEST(StorageOpenerTest, PackagesOpenWhateverTheirName) {
  base::ScopedTempDir tmp;
  const std::string pkg = tools::graph::ImportFountain(tmp.path(), "two", kFountain);
  const std::string plain = tmp.path() + "/plain";
  // The new name has no extension, so only the directory test can let the package through.
  std::filesystem::rename(pkg, plain);
  base::Result<commands::OpenedStorage> opened = botOpenScreenplayStorage(base::Background(), plain);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // rfind from position 0 matches at the start only, making this a prefix test.
  EXPECT_EQ(opened->story_id.rfind("story_", 0), 0u) << opened->story_id;
  base::Result<std::string> story = botGetStoryID(base::Background(), *opened->store);
  EXPECT_EQ(*story, opened->story_id);
  (void)opened->store->Close();
}

TEST(StorageOpenerTest, Refusals) {
  base::ScopedTempDir tmp;
  std::ofstream(tmp.path() + "/script.fountain") << "x";
  std::ofstream(tmp.path() + "/README") << "x";
  struct Case {
    std::string path;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {tmp.path() + "/script.fountain", 2999,
       "botOpenScreenplayStorage: unsupported file type: .fountain (expected TOLQ package directory)"},
      {tmp.path() + "/README", 2999,
       "botOpenScreenplayStorage: unsupported file type:  (expected TOLQ package directory)"},
      {tmp.path() + "/Missing.TOLQ", 3006, "botOpenScreenplayStorage: failed to open memory storage: "},
  };
  for (const Case& c : cases) {
    base::Result<commands::OpenedStorage> r = botOpenScreenplayStorage(base::Background(), c.path);
    ASSERT_FALSE(r.ok());
    // Only the prefix is compared, because the cause of a failed open follows it.
    EXPECT_EQ(r.error().message().substr(0, c.err.size()), c.err);
    // The code must remain readable through the added "botOpenScreenplayStorage" wrapping.
    EXPECT_EQ(tools::bot::errors::CodeOf(r.error()), c.code);
  }
  tools::graph::storage::MemoryStorage empty;
  // The query succeeds with no nodes, reaching the branch without a cause.
  EXPECT_EQ(botGetStoryID(base::Background(), empty).error().message(), "no story found in database");
}

}  // namespace
}  // namespace tools::botcmd
