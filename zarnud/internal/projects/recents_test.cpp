/*
 * Runs Recents against a state file in a temporary directory and checks both the answers and what
 * the file holds afterwards. The fixture supplies the paths and a clock that advances at each
 * reading, so the order of openings shows in their times. Small folders with just an info file
 * serve where only the path and id matter; the copy test needs a full package, because giving a
 * new identity commits a change to its ledger. The last test runs two writers of the same state
 * file at once.
 */
#include "zarnud/internal/projects/recents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/tempdir_testing.h"
#include "base/ulid.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnud/internal/projects/projects_testing.h"

namespace zarnud::projects {
namespace {

using testing::MakeFolder;
using testing::ReadFile;

std::string info(const std::string& id) { return R"({"id":")" + id + R"(","title":"T"})"; }

// "story_" and a ULID ending in c.
std::string storyID(char c) { return std::string("story_01ARZ3NDEKTSV4RRFFQ69G5FA") + c; }

// The initial value of state_ is built from dir_, so dir_ has to be declared first. The state
// folder is not created here; the first save has to make it.
class RecentsTest : public ::testing::Test {
 protected:
  void SetUp() override { drafttest::BindTypes(); }
  // A clock that moves one second at each reading.
  base::Clock ticking() {
    // The first reading is 2026-01-01T00:00:00Z, the second one second later. The function keeps a
    // pointer to the fixture and a plain counter, so only one thread may read the clock.
    return [this] { return base::FromUnixMillis(1767225600000 + 1000 * ticks_++); };
  }
  // Reads the file instead of calling List, so entries whose folders are gone are seen too.
  std::vector<settings::Recent> stored() { return settings::LoadState(state_).value().recents; }
  std::vector<std::string> paths(const std::vector<settings::Recent>& list) {
    std::vector<std::string> out;
    for (const settings::Recent& r : list) out.push_back(r.path);
    return out;
  }

  base::ScopedTempDir dir_;
  std::string state_ = dir_.path() + "/state/state.json";
  int64_t ticks_ = 0;
};

TEST_F(RecentsTest, OpeningAgainThroughALinkAndAfterAMove) {
  Recents recents(state_, ticking());
  std::string a = dir_.path() + "/a.tolq", b = dir_.path() + "/b.tolq";
  MakeFolder(a, info(storyID('A')));
  MakeFolder(b, info(storyID('B')));
  const base::Context ctx = base::Background();

  base::Result<settings::Recent> first = recents.Open(ctx, a);
  ASSERT_TRUE(first.ok()) << first.error().message();
  base::Result<settings::Recent> again = recents.Open(ctx, a + "/");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(paths(stored()), std::vector<std::string>{a});
  // The first opening read tick 0 and the second tick 1, so the new time is one second later; 1
  // means the left side is the later one.
  EXPECT_EQ(base::Compare(again->opened_at.time, first->opened_at.time), 1);
  EXPECT_EQ(again->id, storyID('A'));

  // Another path to the same folder keeps the path stored first.
  ASSERT_TRUE(recents.Open(ctx, b).ok());
  std::filesystem::create_directory_symlink(a, dir_.path() + "/link");
  // The list is b, a at this point. The link names a's folder, so the entry at position 1 moves to
  // the front and keeps its stored path.
  base::Result<settings::Recent> linked = recents.Open(ctx, dir_.path() + "/link");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->path, a);
  EXPECT_EQ(paths(stored()), (std::vector<std::string>{a, b}));

  // A moved project takes its entry along.
  std::string moved = dir_.path() + "/moved.tolq";
  std::filesystem::remove(dir_.path() + "/link");
  std::filesystem::rename(a, moved);
  // Puts b in front again, so the moved project's entry has to come forward from the second place
  // as well as change its path.
  ASSERT_TRUE(recents.Open(ctx, b).ok());
  base::Result<settings::Recent> after = recents.Open(ctx, moved);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->path, moved);
  EXPECT_EQ(after->id, storyID('A'));
  EXPECT_EQ(paths(stored()), (std::vector<std::string>{moved, b}));

