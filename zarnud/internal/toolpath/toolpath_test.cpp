/*
 * Checks the choice between copies of a tool, the developer override and the version helpers. The
 * tools are stub scripts in temporary folders that are never run: the table test supplies their
 * version output through a probe, and the override returns before a probe is needed. The tests
 * change PATH, HOME and ZARNU_DEV_TOOLS for the whole process, so each must put its changes back
 * before another test runs.
 */
#include "zarnud/internal/toolpath/toolpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "base/tempdir_testing.h"

namespace zarnud::toolpath {
namespace {

// Makes only the last folder of dir, so its parent must exist. chmod is needed because a file made
// by std::ofstream has no execute bit, and Candidates would pass it over.
void tool(const std::string& dir, const std::string& name, mode_t mode = 0755) {
  mkdir(dir.c_str(), 0755);
  std::string p = dir + "/" + name;
  std::ofstream(p) << "#!/bin/sh\n";
  chmod(p.c_str(), mode);
}

// Sets PATH for one test.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(ToolPathTest, ResolveTable) {
  base::ScopedTempDir dir;
  std::string a = dir.path() + "/a", b = dir.path() + "/b";
  tool(a, "zarnu-tools");
  tool(b, "zarnu-tools");
  struct Case {
    std::string first, second, winner;
    int warnings;
    std::string warning;
  };
  // In order: a release beats a higher pre-release, the higher release wins, a readable version
  // beats an unreadable one, a tie keeps the earlier folder, and a pre-release beats a copy that
  // prints nothing.
  const Case cases[] = {
      {"zarnu-tools 0.84.0", "zarnu-tools 0.85.0-rc.1", a, 0, ""},
      {"zarnu-tools 0.84.0", "zarnu-tools v0.84.1 (commit: x)", b, 1,
       "WARN: selecting zarnu-tools at " + b + "/zarnu-tools (version 0.84.1) over " + a +
           "/zarnu-tools (version 0.84.0)"},
      {"garbage", "zarnu-tools 0.1.0", b, 1,
       "WARN: selecting zarnu-tools at " + b + "/zarnu-tools (version 0.1.0) over " + a +
           "/zarnu-tools (version unknown)"},
      {"zarnu-tools 1.0.0", "zarnu-tools 1.0.0", a, 0, ""},
      {"zarnu-tools 1.0.0-rc1", "", a, 0, ""},
  };
  // The empty entry and the repeated folder must neither add a candidate nor cause a second
  // warning.
  ScopedPath path(a + "::" + b + ":" + a);
  for (const Case& c : cases) {
    std::vector<std::string> logged;
    std::map<std::string, std::string> outputs = {{a + "/zarnu-tools", c.first}, {b + "/zarnu-tools", c.second}};
    std::string got = Resolve(
        "zarnu-tools", [&](const std::string& l) { logged.push_back(l); },
        [&](const std::string& p) { return outputs[p]; });
    EXPECT_EQ(got, c.winner + "/zarnu-tools") << c.first << " / " << c.second;
    // This has to be an ASSERT, as logged[0] is read next.
    ASSERT_EQ(static_cast<int>(logged.size()), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(logged[0], c.warning);
    }
  }
  EXPECT_EQ(Candidates("zarnu-tools", a + "::" + a).size(), 1u);
  // With no candidates Resolve returns before it probes or logs, so the null log is never called.
  EXPECT_EQ(Resolve("no-such-tool", nullptr, [](const std::string&) { return std::string(); }), "");
}

TEST(ToolPathTest, DevOverride) {
  base::ScopedTempDir dir;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  setenv("ZARNU_DEV_TOOLS", "1", 1);
  EXPECT_EQ(DevOverride("zarnu-tools"), "");  // no file: the normal search runs
  mkdir((dir.path() + "/.zarnu").c_str(), 0755);
  tool(dir.path() + "/.zarnu/bin", "zarnu-tools");
  EXPECT_EQ(DevOverride("zarnu-tools"), dir.path() + "/.zarnu/bin/zarnu-tools");
  std::vector<std::string> logged;
  EXPECT_EQ(Resolve("zarnu-tools", [&](const std::string& l) { logged.push_back(l); }),
            dir.path() + "/.zarnu/bin/zarnu-tools");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "WARN: ZARNU_DEV_TOOLS=1: running the dev build of zarnu-tools at " + dir.path() +
                           "/.zarnu/bin/zarnu-tools");
  // Only the exact text "1" turns the override on.
  setenv("ZARNU_DEV_TOOLS", "true", 1);
  EXPECT_EQ(DevOverride("zarnu-tools"), "");
  unsetenv("ZARNU_DEV_TOOLS");
  setenv("HOME", old_home.c_str(), 1);
}

TEST(ToolPathTest, Versions) {
  EXPECT_EQ(CompareVersions("1.2", "1.2.0"), 0);
  EXPECT_EQ(CompareVersions("v1.10.0", "1.9.9"), 1);
  EXPECT_EQ(CompareVersions("", "1.0"), -1);
  EXPECT_EQ(CompareVersions("1.2.0-rc1", "1.2.0"), 0);
  // One number alone is no version word for ParseVersion, though IsVersion below accepts "1".
  EXPECT_EQ(ParseVersion("tool 7\n"), "");
  EXPECT_EQ(ParseVersion("tool v2.0 (x)"), "2.0");
  EXPECT_EQ(ParseVersion("tool\n1.2.3"), "");
  EXPECT_EQ(ParseVersion("zarnu-tools 0.9.1+build.5 (commit: abc)"), "0.9.1+build.5");
  EXPECT_TRUE(IsVersion("1"));
  EXPECT_FALSE(IsVersion("x1"));
  EXPECT_EQ(ParseCommit("zarnu-tools 1.0\nCommit : abc123 \n"), "abc123");
  EXPECT_EQ(ParseSchemaSetVersion("schema set version: 4\n"), "4");
  EXPECT_EQ(ParseCommit("nothing"), "");
}

}  // namespace
}  // namespace zarnud::toolpath
