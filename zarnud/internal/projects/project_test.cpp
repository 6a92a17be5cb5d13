/*
 * Builds project folders in a temporary directory, calls the package's functions on them and
 * compares the rows, error texts and paths that come back. Two tables carry the row and migration
 * cases; their loops give every case a folder of its own, numbered by a counter, so one case's
 * files cannot affect the next. Full packages come from MakePackage, and MakeFolder supplies the
 * small ones where only an info file and a story folder matter. Expected times are fixed Unix
 * seconds, except where the row has to fall back on the folder's own time.
 */
#include "zarnud/internal/projects/project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/tempdir_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/projects/projects_testing.h"

namespace zarnud::projects {
namespace {

using testing::MakeFolder;
using testing::MakePackage;
using testing::WriteFile;

// Whole seconds, the unit of the row's Modified; the fraction of a second that the file system may
// keep is dropped.
int64_t mtime(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

// A case starts from a complete package and damages or adds one thing through its change function.
// An empty function leaves the package as imported.
TEST(ProjectTest, RowsOfLibraryPackages) {
  base::ScopedTempDir dir;
  testing::CapturedLog log;
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> change;
    // Chooses between the two sources of the time: true expects the folder's own, false expects
    // the info file's updatedAt.
    bool from_folder_time;  // "modified" is the folder's time
    int64_t scenes;         // the counts of the index
    size_t log_lines;
    const char* stage = "";  // a recorded stage, or none
  } cases[] = {
      {"as imported", {}, false, 2, 0},
      {"stage recorded",
       [](const std::string& r) {
         // The row has to repeat the packageStage text of this record and turn on
         // PackageStageRecorded. Without the record, as in the first case, the stage is empty and
         // the switch is off.
         WriteFile(r + "/package-stage.json",
                   R"({"packageStage":"indexed","recordedAt":"2026-01-01T00:00:00Z","producer":{"tool":"t"},)"
                   R"("storyId":"story_01ARZ3NDEKTSV4RRFFQ69G5FAV","schemaVersion":"1.0.0"})");
       },
       false, 2, 0, "indexed"},
      {"no updatedAt",
       [](const std::string& r) {
         // Replaces the whole info file, so the updatedAt of the imported package is gone and only
         // the folder's time is left.
         WriteFile(r + "/info.json", R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAV","title":"Two Rooms"})");
       },
       true, 2, 0},
      {"updatedAt not RFC 3339",
       [](const std::string& r) {
         // Has neither seconds nor an offset, so it cannot be read as a time. The row still
         // succeeds and falls back on the folder, as if the key were absent.
         WriteFile(r + "/info.json", R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAV","updatedAt":"2026-01-01 10:00"})");
       },
       true, 2, 0},
      {"no story index", [](const std::string& r) { std::filesystem::remove(r + "/story/story.json"); }, false, 0, 0},
      {"malformed story index", [](const std::string& r) { WriteFile(r + "/story/story.json", "{\"scenes\":"); }, false,
       0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string root = dir.path() + "/p" + std::to_string(n++) + ".tolq";
    MakePackage(root);
    if (c.change) c.change(root);
    // One log serves all the cases, so lines are counted from here; the total would include those
    // of earlier cases.
    size_t before = log.lines().size();
    base::Result<Project> row = Get(root);
    ASSERT_TRUE(row.ok()) << c.name << ": " << row.error().message();
    EXPECT_EQ(row->Path, root) << c.name;
    // 1767225600 is 2026-01-01T00:00:00Z. The folder's time is read after Get, so the comparison
    // also relies on Get not creating or deleting anything directly in the folder.
    EXPECT_EQ(row->Modified, c.from_folder_time ? mtime(root) : 1767225600) << c.name;
    EXPECT_EQ(row->SceneCount, c.scenes) << c.name;
    // The package has two scenes and one character, and both counts come from the story index.
    // When the index is absent or malformed they drop to zero together.
    EXPECT_EQ(row->CharacterCount, c.scenes == 0 ? 0 : 1) << c.name;
    EXPECT_TRUE(row->Parsed) << c.name;
    EXPECT_EQ(row->PackageStage, c.stage) << c.name;
    // True when the stage text has a first character: "indexed" expects a recorded stage, ""
    // expects none.
    EXPECT_EQ(row->PackageStageRecorded, *c.stage != '\0') << c.name;
    EXPECT_FALSE(row->NeedsMigration) << c.name;
    // Has to be an ASSERT: with no line logged, the back() calls below would read from an empty
    // list.
    ASSERT_EQ(log.lines().size(), before + c.log_lines) << c.name;
    if (c.log_lines == 1) {
      EXPECT_THAT(log.lines().back(), ::testing::StartsWith("projects: read story index in " + root + ": "));
      EXPECT_THAT(log.lines().back(), ::testing::EndsWith("; entity counts ship as zero"));
    }
  }
}

TEST(ProjectTest, RowWithoutGitInformationWritesEveryNumberAndSwitch) {
  base::ScopedTempDir dir;
  MakeFolder(dir.path() + "/p", R"({"id":"story_x","title":7,"author":"Ann","updatedAt":"2026-01-01T00:00:00Z"})");
  base::Result<Project> row = Get(dir.path() + "/p");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->Title, "");  // not a text
  // Emptied so that the text below shows the "author" key left out. The title is empty too, yet
  // its key is written.
  row->Author.clear();
  // Compared as one text, so the order of the keys and the zero and false values are part of what
  // is checked.
  EXPECT_EQ(jsonx::Marshal(*row).value(),
            R"({"id":"story_x","title":"","path":")" + dir.path() +
                R"(/p","scene_count":0,"character_count":0,"location_count":0,"parsed":false,"package_stage":"",)"
                R"("package_stage_recorded":false,"modified":1767225600,"git_repo":false,"git_commit_count":0,)"
                R"("git_dirty":false,"git_changed_files":0,"git_has_remote":false,"git_has_upstream":false,)"
                R"("git_ahead_count":0,"git_behind_count":0,"git_added_count":0,"git_deleted_count":0,)"
                R"("needs_migration":false})");
}