  // A folder without info.json (only manifest.json) cannot be opened.
  std::string old = dir_.path() + "/old";
  // With a story folder and a manifest.json the folder passes the project check; the refusal comes
  // from loading the info document.
  std::filesystem::create_directories(old + "/story");
  testing::WriteFile(old + "/manifest.json", "{}");
  EXPECT_FALSE(recents.Open(ctx, old).ok());
  EXPECT_FALSE(recents.Open(ctx, dir_.path() + "/nowhere").ok());
  // Neither failed opening added an entry or changed the order.
  EXPECT_EQ(paths(stored()), (std::vector<std::string>{moved, b}));
}

TEST_F(RecentsTest, ACopyBesideItsOriginalGetsItsOwnIdentity) {
  std::string original = dir_.path() + "/original.tolq";
  std::string id = testing::MakePackage(original);
  std::string copy = dir_.path() + "/copy.tolq";
  // Copied before either folder is opened, so both carry the same id and ledger.
  std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
  Recents recents(state_, ticking());
  const base::Context ctx = base::Background();
  ASSERT_TRUE(recents.Open(ctx, original).ok());
  // Taken after the original was opened, so the comparison at the end covers exactly what opening
  // the copy does.
  const std::string original_info = ReadFile(original + "/info.json");
  const std::string original_ledger = ReadFile(original + "/story/ledger.json");
  // Counted in the copy before it is opened; one more change afterwards proves that all the
  // documents were rewritten in a single commit.
  size_t changes_before = tolq::ReadCommittedStoryData(ctx, copy).value().ledger->changes.size();

  base::Result<settings::Recent> opened = recents.Open(ctx, copy);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_NE(opened->id, id);
  // A ULID is 26 characters long, after the "story_" prefix.
  EXPECT_THAT(opened->id, ::testing::MatchesRegex("story_[0-9A-Z]{26}"));
  // The copy says so in every document that names the story, in one change.
  base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(ctx, copy);
  ASSERT_TRUE(data.ok()) << data.error().message();
  ASSERT_EQ(data->ledger->changes.size(), changes_before + 1);
  EXPECT_EQ(data->change.actor, "zarnud");
  // Has no place for a fraction of a second, so it fails if the nanoseconds are not cleared.
  EXPECT_THAT(data->change.at, ::testing::MatchesRegex("[0-9-]{10}T[0-9:]{8}Z"));
  EXPECT_THAT(data->change.id, ::testing::StartsWith("change_"));
  // Copied into a value, because the loaded handle is a temporary that is gone after this
  // statement.
  tolq::StoryIndex index = tolq::Load<tolq::StoryIndex>(ctx, copy, "").value().Value()[0];
  EXPECT_EQ(index.story_id, opened->id);
  // Asserted before the first composition is used below.
  ASSERT_EQ(index.compositions.size(), 1u);
  EXPECT_EQ(tolq::Load<tolq::Composition>(ctx, copy, index.compositions[0]).value().Value()->story_id, opened->id);
  EXPECT_THAT(ReadFile(copy + "/info.json"), ::testing::HasSubstr(opened->id));
  // The original is untouched, and both are listed.
  EXPECT_EQ(ReadFile(original + "/info.json"), original_info);
  EXPECT_EQ(ReadFile(original + "/story/ledger.json"), original_ledger);
  std::vector<settings::Recent> list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, copy);
  // The first entry is the copy under its new id; the original keeps its own.
  EXPECT_EQ(list[1].id, id);
}

// Covers the case where the listed id matches but the listed folder, still there, no longer
// carries it. Opening the second folder must not treat it as a copy.
TEST_F(RecentsTest, AStaleEntryWithTheSameIDStays) {
  Recents recents(state_, ticking());
  const base::Context ctx = base::Background();
  std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  MakeFolder(a, info(storyID('A')));
  ASSERT_TRUE(recents.Open(ctx, a).ok());
  // The listed folder now holds another story; a new folder carries the
  // listed id.
  testing::WriteFile(a + "/info.json", info(storyID('Z')));
  MakeFolder(b, info(storyID('A')));
  base::Result<settings::Recent> opened = recents.Open(ctx, b);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->id, storyID('A'));
  // Byte for byte as written, so the folder was not given a new id.
  EXPECT_EQ(ReadFile(b + "/info.json"), info(storyID('A')));
  std::vector<settings::Recent> list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].path, a);
  // Still the old id, although the folder now says otherwise: an entry's id is refreshed only when
  // its own folder is opened, so two entries may share one.
  EXPECT_EQ(list[1].id, storyID('A'));
}

