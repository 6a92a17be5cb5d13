#include "tolqprotocol/portability/staged_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/forwarding_fs_testing.h"
#include "base/path_fits.h"
#include "base/path_length_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/portability/package_archive.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/portability_testing.h"
#include "tolqprotocol/portability/remote.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/import_target.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

// Every path below dir, folders included.
std::set<std::string> PathsBelow(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

// One of the imports that build a package beside its destination, run on
// what it takes.
struct StagedRun {
  const char* name;
  StagedImport kind;
  std::function<base::Error(const std::string& dest)> run;
};

// The clone of url and the import of archive.
std::vector<StagedRun> stagedRuns(const std::string& url, const std::string& archive) {
  return {
      {"a clone", StagedImport::kClone,
       [url](const std::string& dest) { return ClonePackageHistory(base::Background(), url, dest); }},
      {"an archive's import", StagedImport::kArchive,
       [archive](const std::string& dest) { return ImportPackage(base::Background(), archive, dest); }},
  };
}

// A package history pushed to a bare repository on a file URL, and its
// archive: what a clone and an archive's import take.
class StagedTargetTest : public porttest::GitHomeTest {
 protected:
  void SetUp() override {
    porttest::GitHomeTest::SetUp();
    pkg_.Import();
    share(pkg_, "film", &url_, &archive_);
  }
  // Gives pkg, imported, a history, pushes it to a bare repository named
  // by tag and exports its archive, for the clone's url and the archive.
  void share(const txntest::Package& pkg, const std::string& tag, std::string* url, std::string* archive) {
    base::Result<PackageCheckpoint> c = InitPackageHistory(base::Background(), pkg.root(), "ana");
    ASSERT_TRUE(c.ok()) << c.error().message();
    const std::string bare = dir_.path() + "/" + tag + ".git";
    ASSERT_EQ(::mkdir(bare.c_str(), 0755), 0);
    gittest::plainGit(bare, {"init", "--quiet", "--bare"});
    *url = "file://" + bare;
    ASSERT_FALSE(SetPackageRemote(base::Background(), pkg.root(), *url));
    base::Error pushed = PushPackageHistory(base::Background(), pkg.root());
    ASSERT_FALSE(pushed) << pushed.message();
    *archive = dir_.path() + "/" + tag + ".zip";
    base::Error exported = ExportPackage(base::Background(), pkg.root(), *archive);
    ASSERT_FALSE(exported) << exported.message();
  }
  txntest::Package pkg_;
  base::ScopedTempDir dir_;
  std::string url_, archive_;
};

// A destination whose package would fit but whose staging would not, by a
// single byte, is refused by the clone and the archive's import themselves
// before they make anything beside it, though its folder is there to make
// a staging folder in; a byte less passes the check.
TEST_F(StagedTargetTest, TheCloneAndTheArchivesImportRefuseADestinationWithoutRoomForTheirStaging) {
  const size_t bound = base::LongestPathAt(dir_.path());
  for (const StagedRun& k : stagedRuns(url_, archive_)) {
    SCOPED_TRACE(k.name);
    // The staging's longest path grows with the destination's folder alone.
    const size_t beside = LongestStagedPath("p/c.tolq", k.kind).size() - 1;
    const std::string fits =
        base::PathOfLength(dir_.path() + "/fits-" + std::to_string(static_cast<int>(k.kind)), bound - beside, "p") +
        "/c.tolq";
    EXPECT_EQ(LongestStagedPath(fits, k.kind).size(), bound);
    EXPECT_FALSE(CheckStagedImportTarget(fits, k.kind));

    const std::string parent =
        base::PathOfLength(dir_.path() + "/over-" + std::to_string(static_cast<int>(k.kind)), bound - beside + 1, "p");
    std::filesystem::create_directories(parent);
    const std::string dest = parent + "/c.tolq";
    const std::set<std::string> before = PathsBelow(dir_.path());
    const base::Error err = k.run(dest);
    EXPECT_TRUE(base::Is(err, base::ErrNameTooLong())) << err.message();
    EXPECT_EQ(err.message(), CheckStagedImportTarget(dest, k.kind).message());
    EXPECT_EQ(err.message(), "the package's staging folder would not fit beside it: file name too long: path of " +
                                 std::to_string(bound + 1) + " bytes, more than " + std::to_string(bound) + ": " +
                                 LongestStagedPath(dest, k.kind));
    EXPECT_EQ(PathsBelow(dir_.path()), before);
  }
}

// Notes the folders made.
class MkdirNotes final : public base::ForwardingFileSystem {
 public:
  base::Error Mkdir(const std::string& path, mode_t mode) override {
    made.push_back(path);
    return ForwardingFileSystem::Mkdir(path, mode);
  }
  std::vector<std::string> made;
};

// A destination spelled through a link and "..": the staging folder is
// made beside the destination as the file system walks the spelling (in
// the folder above the link's target), where the package is then put, so
// that its rename stays in one folder and one file system; nothing is made
// in the folder the text cleans to.
TEST_F(StagedTargetTest, TheStagingLiesBesideTheDestinationWhereTheFileSystemLeads) {
  const std::string root = dir_.path() + "/spelled";
  std::filesystem::create_directories(root + "/far/deep");
  std::filesystem::create_directory_symlink(root + "/far/deep", root + "/lnk");
  for (const StagedRun& k : stagedRuns(url_, archive_)) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string("c") + std::to_string(static_cast<int>(k.kind)) + ".tolq";
    const std::string dest = root + "/lnk/../" + name;
    const std::set<std::string> before = PathsBelow(root);
    MkdirNotes notes;
    base::Error err;
    {
      base::ScopedFileSystemForTesting use(notes);
      err = k.run(dest);
    }
    ASSERT_FALSE(err) << err.message();
    EXPECT_TRUE(std::filesystem::exists(root + "/far/" + name + "/story/ledger.json"));
    EXPECT_FALSE(std::filesystem::exists(root + "/" + name));
    ASSERT_FALSE(notes.made.empty());
    // The first folder made is the staging, in the folder the spelling leads to.
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(notes.made.front()).parent_path()).string(),
              std::filesystem::canonical(root + "/far").string())
        << notes.made.front();
    std::set<std::string> added;
    for (const std::string& path : PathsBelow(root)) {
      if (!before.count(path) && path.rfind(root + "/far/" + name, 0) != 0) added.insert(path);
    }
    EXPECT_EQ(added, std::set<std::string>()) << "something was left beside the package or at the cleaned place";
  }
}

