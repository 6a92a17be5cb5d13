// The differing story files told apart: what a stopped undo left between
// two states, a file removed, a hand edit, a file of the user's own, and a
// story file's bytes copied to a path where no snapshot held them.
#include "tolqprotocol/transaction/story_differences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::Package;
using txntest::ScenePath;
using txntest::StoryFiles;
using txntest::Template;

constexpr char kAdded[] = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAW/scene.json";
constexpr char kAddedBytes[] = "{\n  \"slugline\": \"EXT. GARDEN - DAY\"\n}\n";
constexpr char kChangedText[] = "INT. KITCHEN - DAY\n\nAnna pours coffee and sits.\n";

// The conflict's paths of the package and their sorting, under the
// package's lock held exclusively.
StoryDifferences told(const std::string& root, std::vector<std::string>* paths) {
  base::Result<std::unique_ptr<StoryLock>> lock = AcquireStoryLock(base::Background(), root, StoryLockMode::kExclusive);
  EXPECT_TRUE(lock.ok()) << lock.error().message();
  if (!lock.ok()) return {};
  StoryReadSession session(**lock);
  base::Result<Ledger> checked = readCheckedLedgerLocked(base::Background(), root, &session, ErrNotConform());
  EXPECT_FALSE(checked.ok());
  const StoryDataConflict* conflict = checked.ok() ? nullptr : base::As<StoryDataConflict>(checked.error());
  EXPECT_NE(conflict, nullptr) << (checked.ok() ? "no conflict" : checked.error().message());
  if (conflict == nullptr) return {};
  *paths = conflict->paths;
  base::Result<StoryDifferences> d = tellStoryDifferencesLocked(base::Background(), root, &session, conflict->paths);
  EXPECT_TRUE(d.ok()) << d.error().message();
  return d.ok() ? *d : StoryDifferences{};
}

TEST(StoryDifferencesTest, TellsWhatTheHistoryHeldFromTheUsersOwn) {
  // The import, then a change that adds a scene and changes the
  // screenplay; then the ledger of the import put back alone, as a stopped
  // undo leaves it: the screenplay and the scene hold the change's bytes,
  // which its snapshot committed at their paths.
  Package pkg;
  pkg.Import(1);
  const std::string imported = pkg.LedgerBytes();
  std::map<std::string, std::string> changed = StoryFiles();
  changed[kAdded] = kAddedBytes;
  changed["text.fountain"] = kChangedText;
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      base::Background(), pkg.root(), changed, {}, std::nullopt, 0, {}, Template(2, "authoredEdit"), nullptr);
  ASSERT_TRUE(c.ok()) << c.error().message();
  pkg.Write("story/ledger.json", imported);

  // The user's own: the scene's document edited, a file added, and the
  // added scene's bytes copied where no snapshot held them; story.json
  // removed.
  const std::string copy = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAX/scene.json";
  pkg.Write(ScenePath(), "{\n  \"slugline\": \"INT. KITCHEN - DAWN\"\n}\n");
  pkg.Write("story/my-ideas.md", "The lamp should flicker.\n");
  pkg.Write(copy, kAddedBytes);
  std::filesystem::remove(pkg.Path("story/story.json"));

  std::vector<std::string> paths;
  const StoryDifferences d = told(pkg.root(), &paths);
  EXPECT_EQ(paths.size(), 6u);
  EXPECT_EQ(d.rewound, (std::vector<std::string>{kAdded, "story/story.json", "text.fountain"}));
  EXPECT_EQ(d.edited, (std::vector<std::string>{ScenePath()}));
  EXPECT_EQ(d.added, (std::vector<std::string>{"story/my-ideas.md", copy}));
}

// A file of the ledger's snapshot that a stopped undo or restore was
// writing (emptied, or holding its first bytes) is told from the user's
// edit of it (other bytes, or more).
TEST(StoryDifferencesTest, TellsAFileAStoppedRewindCutShortFromAnEdit) {
  const std::string info = StoryFiles().at("info.json");
  const struct Case {
    const char* name;
    std::string bytes;
    bool cut_short;
  } cases[] = {
      {"emptied", "", true},
      {"its first bytes", info.substr(0, info.size() / 2), true},
      {"other bytes as short", std::string(info.size() / 2, 'x'), false},
      {"other bytes as long", std::string(info.size(), 'x'), false},
      {"its bytes and more", info + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package pkg;
    pkg.Import(1);
    pkg.Write("info.json", c.bytes);
    std::vector<std::string> paths;
    const StoryDifferences d = told(pkg.root(), &paths);
    EXPECT_EQ(paths, std::vector<std::string>{"info.json"});
    EXPECT_EQ(d.cut_short, c.cut_short ? paths : std::vector<std::string>());
    EXPECT_EQ(d.edited, c.cut_short ? std::vector<std::string>() : paths);
    EXPECT_EQ(d.rewound, std::vector<std::string>());
  }
}

}  // namespace
}  // namespace tolq