TEST_F(RecentsTest, DeletedFoldersAndRemove) {
  Recents recents(state_, ticking());
  const base::Context ctx = base::Background();
  // Forgetting a path never listed, before the file exists, writes the
  // file with its schema version alone.
  ASSERT_FALSE(recents.Remove("/never/listed"));
  EXPECT_EQ(settings::LoadState(state_).value(), settings::State{});
  // An empty list leaves no key behind in the file.
  EXPECT_THAT(ReadFile(state_), ::testing::Not(::testing::HasSubstr("recents")));

  std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  MakeFolder(a, info(storyID('A')));
  MakeFolder(b, info(storyID('B')));
  ASSERT_TRUE(recents.Open(ctx, a).ok());
  ASSERT_TRUE(recents.Open(ctx, b).ok());
  std::filesystem::remove_all(a);
  EXPECT_EQ(paths(recents.List().value()), std::vector<std::string>{b});
  // List hid the deleted folder without dropping its entry from the file.
  EXPECT_EQ(paths(stored()), (std::vector<std::string>{b, a}));
  // The folder is gone, so this match rests on the path text alone.
  ASSERT_FALSE(recents.Remove(a));
  EXPECT_EQ(paths(stored()), std::vector<std::string>{b});
  // Through another path to the folder.
  std::filesystem::create_directory_symlink(b, dir_.path() + "/link");
  // The link's path was never stored; it matches because it names the same folder as b.
  ASSERT_FALSE(recents.Remove(dir_.path() + "/link"));
  EXPECT_TRUE(stored().empty());

  testing::WriteFile(state_, "{");
  EXPECT_THAT(recents.List().error().message(), ::testing::StartsWith("read recents: "));
  EXPECT_THAT(recents.Remove(b).message(), ::testing::StartsWith("read recents: "));
  // The folder b still exists and is valid, which matters here: Open checks the path and the info
  // document before it reads the state, and would otherwise fail with a different error.
  EXPECT_THAT(recents.Open(ctx, b).error().message(), ::testing::StartsWith("read recents: "));
}

// Both threads load, change and save the same file. Without a shared lock, one could save a state
// loaded before the other's change and wipe it out, which the final counts would show.
TEST_F(RecentsTest, OpeningsAndWelcomesAtOnceLoseNothing) {
  Recents recents(state_, ticking());
  constexpr int kRounds = 50;
  std::vector<std::string> folders;
  for (int i = 0; i < kRounds; i++) {
    folders.push_back(dir_.path() + "/p" + std::to_string(i));
    // A new id for each folder, so no opening matches an earlier entry and the list has to reach
    // 50.
    MakeFolder(folders.back(), info(base::GenerateEntityID("story_").value()));
  }
  std::thread opener([&] {
    for (const std::string& f : folders) EXPECT_TRUE(recents.Open(base::Background(), f).ok());
  });
  std::atomic<int64_t> welcomes{0};
  std::thread welcomer([&] {
    for (int i = 0; i < kRounds; i++) {
      int64_t n = ++welcomes;
      // Brings its own clock, made from the number of the welcome, and so leaves the fixture's
      // counter to the opening thread.
      EXPECT_TRUE(settings::MarkWelcomed(state_, [n] { return base::FromUnixMillis(n * 1000); }).ok());
    }
  });
  opener.join();
  welcomer.join();
  settings::State state = settings::LoadState(state_).value();
  EXPECT_EQ(state.recents.size(), static_cast<size_t>(kRounds));
  ASSERT_TRUE(state.welcomed_at.has_value());
  // One thread makes the welcomes in order, so the last one, number 50, must be the time that
  // stays: 50000 milliseconds.
  EXPECT_EQ(state.welcomed_at->time, base::FromUnixMillis(kRounds * 1000));
}

}  // namespace
}  // namespace zarnud::projects