TEST(ProjectTest, InfoFileForms) {
  base::ScopedTempDir dir;
  std::string old = dir.path() + "/old";
  std::filesystem::create_directories(old);
  WriteFile(old + "/manifest.json", R"({"id":"story_m","title":"Old","author":"Bo"})");
  base::Result<Project> row = Get(old);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->Title, "Old");
  EXPECT_EQ(row->Author, "Bo");

  std::string none = dir.path() + "/none";
  std::filesystem::create_directories(none);
  EXPECT_EQ(Get(none).error().message(), "no info.json or manifest.json in " + none);
  // Valid JSON, but an array: the info file is found this time, and the failure moves on to
  // parsing it.
  WriteFile(none + "/info.json", "[1]");
  EXPECT_THAT(Get(none).error().message(), ::testing::StartsWith("parse project info: "));
}

TEST(ProjectTest, ValidateAndCanonicalPath) {
  base::ScopedTempDir dir;
  std::string d = dir.path();
  WriteFile(d + "/manifest-and-story-file/manifest.json", "{}");
  // An empty regular file named story, not a folder. Validate accepts it, so its check asks only
  // that the name exists.
  WriteFile(d + "/manifest-and-story-file/story", "");
  WriteFile(d + "/info-only/info.json", "{}");
  std::filesystem::create_directories(d + "/empty");
  EXPECT_FALSE(Validate(d + "/manifest-and-story-file"));
  // Validate answers an error, which tests false when the folder passes; the message names the
  // first thing found missing.
  EXPECT_EQ(Validate(d + "/info-only").message(), "missing story/ directory in " + d + "/info-only");
  EXPECT_EQ(Validate(d + "/empty").message(), "missing info.json or manifest.json in " + d + "/empty");

  MakeFolder(d + "/real", "{}");
  std::filesystem::create_directory_symlink(d + "/real", d + "/link");
  // Climbs out of the link and enters it again, with a slash at the end. The answer is the real
  // folder without link, dots or slash, which also needs the temporary directory's own path to be
  // free of links.
  base::Result<std::string> canonical = canonicalProjectPath(d + "/link/../link/");
  ASSERT_TRUE(canonical.ok()) << canonical.error().message();
  EXPECT_EQ(*canonical, d + "/real");
  // A path that does not exist and a folder that holds no project give the same kind of error, so
  // callers can test for ErrNoProject alone.
  for (const std::string& bad : {d + "/nowhere", d + "/empty"}) {
    base::Result<std::string> refused = canonicalProjectPath(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(base::Is(refused.error(), ErrNoProject())) << bad;
    EXPECT_THAT(refused.error().message(), ::testing::StartsWith("no project at this path: ")) << bad;
  }
  EXPECT_TRUE(sameFile(d + "/link", d + "/real"));
  // A path that cannot be examined is the same file as nothing; it is no error.
  EXPECT_FALSE(sameFile(d + "/real", d + "/nowhere"));
}

TEST(ProjectTest, MigrationTest) {
  base::ScopedTempDir dir;
  // The text is in the second scene, so looking at the first one alone would give the wrong
  // answer.
  const std::string with_text = R"({"scenes":[{"text":""},{"text":"INT. ROOM"}]})";
  const std::string without_text = R"({"scenes":[{"text":""}]})";
  // Covers both ways of placing no event: an empty events list and a segment without the key.
  const std::string no_events = R"({"id":"composition_1","segments":[{"sceneId":"s","events":[]},{"sceneId":"t"}]})";
  // The event sits in the second segment. One such composition is enough to answer false, even
  // beside another that places none.
  const std::string events = R"({"segments":[{"events":[]},{"events":[{"id":"action_1"}]}]})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool want;
  } cases[] = {
      {"no composition folder", {{"story/screenplay.json", with_text}}, false},
      {"compositions without events, scene text",
       {{"story/composition/a.json", no_events}, {"story/screenplay.json", with_text}},
       true},
      {"one composition places an event",
       {{"story/composition/a.json", no_events},
        {"story/composition/b.json", events},
        {"story/screenplay.json", with_text}},
       false},
      {"no composition decodes",
       {{"story/composition/a.json", "{"},
        {"story/composition/b.txt", no_events},
        {"story/screenplay.json", with_text}},
       false},
      {"no scene text", {{"story/composition/a.json", no_events}, {"story/screenplay.json", without_text}}, false},
      {"no screenplay", {{"story/composition/a.json", no_events}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string root = dir.path() + "/m" + std::to_string(n++);
    MakeFolder(root, "{}");
    for (const auto& [rel, bytes] : c.files) WriteFile(root + "/" + rel, bytes);
    // Asked directly and again through the row below, so the two answers cannot drift apart.
    EXPECT_EQ(CheckMigrationNeeded(root), c.want) << c.name;
    base::Result<Project> row = Get(root);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(row->NeedsMigration, c.want) << c.name;
  }
}

// Goes from the weakest source to the strongest: home default, config file, environment. Each
// later step leaves the earlier sources in place, which shows that the stronger one wins.
TEST(ProjectTest, DefaultProjectsRoot) {
  base::ScopedTempDir home;
  childenv::ScopedEnv env;
  env.Set("HOME", home.path());
  env.Unset("ZARNU_PROJECTS_ROOT");
  // Points at a file with a usable root. Were the variable followed, "/not/this" would come back
  // in place of the home default.
  env.Set("ZARNUD_CONFIG_PATH", home.path() + "/elsewhere.json");
  WriteFile(home.path() + "/elsewhere.json", R"({"projects_root":"/not/this"})");
  EXPECT_EQ(DefaultProjectsRoot(), home.path() + "/zarnu/projects");
  WriteFile(home.path() + "/.zarnu/config.json", R"({"projects_root":7})");
  EXPECT_EQ(DefaultProjectsRoot(), home.path() + "/zarnu/projects");
  WriteFile(home.path() + "/.zarnu/config.json", R"({"projects_root":"/stories"})");
  EXPECT_EQ(DefaultProjectsRoot(), "/stories");
  env.Set("ZARNU_PROJECTS_ROOT", "/env/root");
  EXPECT_EQ(DefaultProjectsRoot(), "/env/root");
}

}  // namespace
}  // namespace zarnud::projects
