// Committed reads: what they return and refuse, eight readers that meet a
// waiting intent, and a reader racing a writer that is killed at random.
#include "tolqprotocol/transaction/committed_read.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::Template;

TEST(CommittedReadTest, RefusalsAndTheResolvedRoot) {
  txntest::Package pkg;
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "tolq: document does not conform: package has no committed v3 story-data state");
  // The version is accepted here but the ledger has no changes, which gives the same error as
  // having no ledger.
  pkg.Write("story/ledger.json", "{\"schemaVersion\":\"tolq.ledger.v3\"}");
  EXPECT_EQ(ReadCommittedStoryData(base::Background(), pkg.root()).error().message(),
            "tolq: document does not conform: package has no committed v3 story-data state");
  // The ledger reader refuses this version first, so the message differs from the one for an empty
  // ledger.
  pkg.Write("story/ledger.json", "{\"schemaVersion\":\"tolq.ledger.v2\"}");
  EXPECT_EQ(ReadCommittedStoryData(base::Background(), pkg.root()).error().message(),
            "tolq: document does not conform: story transaction needs a v3 ledger");
  EXPECT_TRUE(ReadCommittedStoryData(base::Background(), pkg.Path("missing"))
                  .error()
                  .message()
                  .starts_with("tolq: resolve story package directory: "));

  txntest::Package imported;
  imported.Import();
  base::ScopedTempDir links;
  // The link sits in a directory of its own, so reading through it shows that root comes back
  // resolved, equal to the package's real path and not to the link.
  const std::string link = links.path() + "/link";
  ASSERT_EQ(::symlink(imported.root().c_str(), link.c_str()), 0);
  read = ReadCommittedStoryData(base::Background(), link);
  ::unlink(link.c_str());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->root, imported.root());
  EXPECT_EQ(read->ledger->changes.back(), read->change);
  // The ledger still names the imported snapshot, so comparing the served files with its manifest
  // finds exactly this one path changed.
  imported.Write("story/story.json", "changed outside");
  read = ReadCommittedStoryData(base::Background(), imported.root());
  ASSERT_FALSE(read.ok());
  ASSERT_NE(base::As<StoryDataConflict>(read.error()), nullptr);
  EXPECT_EQ(base::As<StoryDataConflict>(read.error())->paths, std::vector<std::string>{"story/story.json"});
}

TEST(CommittedReadTest, EightReadersMeetingAWaitingIntentAllReadTheRecoveredHead) {
  txntest::Package pkg;
  pkg.Import();
  StoryCommitIO io;
  io.change = Template(2, "authoredEdit");
  // Stands in for the publishing step: it overwrites a served file in place and returns an error,
  // so the commit ends with its intent still waiting and the served files matching neither state
  // in full.
  io.publish = [](const base::Context&, const std::string& root, StoryReadSession*, std::string_view, std::string_view,
                  std::string_view, std::string_view) -> base::Error {
    // Half-published: one served file rewritten, then the writer stops.
    std::string path = root + "/story/story.json";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return base::Error::New("open");
    std::fputs("{\n  \"scenes\": []\n}\n", f);
    std::fclose(f);
    return base::Error::New("stopped");
  };
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files["story/story.json"] = "{\n  \"scenes\": []\n}\n";
  ASSERT_FALSE(
      commitExistingStoryDataWithPreparedActionAndIO(base::Background(), pkg.root(), files, {}, std::nullopt, 0, {}, io)
          .ok());
  // Makes sure that the readers really start with one waiting intent.
  ASSERT_EQ(pkg.TransactionEntries().size(), 1u);
  // Each slot starts as a placeholder error and is written by one thread only. The vector is never
  // resized while they run, so the slots need no mutex, and the joins below make the results
  // visible here.
  std::vector<base::Result<CommittedStoryData>> reads(8, base::Result<CommittedStoryData>(base::Error::New("-")));
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes i while earlier threads may still be
    // using it.
    readers.emplace_back([&, i] { reads[i] = ReadCommittedStoryData(base::Background(), pkg.root()); });
  }
  for (std::thread& t : readers) t.join();
  for (const auto& read : reads) {
    ASSERT_TRUE(read.ok()) << read.error().message();
    // The half-published commit was undone: all readers get the imported files and change 1, not
    // the rewritten story.json. Whichever reader gets the exclusive hold first recovers the
    // intent, and the others then find it gone.
    EXPECT_EQ(read->files, txntest::StoryFiles());
    EXPECT_EQ(read->change.seq, 1);
  }
  EXPECT_TRUE(pkg.TransactionEntries().empty());
}

