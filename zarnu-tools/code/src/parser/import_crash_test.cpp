// A first import killed at each durable step, in a child process, through
// the file seam: importing again gives an intact package or a clean first
// import, never a package whose story files have no ledger. What the killed
// import left goes: the retried import's history is that of an import into
// a new folder, and a retry that fails takes the folder away, unless a
// user's file is in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/context.h"
#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/src/parser/claim.h"
#include "zarnu-tools/code/src/parser/import.h"

namespace tools::parser {
namespace {

bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// The number of files below dir.
int filesBelow(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

const char kScript[] =
    "Title: Two Rooms\n\n"
    "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA\nHello.\n\n"
    "EXT. GARDEN - DAY\n\nRain falls.\n\nBOB\nIt is wet.\n";

// Runs a first import in a child process that the file seam kills at the
// k-th call of op (or at the step named step); true when the child was
// killed, false when it finished first.
bool ImportKilled(const std::string& script, const std::string& pkg, base::FsOp op, int k, const std::string& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    if (step.empty()) {
      fs.KillAtCall(op, k);
    } else {
      fs.KillAtStep(step);
    }
    base::Result<StoryImportResult> r = ImportStory(base::Background(), script, pkg, std::nullopt);
    ::_exit(r.ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class ImportCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolq::InitLibrary();
    script_ = dir_.path() + "/two.fountain";
    std::ofstream(script_, std::ios::binary) << kScript;
  }

  // Kills an import, then imports again and checks the package. Where the
  // killed import committed nothing, copies of what it left are first
  // imported into from a script that is not there: the failed import takes
  // the folder away, but not a folder that a user's file was put in, beside
  // what the import left or in its object stores.
  void KillAndRecover(base::FsOp op, int k, const std::string& step, const std::string& label) {
    const std::string pkg = dir_.path() + "/pkg" + std::to_string(++n_);
    if (ImportKilled(script_, pkg, op, k, step)) ++killed_;
    const bool committed = exists(pkg + "/story/ledger.json");
    if (!committed) {
      const std::string bare = pkg + "-failed";
      std::filesystem::copy(pkg, bare, std::filesystem::copy_options::recursive);
      EXPECT_FALSE(ImportStory(base::Background(), dir_.path() + "/missing.fountain", bare, std::nullopt).ok());
      EXPECT_FALSE(exists(bare)) << label;
      int m = 0;
      for (const char* mine :
           {"notes.txt", "history/blobs/sha256/notes.txt", "history/snapshot-deltas/sha256/notes.txt"}) {
        const std::string kept = pkg + "-kept" + std::to_string(++m);
        std::filesystem::copy(pkg, kept, std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(std::filesystem::path(kept + "/" + mine).parent_path());
        std::ofstream(kept + "/" + mine) << "mine\n";
        EXPECT_FALSE(ImportStory(base::Background(), dir_.path() + "/missing.fountain", kept, std::nullopt).ok());
        base::Result<std::string> bytes = base::ReadFile(kept + "/" + mine);
        EXPECT_TRUE(bytes.ok() && *bytes == "mine\n") << label << ", " << mine;
        EXPECT_FALSE(exists(kept + "/" + kImportClaimName)) << label << ", " << mine;
      }
    }
    base::Result<StoryImportResult> again = ImportStory(base::Background(), script_, pkg, std::nullopt);
    ASSERT_TRUE(again.ok()) << label << ": " << again.error().message();
    EXPECT_LE(again->change.seq, 2) << label;
    base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), pkg);
    ASSERT_TRUE(data.ok()) << label << ": " << data.error().message();
    EXPECT_EQ(data->files.at("text.fountain"), kScript) << label;
    EXPECT_FALSE(exists(pkg + "/" + kImportClaimName)) << label;
    if (!committed) {
      EXPECT_EQ(again->change.seq, 1) << label;
      EXPECT_EQ(filesBelow(pkg + "/history"), history_files_) << label;
    }
  }

  base::ScopedTempDir dir_;
  std::string script_;
  int n_ = 0;
  int killed_ = 0;
  int history_files_ = 0;  // those of an import that was not killed
};

TEST_F(ImportCrashTest, KilledAtEveryRenameAndStep) {
  // One clean run counts the calls and names the steps.
  std::vector<std::string> steps;
  int renames = 0;
  {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    base::Result<StoryImportResult> r = ImportStory(base::Background(), script_, dir_.path() + "/clean", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message();
    renames = fs.Calls(base::FsOp::kRename);
    steps = fs.Steps();
  }
  history_files_ = filesBelow(dir_.path() + "/clean/history");
  ASSERT_GT(renames, 0);
  for (int k = 1; k <= renames; ++k) KillAndRecover(base::FsOp::kRename, k, "", "rename " + std::to_string(k));
  std::set<std::string> seen;
  for (const std::string& step : steps) {
    if (seen.insert(step).second) KillAndRecover(base::FsOp::kRename, 0, step, "step " + step);
  }
  // Every rename and step of the clean run is a point a child died at.
  EXPECT_EQ(killed_, renames + static_cast<int>(seen.size()));
}

}  // namespace
}  // namespace tools::parser