// A package holding a file whose path is longer than the fixed floor of
// the check (an asset with a 240-byte name) is measured by that path, as
// its commit and its archive list it: a destination where it just fits
// below the staging is cloned or imported whole; one a byte longer is
// refused, the clone before its checkout and the archive's import before
// it makes anything, and nothing below the test's folder changes. The
// check of the archive alone answers the same, and passes the one that
// fits.
TEST_F(StagedTargetTest, ThePackagesOwnLongestPathIsMeasuredAsItsSourceListsIt) {
  const std::string listed = "assets/" + std::string(236, 'n') + ".txt";
  ASSERT_GT(listed.size(), LongestImportPath().size());
  txntest::Package pkg;
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files[listed] = "a long name\n";
  base::Result<LedgerChange> imported =
      commitInitialStoryData(base::Background(), pkg.root(), files, {}, txntest::Template(1, "import"));
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  std::string url, archive;
  share(pkg, "long", &url, &archive);
  const size_t bound = base::LongestPathAt(dir_.path());
  for (const StagedRun& k : stagedRuns(url, archive)) {
    SCOPED_TRACE(k.name);
    const std::string tag = std::to_string(static_cast<int>(k.kind));
    const size_t beside = LongestStagedPath("p/c.tolq", k.kind, listed).size() - 1;
    const std::string fits = base::PathOfLength(dir_.path() + "/fits-" + tag, bound - beside, "p") + "/c.tolq";
    std::filesystem::create_directories(base::filepath::Dir(fits));
    if (k.kind == StagedImport::kArchive) {
      EXPECT_FALSE(CheckArchiveImportTarget(archive, fits));
    }
    const base::Error made = k.run(fits);
    ASSERT_FALSE(made) << made.message();
    base::Result<std::string> moved = base::ReadFile(fits + "/" + listed);
    EXPECT_TRUE(moved.ok() && *moved == "a long name\n");

    const std::string parent = base::PathOfLength(dir_.path() + "/over-" + tag, bound - beside + 1, "p");
    std::filesystem::create_directories(parent);
    const std::string dest = parent + "/c.tolq";
    EXPECT_FALSE(CheckStagedImportTarget(dest, k.kind));  // the floor alone lets it pass
    const std::set<std::string> before = PathsBelow(dir_.path());
    const base::Error err = k.run(dest);
    EXPECT_TRUE(base::Is(err, base::ErrNameTooLong())) << err.message();
    EXPECT_EQ(err.message(), "the package's staging folder would not fit beside it: file name too long: path of " +
                                 std::to_string(bound + 1) + " bytes, more than " + std::to_string(bound) + ": " +
                                 LongestStagedPath(dest, k.kind, listed));
    EXPECT_EQ(PathsBelow(dir_.path()), before);
    if (k.kind == StagedImport::kArchive) {
      EXPECT_EQ(CheckArchiveImportTarget(archive, dest).message(), err.message());
    }
  }
}

}  // namespace
}  // namespace tolq