TEST(CommittedReadTest, RecoveringReadLockEndsShared) {
  txntest::Package pkg;
  pkg.Import();
  // A leftover temporary file is enough to send the acquisition through the exclusive hold,
  // recovery and the downgrade, which is the path whose final mode is checked here.
  pkg.Write("history/transactions/.tolq-story-txn-3", "left by a killed writer");
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(base::Background(), pkg.root());
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_EQ((*lock)->mode(), StoryLockMode::kShared);
  EXPECT_TRUE(pkg.TransactionEntries().empty());
  // Another shared hold is admitted beside it.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(10)));
  // If the first lock had stayed exclusive, this acquisition would wait on it; the timeout turns
  // that wait into a failed expectation instead of a hang.
  EXPECT_TRUE(AcquireStoryLock(ctx, pkg.root(), StoryLockMode::kShared).ok());
  cancel();
}

// Recovery removes the writer's temporary files but leaves an entry it does
// not know, naming it once however often the package is read.
TEST(CommittedReadTest, UnknownTransactionEntryStaysAndIsNamedOnce) {
  txntest::Package pkg;
  pkg.Import();
  pkg.Write("history/transactions/.tolq-story-txn-4", "left by a killed writer");
  pkg.Write("history/transactions/notes.txt", "somebody's notes");
  ::testing::internal::CaptureStderr();
  // Repeated reads meet the same unknown entry each time, so a warning given per read would show
  // up three times in the captured output.
  for (int i = 0; i < 3; ++i) {
    base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
    ASSERT_TRUE(read.ok()) << read.error().message();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pkg.TransactionEntries(), std::vector<std::string>{"notes.txt"});
  const std::string line = "tolq: " + pkg.root() + "/history/transactions/notes.txt is neither a story transaction";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The first and last occurrence being at the same position means that the line was printed
  // exactly once.
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

// A writer commits in a loop and is SIGKILLed at a random point; readers
// during and after it see one committed head whole.
TEST(CommittedReadTest, ReaderRacingAWriterKilledAtRandomNeverSeesAHalfPublishedState) {
  txntest::Package pkg;
  pkg.Import();
  // Both edited files carry the same parity, so a mixture matches neither state: "SCENE 1" beside
  // round 0 equals neither content(0) nor content(1). Consecutive commits also always differ from
  // each other.
  auto content = [](int i) {
    std::map<std::string, std::string> files = txntest::StoryFiles();
    files[txntest::ScenePath()] = "{\n  \"slugline\": \"SCENE " + std::to_string(i % 2) + "\"\n}\n";
    files["story/story.json"] = "{\n  \"round\": " + std::to_string(i % 2) + "\n}\n";
    return files;
  };
  // The seed is the test framework's, so a run with the same seed draws the same wait counts;
  // where the kill lands inside a commit still depends on timing.
  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  uint64_t next_id = 100;
  for (int round = 0; round < 6; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const uint64_t first = next_id;
    // Each round reserves a block of 1000 ids, 100 to 1099 and then 1100 to 2099, because the
    // parent cannot tell how many the killed child used and a change id must not come up twice.
    next_id += 1000;
    // The fork comes before this round's reader thread starts, and the previous round's has been
    // joined. The child leaves only through _exit or the signal, so it never runs the parent's
    // test teardown or the destructor of pkg.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      for (int i = 0; i < 1000; ++i) {
        (void)commitExistingStoryDataWithPreparedActionAtBase(
            base::Background(), pkg.root(), content(i), {}, std::nullopt, 0, {},
            Template(first + static_cast<uint64_t>(i), "authoredEdit"), nullptr);
        // One byte goes out after each commit call returns, which lets the parent count calls and
        // time the kill.
        char done = 'c';
        if (::write(pipe_fds[1], &done, 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // A reader that starts while the writer runs, and so meets it before
    // or after the kill.
    base::Result<CommittedStoryData> during = base::Error::New("not read");
    std::thread reader([&] { during = ReadCommittedStoryData(base::Background(), pkg.root()); });
    // Gives 1 to 4 bytes to wait for; a draw of 6, for example, gives 1 + 2 = 3.
    const int wait_for = 1 + static_cast<int>(rng() % 4);
    char buf;
    // Blocks until that many commit calls have returned, so the kill can land anywhere in the work
    // that follows. With the parent's write end closed, a child that ends early makes read return
    // 0 and the assertion fail rather than block.
    for (int n = 0; n < wait_for; ++n) ASSERT_EQ(::read(pipe_fds[0], &buf, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[0]);
    // during belongs to the reader thread until this join, so it is examined only afterwards.
    reader.join();
    ASSERT_TRUE(during.ok()) << during.error().message();
    // The imported files are allowed as well, since in the first round the reader may get its hold
    // before the first commit.
    EXPECT_TRUE(during->files == content(0) || during->files == content(1) || during->files == txntest::StoryFiles());
    base::Result<CommittedStoryData> after = ReadCommittedStoryData(base::Background(), pkg.root());
    ASSERT_TRUE(after.ok()) << after.error().message();
    // By now at least one commit call has returned, so the imported files are no longer an
    // accepted answer.
    EXPECT_TRUE(after->files == content(0) || after->files == content(1));
    EXPECT_TRUE(pkg.TransactionEntries().empty());
  }
}

}  // namespace
}  // namespace tolq
