// A first import killed in a child process at each durable step, through
// the file seam. Into a target that holds nothing, the package is built
// beside it and renamed into place whole: after the kill the target is
// absent or a package that every read takes, and the next import answers 0
// and takes away what the killed one left beside it. Into a folder that
// holds a user's files, the next import takes over what the killed one
// left (its history is that of an import that was not killed), and a retry
// that fails leaves the user's files.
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
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/src/parser/claim.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::parser {
namespace {

bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// The number of files below dir.
int filesBelow(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// The entries of a folder.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

const char kScript[] =
    "Title: Two Rooms\n\n"
    "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA\nHello.\n\n"
    "EXT. GARDEN - DAY\n\nRain falls.\n\nBOB\nIt is wet.\n";

// Where a child is killed: at the k-th call of op, or at the step named.
struct KillPoint {
  base::FsOp op = base::FsOp::kRename;
  int k = 0;
  std::string step;
  std::string label;
};

// Runs a first import in a child process that the file seam kills at the
// point; true when the child was killed, false when it finished first.
bool ImportKilled(const std::string& script, const std::string& pkg, const KillPoint& at) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    if (at.step.empty()) {
      fs.KillAtCall(at.op, at.k);
    } else {
      fs.KillAtStep(at.step);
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

  // Every rename and every named step of a clean first import into a
  // folder of its own below dir_ (one that holds notes.txt when mine).
  std::vector<KillPoint> KillPoints(bool mine) {
    const std::string pkg = dir_.path() + "/clean" + (mine ? "-mine" : "");
    if (mine) {
      std::filesystem::create_directories(pkg);
      std::ofstream(pkg + "/notes.txt") << "mine\n";
    }
    base::FaultInjectingFileSystem fs;
    {
      base::ScopedFileSystemForTesting use(fs);
      base::Result<StoryImportResult> r = ImportStory(base::Background(), script_, pkg, std::nullopt);
      EXPECT_TRUE(r.ok()) << r.error().message();
    }
    history_files_ = filesBelow(pkg + "/history");
    std::vector<KillPoint> out;
    for (int k = 1; k <= fs.Calls(base::FsOp::kRename); ++k) {
      out.push_back({base::FsOp::kRename, k, "", "rename " + std::to_string(k)});
    }
    std::set<std::string> seen;
    for (const std::string& step : fs.Steps()) {
      if (seen.insert(step).second) out.push_back({base::FsOp::kRename, 0, step, "step " + step});
    }
    EXPECT_GT(out.size(), 2u);
    return out;
  }

  // Whether every read of pkg answers: the committed story data, the read
  // model and the tool's package load.
  void ExpectReadable(const std::string& pkg, const std::string& label) {
    base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), pkg);
    ASSERT_TRUE(data.ok()) << label << ": " << data.error().message();
    EXPECT_EQ(data->files.at("text.fountain"), kScript) << label;
    base::Result<tolq::Model> model = tolq::ReadModel(base::Background(), pkg);
    EXPECT_TRUE(model.ok()) << label << ": " << (model.ok() ? "" : model.error().message());
    base::Result<tolqpkg::Package> loaded = tolqpkg::LoadPackage(pkg);
    EXPECT_TRUE(loaded.ok()) << label << ": " << (loaded.ok() ? "" : loaded.error().message());
  }

  base::ScopedTempDir dir_;
  std::string script_;
  int history_files_ = 0;  // those of an import that was not killed
};

// The files below dir whose content is bytes, by path relative to dir.
std::set<std::string> filesHolding(const std::string& dir, const std::string& bytes) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    base::Result<std::string> got = e.is_regular_file() ? base::ReadFile(e.path().string()) : base::Error::New("");
    if (got.ok() && *got == bytes) out.insert(std::filesystem::relative(e.path(), dir).string());
  }
  return out;
}

