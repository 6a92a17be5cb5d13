/*
 * Tests tool detection, the version probe back-off and the version runner without relying on the
 * machine's own tools. The fixture replaces each way the cache reaches the system: files live in a
 * temporary directory, version output is canned and counted by path, and time moves only when a
 * test moves it. That lets a test state exactly when a probe may run again. The last test uses the
 * real runner instead, on small shell scripts.
 */
#include "zarnud/internal/routes/system/toolcache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The options capture this, so a cache built from them must not outlive the fixture; each test
// keeps its cache local.
class ToolCacheTest : public ::testing::Test {
 protected:
  ToolCacheTest() {
    // Only these two of the five tools exist at first, so the other three resolve to "" and show
    // as unavailable.
    for (const char* name : {"zarnu-tools", "git"}) write(name, "#!/bin/sh\n");
    options_.resolve = [this](const std::string& name) {
      std::string p = dir_.path() + "/" + name;
      return ::access(p.c_str(), F_OK) == 0 ? p : "";
    };
    options_.devOverride = [this](const std::string& name) {
      return name == "git" ? dir_.path() + "/git" : std::string();
    };
    options_.runVersion = [this](const std::string& path) -> base::Result<std::string> {
      // Fill probes the tools on threads of their own.
      std::lock_guard<std::mutex> hold(runs_mu_);
      ++runs_[path];
      // git fails on each run, which gives the back-off something to act on; any other file
      // reports a good version.
      if (path.ends_with("/git")) return base::Errorf("--version timed out after 5s");
      return std::string("zarnu-tools v1.2.3 (abc)\ncommit: 0123abc\nschema set version: 7");
    };
    options_.now = [this] { return now_; };
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_.path() + "/" + name) << text; }

  base::ScopedTempDir dir_;
  ToolCacheOptions options_;
  Clock::time_point now_{};
  std::mutex runs_mu_;
  std::map<std::string, int> runs_;  // version runs by path, under runs_mu_ while a fill runs
};

// Tools that get no thread of their own are looked at by the filling
// thread: the cache fills all the same.
TEST_F(ToolCacheTest, AFillShortOfThreadsFindsEveryTool) {
  ToolCache cache(options_);
  {
    // Of five tools, two get their threads and the other three starts are refused, hence the 3
    // expected below.
    base::ScopedThreadStartRefusal refuse(2);
    cache.Fill();
    EXPECT_EQ(refuse.refused(), 3);
  }
  auto [tools, ready] = cache.Tools();
  ASSERT_TRUE(ready);
  EXPECT_EQ(tools.size(), 5u);
  EXPECT_EQ(tools["zarnu-tools"].Semver, "1.2.3");
  EXPECT_EQ(tools["git"].VersionError, "--version timed out after 5s");
}

TEST_F(ToolCacheTest, DetectionVersionsAndBackOff) {
  ToolCache cache(options_);
  auto [before, ready_before] = cache.Tools();
  EXPECT_FALSE(ready_before);
  EXPECT_TRUE(before.empty());
  cache.Fill();
  auto [tools, ready] = cache.Tools();
  ASSERT_TRUE(ready);
  ASSERT_EQ(tools.size(), 5u);
  const ToolInfo& z = tools["zarnu-tools"];
  EXPECT_TRUE(z.Available);
  EXPECT_EQ(z.Version, "zarnu-tools v1.2.3 (abc)\ncommit: 0123abc\nschema set version: 7");
  EXPECT_EQ(z.Semver, "1.2.3");
  EXPECT_FALSE(z.DevOverride);
  EXPECT_FALSE(tools["zarnu-tui"].Available);
  const ToolInfo& git = tools["git"];
  EXPECT_TRUE(git.DevOverride);
  EXPECT_EQ(git.VersionError, "--version timed out after 5s");
  EXPECT_EQ(git.VersionErrorCode, "VERSION_PROBE_FAILED");
  // The installed form carries the bare "1.2.3", not the three lines of version output.
  EXPECT_EQ(AsInstalled(z).first.Version, "1.2.3");
  EXPECT_EQ(AsInstalled(git).first.VersionErrorCode, "VERSION_PROBE_FAILED");
  EXPECT_FALSE(AsInstalled(tools["ollama"]).second);

  // An unchanged file is not probed again; a failed one after 1 s, then
  // 2 s, then 4 s.
  std::string git_path = dir_.path() + "/git";
  // Counted from here, so the steps below check only the runs that later reads add.
  int runs = runs_[git_path];
  cache.Tools();
  EXPECT_EQ(runs_[dir_.path() + "/zarnu-tools"], 1);
  EXPECT_EQ(runs_[git_path], runs);
  // With the first failure at 0 s, the reads at 0.999 s, 2.999 s and 6.999 s must not probe, while
  // those at 1 s, 3 s and 7 s must. Each failed probe sets the next, longer wait.
  for (auto wait : {1s, 2s, 4s}) {
    now_ += wait - 1ms;
    cache.Tools();
    EXPECT_EQ(runs_[git_path], runs) << wait.count();
    now_ += 1ms;
    cache.Tools();
    EXPECT_EQ(runs_[git_path], ++runs) << wait.count();
  }
  // A changed file starts the count again: the next probe waits 1 s.
  write("git", "#!/bin/sh\n# a new build\n");
  // The clock has not moved since the last failure, so only the changed file can cause this probe.
  cache.Tools();
  EXPECT_EQ(runs_[git_path], ++runs);
  now_ += 1s;
  cache.Tools();
  EXPECT_EQ(runs_[git_path], ++runs);
  // A tool that disappears is shown unavailable; one that appears is found.
  ::unlink(git_path.c_str());
  write("zarnu-tui", "#!/bin/sh\n");
  // This replaces the map that z and git refer into, so neither may be read from here on.
  std::tie(tools, ready) = cache.Tools();
  EXPECT_FALSE(tools["git"].Available);
  EXPECT_EQ(tools["git"].Path, "");
  EXPECT_TRUE(tools["zarnu-tui"].Available);
  EXPECT_EQ(tools["zarnu-tui"].Semver, "1.2.3");
}

TEST(VersionRunTest, Failures) {
  base::ScopedTempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    std::string p = dir.path() + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  };
  ToolCacheOptions o = SystemToolOptions();
  {
    // The store is needed for the child environment and lasts only for this block, so the case
    // after it starts without one.
    childenv::InstalledStore store;
    base::Result<std::string> ok = o.runVersion(script("ok", "echo '  tool 2.0.0  '\n"));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(*ok, "tool 2.0.0");
    // Only the first line of stderr, trimmed, goes into the message after the exit status.
    EXPECT_EQ(o.runVersion(script("fail", "echo '  boom  ' >&2\necho more >&2\nexit 3\n")).error().message(),
              "exit status 3: boom");
    // A run that exits with 0 still fails when it gives no output, as there is no version to
    // report.
    EXPECT_EQ(o.runVersion(script("quiet", "exit 0\n")).error().message(), "--version printed nothing");
  }
  // Without the provider definitions there is no child environment.
  childenv::ScopedEnv env;
  env.Set("ZARNU_CUSTODY_PATH", dir.path() + "/missing/custody.json");
  base::Result<std::string> no_env = o.runVersion(script("ok2", "echo 1.0\n"));
  ASSERT_FALSE(no_env.ok());
  EXPECT_TRUE(base::Is(no_env.error(), ErrCustodyStoreUnavailable()));
  EXPECT_THAT(no_env.error().message(), ::testing::StartsWith("custody store unavailable: "));
}

}  // namespace
}  // namespace zarnud::api
