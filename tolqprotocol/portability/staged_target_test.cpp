#include "tolqprotocol/portability/staged_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "base/filepath.h"
#include "base/path_fits.h"
#include "base/path_length_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/portability/package_archive.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/portability_testing.h"
#include "tolqprotocol/portability/remote.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

// Every path below dir, folders included.
std::set<std::string> PathsBelow(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

// A package history pushed to a bare repository on a file URL, and its
// archive: what a clone and an archive's import take.
class StagedTargetTest : public porttest::GitHomeTest {
 protected:
  void SetUp() override {
    porttest::GitHomeTest::SetUp();
    pkg_.Import();
    base::Result<PackageCheckpoint> c = InitPackageHistory(base::Background(), pkg_.root(), "ana");
    ASSERT_TRUE(c.ok()) << c.error().message();
    const std::string bare = dir_.path() + "/remote.git";
    ASSERT_EQ(::mkdir(bare.c_str(), 0755), 0);
    gittest::plainGit(bare, {"init", "--quiet", "--bare"});
    url_ = "file://" + bare;
    ASSERT_FALSE(SetPackageRemote(base::Background(), pkg_.root(), url_));
    base::Error pushed = PushPackageHistory(base::Background(), pkg_.root());
    ASSERT_FALSE(pushed) << pushed.message();
    archive_ = dir_.path() + "/film.zip";
    base::Error exported = ExportPackage(base::Background(), pkg_.root(), archive_);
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
  struct Kind {
    const char* name;
    StagedImport kind;
    std::function<base::Error(const std::string& dest)> run;
  } kinds[] = {
      {"a clone", StagedImport::kClone,
       [this](const std::string& dest) { return ClonePackageHistory(base::Background(), url_, dest); }},
      {"an archive's import", StagedImport::kArchive,
       [this](const std::string& dest) { return ImportPackage(base::Background(), archive_, dest); }},
  };
  const size_t bound = base::LongestPathAt(dir_.path());
  for (const Kind& k : kinds) {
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

}  // namespace
}  // namespace tolq