// Into a missing target at every point, and into an empty folder, which
// takes the same road, at every named step. The first time the kill left
// the staging folder beside the target, a copy of the whole parent folder
// with a user's file put into that staging folder's history is imported
// into too: the file stays, in the staging folder renamed out of the way.
TEST_F(ImportCrashTest, AKilledImportIntoNothingLeavesNothingThereOrAWholePackage) {
  const std::vector<KillPoint> points = KillPoints(false);
  int killed = 0, tried = 0, n = 0;
  for (bool empty_folder : {false, true}) {
    bool mine_tried = false;
    for (const KillPoint& at : points) {
      if (empty_folder && at.step.empty()) continue;
      ++tried;
      const std::string label = at.label + (empty_folder ? " (into an empty folder)" : "");
      // Each in a parent folder of its own, so what is left beside the
      // target shows.
      const std::string parent = dir_.path() + "/at" + std::to_string(++n);
      const std::string pkg = parent + "/film.tolq";
      std::filesystem::create_directories(empty_folder ? pkg : parent);
      if (ImportKilled(script_, pkg, at)) ++killed;
      const bool placed = exists(pkg + "/story");
      if (placed) {
        ExpectReadable(pkg, label);
      } else {
        EXPECT_EQ(exists(pkg) ? entriesOf(pkg) : std::set<std::string>{}, std::set<std::string>{}) << label;
      }
      std::set<std::string> beside = entriesOf(parent);
      beside.erase("film.tolq");
      if (!beside.empty() && !mine_tried) {
        mine_tried = true;
        ASSERT_EQ(beside.size(), 1u) << label;
        const std::string copy = parent + "-mine";
        std::filesystem::copy(parent, copy, std::filesystem::copy_options::recursive);
        std::ofstream(copy + "/" + *beside.begin() + "/history/notes.txt") << "mine\n";
        ASSERT_TRUE(ImportStory(base::Background(), script_, copy + "/film.tolq", std::nullopt).ok()) << label;
        const std::set<std::string> kept = filesHolding(copy, "mine\n");
        ASSERT_EQ(kept.size(), 1u) << label;
        EXPECT_TRUE(kept.begin()->starts_with(".tolq-first-import-")) << label << ": " << *kept.begin();
      }

      base::Result<StoryImportResult> again = ImportStory(base::Background(), script_, pkg, std::nullopt);
      ASSERT_TRUE(again.ok()) << label << ": " << again.error().message();
      EXPECT_EQ(again->change.seq, placed ? 2 : 1) << label;
      ExpectReadable(pkg, label);
      EXPECT_EQ(entriesOf(parent), std::set<std::string>{"film.tolq"}) << label;
      EXPECT_FALSE(exists(pkg + "/" + kImportClaimName)) << label;
      if (!placed) {
        EXPECT_EQ(filesBelow(pkg + "/history"), history_files_) << label;
      }
    }
  }
  // Every rename and step of the clean run is a point a child died at.
  EXPECT_EQ(killed, tried);
}

TEST_F(ImportCrashTest, AKilledImportIntoAUsersFolderIsTakenOverKeepingTheirFiles) {
  const std::vector<KillPoint> points = KillPoints(true);
  int killed = 0, n = 0;
  for (const KillPoint& at : points) {
    const std::string pkg = dir_.path() + "/mine" + std::to_string(++n);
    std::filesystem::create_directories(pkg);
    std::ofstream(pkg + "/notes.txt") << "mine\n";
    if (ImportKilled(script_, pkg, at)) ++killed;
    const bool committed = exists(pkg + "/story/ledger.json");
    if (!committed) {
      // A retry that fails takes away what the killed import left, and
      // nothing of the user's.
      const std::string copy = pkg + "-failed";
      std::filesystem::copy(pkg, copy, std::filesystem::copy_options::recursive);
      EXPECT_FALSE(ImportStory(base::Background(), dir_.path() + "/missing.fountain", copy, std::nullopt).ok());
      EXPECT_EQ(entriesOf(copy), std::set<std::string>{"notes.txt"}) << at.label;
    }
    base::Result<StoryImportResult> again = ImportStory(base::Background(), script_, pkg, std::nullopt);
    ASSERT_TRUE(again.ok()) << at.label << ": " << again.error().message();
    EXPECT_EQ(again->change.seq, committed ? 2 : 1) << at.label;
    ExpectReadable(pkg, at.label);
    EXPECT_EQ(*base::ReadFile(pkg + "/notes.txt"), "mine\n") << at.label;
    EXPECT_FALSE(exists(pkg + "/" + kImportClaimName)) << at.label;
    if (!committed) {
      EXPECT_EQ(filesBelow(pkg + "/history"), history_files_) << at.label;
    }
  }
  EXPECT_EQ(killed, static_cast<int>(points.size()));
}

}  // namespace
}  // namespace tools::parser
