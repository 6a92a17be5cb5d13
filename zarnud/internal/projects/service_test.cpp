/*
 * Drives Service over real folders in a temporary directory, with a real cache and recent list, so
 * each test sees the effect of one call through the next. The cases cover a listed project that
 * can no longer be read, the life of the cached list, several paths to one folder, claims of this
 * and of another machine, and Git fields switched on while the service runs. The fixture's service
 * starts without claims and without a history function; a test that needs them sets the claims or
 * builds its own service over the same cache and recent list.
 */
#include "zarnud/internal/projects/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/history/editing_claim.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/projects/projects_testing.h"

namespace zarnud::projects {
namespace {

using testing::MakeFolder;
using testing::WriteFile;

// The title is fixed at "T", so a test can tell a title read from the file from one taken from the
// folder name. The id is inserted without escaping and must hold no quote or backslash.
std::string info(const std::string& id) {
  return R"({"id":")" + id + R"(","title":"T","updatedAt":"2026-01-01T00:00:00Z"})";
}

// Members are built in the order declared: dir_ exists before recents_ takes its path, and svc_ is
// destroyed before the cache and recent list it points to.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { drafttest::BindTypes(); }
  base::ScopedTempDir dir_;
  Cache cache_{std::chrono::seconds(3)};
  Recents recents_{dir_.path() + "/state.json"};
  Service svc_{&cache_, &recents_};
};

TEST_F(ServiceTest, ListsRowsAndUnreadableProjects) {
  std::string a = dir_.path() + "/a.tolq", b = dir_.path() + "/Broken Story.tolq";
  MakeFolder(a, info("story_01ARZ3NDEKTSV4RRFFQ69G5FAA"));
  MakeFolder(b, info("story_01ARZ3NDEKTSV4RRFFQ69G5FAB"));
  const base::Context ctx = base::Background();
  ASSERT_TRUE(svc_.Open(ctx, a).ok());
  ASSERT_TRUE(svc_.Open(ctx, b).ok());
  // Opening builds no list, so the count is still 0 and its flag false; after the first List the
  // flag stays true, even when the list is dropped.
  EXPECT_EQ(cache_.Count(), std::make_pair(0, false));
  // A listed project that lost its info files.
  std::filesystem::remove(b + "/info.json");
  base::Result<std::vector<Project>> rows = svc_.List();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  // The project opened last comes first, so row 0 is the broken one. Its title is the folder's
  // name, not the "T" of the removed file. The whole JSON text is compared, so an added, renamed
  // or reordered field fails here too.
  EXPECT_EQ(jsonx::Marshal((*rows)[0]).value(),
            R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAB","title":"Broken Story","path":")" + b +
                R"(","scene_count":0,"character_count":0,"location_count":0,"parsed":false,"package_stage":"",)"
                R"("package_stage_recorded":false,"modified":0,"git_repo":false,"git_commit_count":0,)"
                R"("git_dirty":false,"git_changed_files":0,"git_has_remote":false,"git_has_upstream":false,)"
                R"("git_ahead_count":0,"git_behind_count":0,"git_added_count":0,"git_deleted_count":0,)"
                R"("analysis_error":"no info.json or manifest.json in )" +
                b + R"(","needs_migration":false})");
  EXPECT_EQ((*rows)[1].Title, "T");

  // The cache answers until it is dropped; its count stays.
  std::filesystem::remove_all(a);
  EXPECT_EQ(svc_.List()->size(), 2u);
  svc_.InvalidateCache();
  EXPECT_EQ(cache_.Count(), std::make_pair(2, true));
  // The folder of a is gone and its entry no longer appears, while b still has its folder and
  // keeps its error row: one row is left.
  EXPECT_EQ(svc_.List()->size(), 1u);
  EXPECT_EQ(cache_.Count(), std::make_pair(1, true));
  svc_.InvalidateCache();
  EXPECT_EQ(cache_.Count(), std::make_pair(1, true));
}

