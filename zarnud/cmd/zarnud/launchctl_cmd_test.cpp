/*
 * Drives HandleLaunchctl over agent folders inside a temporary directory and checks the exact text
 * and exit status. The fixture supplies an environment whose output and fatal messages are
 * gathered in strings, while the launchctl package works on real files. Tests set the scene by
 * planting agent files or changing the environment, then call run and compare.
 */
#include "zarnud/cmd/zarnud/launchctl_cmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/format.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;

// The functions in env_ capture this fixture, so env_ must not outlive it. Tests may replace
// single members of env_ after the constructor has filled them.
class LaunchctlCmdTest : public ::testing::Test {
 protected:
  LaunchctlCmdTest() {
    env_.layout.userAgentsDir = dir_.path() + "/LaunchAgents";
    env_.layout.systemAgentsDir = dir_.path() + "/system";
    env_.layout.bundleAgentsDir = dir_.path() + "/bundle";
    env_.layout.logDir = dir_.path() + "/logs";
    // Reports success without doing anything, so no test reaches a real launchd.
    env_.layout.bootOut = [](const std::string&) { return base::Error(); };
    bin_ = dir_.path() + "/zarnud";
    // Only the file's existence matters to the status check. The temporary stream closes at the
    // end of the statement, so the file is there before the first run.
    std::ofstream(bin_) << "#!";
    env_.ownBinary = [this]() -> base::Result<std::string> { return bin_; };
    env_.out = [this](const std::string& s) { out_ += s; };
    // Ends every message with a newline, so the expected fatal text carries one too.
    env_.fatal = [this](const std::string& s) { fatal_ += s + "\n"; };
  }
  // Clears both strings first, so each expectation sees the output of the latest call alone.
  int run(std::vector<std::string> args) {
    out_.clear();
    fatal_.clear();
    return HandleLaunchctl(args, env_);
  }
  // The content is no valid property list, so agents planted this way are recognised by file name.
  // A failed ASSERT leaves only this helper, not the test that called it.
  void plant(const std::string& dir, const std::string& label) {
    ASSERT_FALSE(base::MkdirAll(dir, 0755));
    std::ofstream(dir + "/" + label + ".plist") << "x";
  }
  std::string plist() const { return *env_.layout.userAgentsDir + "/" + launchctl::AgentLabel() + ".plist"; }

  base::ScopedTempDir dir_;
  LaunchctlEnv env_;
  std::string bin_, out_, fatal_;
};

// Covers the ways to end without touching an agent: no word, an unknown word, a status with
// nothing installed, and a program path that cannot be resolved.
TEST_F(LaunchctlCmdTest, UsageAndUnknown) {
  const std::string usage = "Usage: zarnud launchctl <install|uninstall|status>\n";
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(out_, usage);
  EXPECT_EQ(run({"--version"}), 1);
  EXPECT_EQ(out_, "Unknown launchctl command: --version\n" + usage);
  EXPECT_EQ(run({"status", "extra"}), 0);
  EXPECT_EQ(out_, "Not installed\n");
  struct stat st;
  EXPECT_NE(::stat(env_.layout.userAgentsDir->c_str(), &st), 0);  // nothing written
  env_.ownBinary = []() -> base::Result<std::string> { return base::Errorf("no proc"); };
  EXPECT_EQ(run({"status"}), 1);
  EXPECT_EQ(fatal_, "cannot resolve own binary path: no proc\n");
}

// Walks one agent through its life. Two older labels sit in the user folder and one of them also
// in the system folder: install retires the first two, but the system file stays and is the single
// conflict counted.
TEST_F(LaunchctlCmdTest, InstallStatusUninstall) {
  plant(*env_.layout.userAgentsDir, launchctl::LegacyLabels()[0]);
  plant(*env_.layout.userAgentsDir, launchctl::LegacyLabels()[1]);
  plant(env_.layout.systemAgentsDir, launchctl::LegacyLabels()[1]);
  std::string legacy0 = *env_.layout.userAgentsDir + "/" + launchctl::LegacyLabels()[0] + ".plist";
  std::string legacy1 = *env_.layout.userAgentsDir + "/" + launchctl::LegacyLabels()[1] + ".plist";
  std::string sys = env_.layout.systemAgentsDir + "/" + launchctl::LegacyLabels()[1] + ".plist";
  EXPECT_EQ(run({"install"}), 0);
  EXPECT_EQ(out_, "LaunchAgent installed: " + plist() + "\n  runs: " + bin_ + "\nRetired superseded agent: " + legacy0 +
                      "\nRetired superseded agent: " + legacy1 +
                      "\n\nWARNING: 1 other zarnud LaunchAgent(s) present — more than one thing may start zarnud:\n"
                      "  " +
                      launchctl::LegacyLabels()[1] + "  (system scope)  " + sys + "\n      needs root:  sudo rm " +
                      sys + "\nTo load now:   launchctl load " + plist() + "\nTo unload:     launchctl unload " +
                      plist() + "\n");
  EXPECT_EQ(run({"status"}), 0);
  EXPECT_THAT(out_, ::testing::StartsWith("Installed: " + plist() + "\n  runs: " + bin_ + "\n\nWARNING: 1 other"));
  ::unlink(bin_.c_str());
  // The agent file still names the deleted program, so the agent counts as installed and the
  // warning is added below it. The exit status stays 0.
  EXPECT_EQ(run({"status"}), 0);
  EXPECT_THAT(out_, HasSubstr("  WARNING: that binary does not exist — launchd will fail with 78 (EX_CONFIG)\n"
                              "           reinstall zarnud, then re-run: zarnud launchctl install\n"));
  // The second round finds no file left and must answer just as the first did.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run({"uninstall"}), 0);
    EXPECT_EQ(out_,
              "LaunchAgent removed: " + plist() + "\nNote: run 'launchctl unload " + plist() + "' first if loaded\n");
  }
}

// Here the agent's current label sits in the bundle folder. The expected text ends without a
// warning block, so the installer's agent is not counted as a conflict with itself.
TEST_F(LaunchctlCmdTest, InstallerManaged) {
  plant(env_.layout.bundleAgentsDir, launchctl::AgentLabel());
  std::string bundle = env_.layout.bundleAgentsDir + "/" + launchctl::AgentLabel() + ".plist";
  EXPECT_EQ(run({"install"}), 0);
  EXPECT_EQ(out_, "LaunchAgent is managed by the installer: " + bundle +
                      "\nNo user agent written; zarnud does not compete with the installer's.\n"
                      "To turn it off: System Settings > General > Login Items, Zarnu App.\n");
  struct stat st;
  EXPECT_NE(::stat(plist().c_str(), &st), 0);
}

// A regular file stands where a parent folder is needed, so creating the folder fails whatever
// rights the test runs with. Only the start of the message is compared, as the rest depends on the
// underlying error.
TEST_F(LaunchctlCmdTest, InstallFailureIsFatal) {
  std::string blocker = dir_.path() + "/blocker";
  std::ofstream(blocker) << "x";
  env_.layout.userAgentsDir = blocker + "/LaunchAgents";
  EXPECT_EQ(run({"install"}), 1);
  EXPECT_THAT(fatal_, ::testing::StartsWith("install failed: create LaunchAgents dir: "));
}

}  // namespace
}  // namespace zarnud::cmd
