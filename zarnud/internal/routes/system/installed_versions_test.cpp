/*
 * Checks the merged version map against a temporary script folder, first without vennet.version,
 * then with the file rewritten for each case, and last with a directory in its place. The steps
 * share one folder, so their order matters.
 */
#include "zarnud/internal/routes/system/installed_versions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/tempdir_testing.h"

namespace zarnud::api {
namespace {

TEST(InstalledVersionsTest, ThreeToolsTheDaemonAndTheRecordedRuntime) {
  base::ScopedTempDir dir;
  std::map<std::string, update::InstalledTool> found = {
      {"zarnu-tools", {"1.2.3", "", ""}},
      {"git", {"2.39.2", "", ""}},
      {"zarnu-custody", {"", "exit status 1: no", "VERSION_PROBE_FAILED"}}};
  std::map<std::string, update::InstalledTool> out = InstalledVersions(found, "0.132.0", dir.path());
  ASSERT_EQ(out.size(), 3u);  // git is dropped; no vennet.version: no runtime
  EXPECT_EQ(out["zarnu-tools"].Version, "1.2.3");
  EXPECT_EQ(out["zarnu-custody"].VersionErrorCode, "VERSION_PROBE_FAILED");
  EXPECT_EQ(out["zarnud"].Version, "0.132.0");

  struct Case {
    std::string content;
    std::string version, error;
  } cases[] = {
      {" 0.1.19\n", "0.1.19", ""},
      {"soon\n", "", "vennet.version holds \"soon\", not a version"},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // VennetVersion reads it. Opening the file again replaces the previous case's text.
    std::ofstream(dir.path() + "/vennet.version") << c.content;
    std::optional<update::InstalledTool> v = VennetVersion(dir.path());
    ASSERT_TRUE(v) << c.content;
    EXPECT_EQ(v->Version, c.version);
    EXPECT_EQ(v->VersionError, c.error);
    EXPECT_EQ(v->VersionErrorCode, c.error.empty() ? "" : "VERSION_PROBE_FAILED");
  }
  // The file still holds the last case's text, and its error reaches the merged map.
  EXPECT_EQ(InstalledVersions({}, "0.132.0", dir.path()).at("vennet").VersionError,
            "vennet.version holds \"soon\", not a version");
  // Another read error than a missing file is reported.
  ::unlink((dir.path() + "/vennet.version").c_str());
  ::mkdir((dir.path() + "/vennet.version").c_str(), 0755);
  // The path now exists as a directory, so reading fails with an error other than not found.
  std::optional<update::InstalledTool> unreadable = VennetVersion(dir.path());
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(unreadable->VersionError.empty());
}

}  // namespace
}  // namespace zarnud::api