TEST_F(ServiceTest, OpenAnswersTheStoredPath) {
  std::string a = dir_.path() + "/a.tolq";
  MakeFolder(a, info("story_01ARZ3NDEKTSV4RRFFQ69G5FAA"));
  std::filesystem::create_directory_symlink(a, dir_.path() + "/link");
  const base::Context ctx = base::Background();
  base::Result<Project> linked = svc_.Open(ctx, dir_.path() + "/link");
  ASSERT_TRUE(linked.ok()) << linked.error().message();
  EXPECT_EQ(linked->Path, a);
  // The same folder under a second path: the path stored first.
  std::filesystem::create_directory_symlink(dir_.path(), dir_.path() + "/up");
  // Here the link is a parent folder: "up" leads back to the temporary directory, so up/a.tolq and
  // a.tolq are the same folder.
  EXPECT_EQ(svc_.Open(ctx, dir_.path() + "/up/a.tolq")->Path, a);

  base::Result<Project> none = svc_.Open(ctx, dir_.path() + "/nowhere");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrNoProject()));
  // A package of a newer generation is refused before it is listed.
  std::string newer = dir_.path() + "/newer";
  MakeFolder(newer, info("story_01ARZ3NDEKTSV4RRFFQ69G5FAN"));
  WriteFile(newer + "/history/format.json", R"({"schemaVersion":"tolq.package-format.v1","generation":3})");
  base::Result<Project> refused = svc_.Open(ctx, newer);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), tolq::ErrNeedsNewerReader())) << refused.error().message();
  // One entry is left from four calls to Open: the second path to a added none, and neither did
  // the two that failed.
  EXPECT_EQ(recents_.List()->size(), 1u);
  // Without claims, closing succeeds for any path.
  EXPECT_FALSE(svc_.Close(dir_.path() + "/nowhere"));
  // A base::Error tests true when it holds a failure, so EXPECT_FALSE asks for success. The link
  // is not the stored path, yet removing it takes out the entry of the folder it leads to.
  EXPECT_FALSE(svc_.Remove(dir_.path() + "/link"));
  EXPECT_TRUE(recents_.List()->empty());
}

TEST_F(ServiceTest, ClaimsOnOpenAndClose) {
  Claims claims(Editor{"this-id", "This Box"});
  // The service keeps the bare pointer, so claims must outlive each later call on svc_; both are
  // used only within this test body.
  svc_.SetClaims(&claims);
  std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  MakeFolder(a, info("story_01ARZ3NDEKTSV4RRFFQ69G5FAA"));
  MakeFolder(b, info("story_01ARZ3NDEKTSV4RRFFQ69G5FAB"));
  // Puts another machine's claim on b beforehand, so that Open meets it.
  ASSERT_FALSE(tolq::ClaimPackageEditing(b, "other-id", "Studio Mac", base::Now()));
  const base::Context ctx = base::Background();
  ASSERT_TRUE(svc_.Open(ctx, a).ok());
  EXPECT_EQ(tolq::readPackageEditing(a).value()->machine_id, "this-id");
  base::Result<Project> refused = svc_.Open(ctx, b);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(base::As<tolq::PackageEditedElsewhere>(refused.error()), nullptr);
  // Just a is listed: the claim on b was refused before the recent list was reached.
  EXPECT_EQ(recents_.List()->size(), 1u);
  ASSERT_FALSE(svc_.Close(a));
  EXPECT_FALSE(tolq::readPackageEditing(a).value().has_value());
  // With claims set, Close must first resolve the path, so a missing folder is an error here,
  // though it succeeds without claims.
  EXPECT_TRUE(base::Is(svc_.Close(dir_.path() + "/nowhere"), ErrNoProject()));
}

TEST_F(ServiceTest, GitFieldsWhileHistoryIsOn) {
  base::ScopedTempDir home;
  childenv::ScopedEnv env;
  // Git looks for per-user settings under HOME; a new folder keeps those of whoever runs the test
  // out of it.
  env.Set("HOME", home.path());
  childenv::InstalledStore store;
  bool history = false;
  // The flag is captured by reference, so setting it later switches this same service.
  Service svc(&cache_, &recents_, [&] { return history; });
  std::string a = dir_.path() + "/a";
  MakeFolder(a, info("story_01ARZ3NDEKTSV4RRFFQ69G5FAA"));
  tolq::gittest::plainGit(a, {"init", "-q", "-b", "trunk"});
  tolq::gittest::plainGit(a, {"add", "info.json"});
  tolq::gittest::plainGit(a, {"commit", "-q", "-m", "one"});
  // The folder already has a repository and a commit, so GitRepo is false here because of the
  // switch, not for lack of Git data.
  base::Result<Project> off = svc.Open(base::Background(), a);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->GitRepo);
  history = true;
  base::Result<Project> on = svc.Open(base::Background(), a);
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->GitRepo);
  EXPECT_EQ(on->GitBranch, "trunk");
  EXPECT_EQ(on->GitCommitCount, 1);
  // The second Open dropped the cache, so List builds this row anew and fills its Git fields by
  // the same step.
  EXPECT_EQ(svc.List().value()[0].GitBranch, "trunk");
}

}  // namespace
}  // namespace zarnud::projects
