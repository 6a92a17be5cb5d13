/*
 * Runs RewindStory on test packages with Git replaced by small functions, so no repository is
 * needed. The fixture commits an import and then a change that adds one scene, and its command
 * undoes that change by writing back only the saved ledger. Tests then compare the files left in
 * place, the package's own consistency check and the state of the story lock. A separate test
 * covers transactions still waiting when the rewind starts.
 */
#include "zarnu-tools/code/src/tolq/story_rewind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/context.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tools::tolqpkg {
namespace {

using tolq::txntest::Package;
using tolq::txntest::ServedFiles;
using tolq::txntest::StoryFiles;
using tolq::txntest::Template;

// The one file that the second change adds; the import does not have it.
constexpr char kAdded[] = "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAW/scene.json";
constexpr char kAddedBytes[] = "{\n  \"slugline\": \"EXT. GARDEN - DAY\"\n}\n";

// Whether a hold other than the caller's keeps an exclusive one on the
// package's story lock from being had now.
bool lockHeld(const std::string& root) {
  // flock belongs to the open file, not to the process, so this fresh descriptor also conflicts
  // with a hold taken elsewhere in this same process.
  int fd = ::open(tolq::StoryLockPath(root).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes the attempt return at once, and EWOULDBLOCK separates a real conflict from other
  // failures. If the attempt succeeds, closing the descriptor gives the lock up again.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Empty when the served files agree with the committed snapshot, otherwise the reader's message,
// which names the differing path.
std::string storyCheck(const std::string& root) {
  base::Result<tolq::CommittedStoryData> read = tolq::ReadCommittedStoryData(base::Background(), root);
  return read.ok() ? "" : read.error().message();
}

// A package at its import (change 1), then a change that adds a scene
// (change 2); the test's "Git" puts back the import's ledger, as a checkout
// of the checkpoint taken at the import does, and keeps every other file.
class StoryRewindTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A new package brought to change 2.
  void Fresh() {
    pkg_ = std::make_unique<Package>();
    pkg_->Import(1);
    // Must be saved before the second commit, which changes the ledger; git() writes these bytes
    // back.
    imported_ = pkg_->LedgerBytes();
    std::map<std::string, std::string> files = StoryFiles();
    files[kAdded] = kAddedBytes;
    base::Result<tolq::LedgerChange> c = tolq::commitExistingStoryDataWithPreparedActionAtBase(
        base::Background(), pkg_->root(), files, {}, std::nullopt, 0, {}, Template(2, "authoredEdit"), nullptr);
    ASSERT_TRUE(c.ok()) << c.error().message();
  }
  StoryRewindGit git() {
    // The functions capture the fixture and read its fields when called, so a test can set
    // own_top_ and ignored_ beforehand.
    return StoryRewindGit{
        [this] {
          // Sampled inside the command, the moment at which the lock has to be held.
          locked_ = lockHeld(pkg_->root());
          pkg_->Write("story/ledger.json", imported_);
          return base::Error();
        },
        [this] { return own_top_; },
        [this](const std::vector<std::string>&) { return base::Result<std::set<std::string>>(ignored_); },
    };
  }

  std::unique_ptr<Package> pkg_;
  std::string imported_;
  bool own_top_ = true;
  std::set<std::string> ignored_;
  bool locked_ = false;
};

TEST_F(StoryRewindTest, WhatTheUndoneChangeLeftGoesAndTheUsersFilesStay) {
  struct Case {
    const char* name;
    std::function<void(const Package&)> before;  // after the change, before the undo
    bool own_top;
    bool ignored;
    std::map<std::string, std::string> served;  // afterwards
    std::string check;
  };
  std::map<std::string, std::string> with_added = StoryFiles(), with_mine = StoryFiles(), with_edit = StoryFiles();
  with_added[kAdded] = kAddedBytes;
  with_mine["story/notes.txt"] = "mine\n";
  with_edit[kAdded] = "changed by hand\n";
  const std::string differs = "tolq: story data differs from committed snapshot at ";
  // The first row meets every condition for removal. The others each break one: a file the change
  // never committed, changed bytes, a path Git ignores, and a package that is not its repository's
  // top. What stays behind then shows up as a difference from the snapshot.
  const Case cases[] = {
      {"the added scene", [](const Package&) {}, true, false, StoryFiles(), ""},
      {"a user's file among the story files", [](const Package& p) { p.Write("story/notes.txt", "mine\n"); }, true,
       false, with_mine, differs + "story/notes.txt"},
      {"the added scene changed by hand", [](const Package& p) { p.Write(kAdded, "changed by hand\n"); }, true, false,
       with_edit, differs + kAdded},
      {"the added scene, which Git ignores", [](const Package&) {}, true, true, with_added, differs + kAdded},
      {"a package inside a wider repository", [](const Package&) {}, false, false, with_added, differs + kAdded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Has to follow Fresh, which replaces the whole package.
    c.before(*pkg_);
    own_top_ = c.own_top;
    ignored_ = c.ignored ? std::set<std::string>{kAdded} : std::set<std::string>{};
    // An error tests true, so false here means success.
    ASSERT_FALSE(RewindStory(pkg_->root(), git()));
    EXPECT_TRUE(locked_) << "the command ran without the story lock";
    EXPECT_EQ(ServedFiles(pkg_->root()), c.served);
    EXPECT_EQ(storyCheck(pkg_->root()), c.check);
    // The lock must be free again once RewindStory has returned.
    EXPECT_FALSE(lockHeld(pkg_->root()));
  }
}

TEST(StoryRewindRecoveryTest, WaitingTransactionsAreRecoveredBeforeTheCommand) {
  Package pkg;
  pkg.Import(1);
  tolq::txntest::MakeBatchState(pkg, tolq::txntest::BatchState::kPublished);
  // Guards the setup: without a waiting transaction the test would prove nothing.
  ASSERT_FALSE(pkg.TransactionEntries().empty());
  // The placeholder makes the test fail if the command is never called, since only the command
  // replaces it.
  std::vector<std::string> waiting = {"not run"};
  StoryRewindGit git{
      [&] {
        waiting = pkg.TransactionEntries();
        return base::Error();
      },
      [] { return true; },
      [](const std::vector<std::string>&) { return base::Result<std::set<std::string>>(std::set<std::string>{}); },
  };
  ASSERT_FALSE(RewindStory(pkg.root(), git));
  // The message is evaluated only on failure, when the list has a first element.
  EXPECT_TRUE(waiting.empty()) << waiting.front();
  EXPECT_EQ(storyCheck(pkg.root()), "");
}

TEST_F(StoryRewindTest, AFailedCommandRemovesNothing) {
  StoryRewindGit g = git();
  // This command fails without touching the ledger, and its error must come back unchanged, with
  // the added scene still in place.
  g.command = [] { return base::Error::New("git checkout: refused"); };
  base::Error err = RewindStory(pkg_->root(), g);
  EXPECT_EQ(err.message(), "git checkout: refused");
  EXPECT_EQ(pkg_->Read(kAdded).value_or(""), kAddedBytes);
}

}  // namespace
}  // namespace tools::tolqpkg
