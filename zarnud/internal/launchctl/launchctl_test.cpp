/*
 * Runs install, status, reconciliation and uninstall against agent folders inside a temporary
 * directory, with a bootOut that only records labels. Two separate tests exercise the default
 * bootOut: one puts a stand-alone script named launchctl first in PATH and reads back what it was
 * given, the other makes the child environment fail. Real agent files of the user running the
 * tests are not written or removed.
 */
#include "zarnud/internal/launchctl/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::launchctl {
namespace {

// Points each folder of the layout into dir_, and leaves xpcServiceName empty unless a test sets
// it. The bootOut lambda captures this and appends to booted_, so its calls can be compared in
// order.
class AgentsTest : public ::testing::Test {
 protected:
  AgentsTest() {
    layout_.userAgentsDir = dir_.path() + "/home/Library/LaunchAgents";
    layout_.systemAgentsDir = dir_.path() + "/system";
    layout_.bundleAgentsDir = dir_.path() + "/bundle";
    layout_.logDir = dir_.path() + "/home/.zarnu/logs";
    layout_.bootOut = [this](const std::string& label) {
      booted_.push_back(label);
      return base::Error();
    };
  }
  // Creates the folder if needed and a file whose content is no property list. That is enough,
  // since the searches go by name and presence. ASSERT macros need a function returning void, and
  // a failure here leaves only this helper, not the calling test.
  void plant(const std::string& dir, const std::string& label) {
    ASSERT_FALSE(base::MkdirAll(dir, 0755));
    std::ofstream(dir + "/" + label + ".plist") << "x";
  }
  bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
  // Builds the path by hand, as an independent check on PlistPath. It reads userAgentsDir without
  // a test, so it must not be called once that is reset.
  std::string user(const std::string& label) { return *layout_.userAgentsDir + "/" + label + ".plist"; }

  base::ScopedTempDir dir_;
  Layout layout_;
  std::vector<std::string> booted_;
};

// Compares the whole text, so a changed blank line or indent fails too. The folder holds "&" and
// the program "<" and ">", which shows that both values are escaped.
TEST_F(AgentsTest, GoldenPlist) {
  layout_.logDir = "/Users/a&b/.zarnu/logs";
  EXPECT_EQ(GeneratePlist(layout_, "/opt/zarnu <1>/zarnud"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>studio.zarnu.app.zarnud</string>\n"
            "\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/opt/zarnu &lt;1&gt;/zarnud</string>\n"
            "  </array>\n"
            "\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "\n"
            "  <key>KeepAlive</key>\n"
            "  <dict>\n"
            "    <key>SuccessfulExit</key>\n"
            "    <false/>\n"
            "  </dict>\n"
            "\n"
            "  <key>ProcessType</key>\n"
            "  <string>Standard</string>\n"
            "\n"
            "  <key>StandardOutPath</key>\n"
            "  <string>/Users/a&amp;b/.zarnu/logs/zarnud.out.log</string>\n"
            "\n"
            "  <key>StandardErrorPath</key>\n"
            "  <string>/Users/a&amp;b/.zarnu/logs/zarnud.err.log</string>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST_F(AgentsTest, InstallWritesAndRetires) {
  plant(*layout_.userAgentsDir, LegacyLabels()[0]);
  plant(*layout_.userAgentsDir, LegacyLabels()[1]);
  // The "&" makes the name differ between the file text and the disk, so status must unescape it
  // to find the program.
  std::string bin = dir_.path() + "/zarnud&co";
  // The program must exist, or binaryMissing would be true below.
  std::ofstream(bin) << "#!";
  base::Result<InstallResult> r = InstallTo(layout_, PlistPath(layout_), bin);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->manager, "daemon");
  EXPECT_EQ(r->path, user(AgentLabel()));
  // Retired files are listed in the order of LegacyLabels, newest first.
  EXPECT_EQ(r->retired, (std::vector<std::string>{user(LegacyLabels()[0]), user(LegacyLabels()[1])}));
  EXPECT_FALSE(exists(user(LegacyLabels()[0])));
  struct stat st;
  ASSERT_EQ(::stat(r->path.c_str(), &st), 0);
  // The per-user agent ends up readable by all and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  Status s = StatusFrom(layout_, r->path);
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.binary, bin);  // the escaped path reads back as it is
  EXPECT_FALSE(s.binaryMissing);
  EXPECT_TRUE(s.conflicts.empty());
  // Over an existing file, it is rewritten.
  ASSERT_TRUE(InstallTo(layout_, r->path, "/gone/zarnud").ok());
  s = StatusFrom(layout_, r->path);
  // Only the program's path is recorded: installing one that does not exist succeeds, and status
  // is what reports it missing.
  EXPECT_EQ(s.binary, "/gone/zarnud");
  EXPECT_TRUE(s.binaryMissing);
  ASSERT_FALSE(UninstallFrom(r->path));
  ASSERT_FALSE(UninstallFrom(r->path));  // missing is success
  EXPECT_FALSE(StatusFrom(layout_, r->path).installed);
}

TEST_F(AgentsTest, InstallerOwnsTheAgent) {
  // The system-wide file of the first legacy label counts as the
  // installer's, and is reported as a conflict needing root.
  plant(layout_.systemAgentsDir, LegacyLabels()[0]);
  // With nothing in the bundle yet, the system-wide file is taken as the installer's.
  EXPECT_EQ(InstallerPlistPath(layout_), layout_.systemAgentsDir + "/" + LegacyLabels()[0] + ".plist");
  plant(layout_.bundleAgentsDir, AgentLabel());
  std::string bundle = layout_.bundleAgentsDir + "/" + AgentLabel() + ".plist";
  // Both files now exist, and the bundle's takes precedence.
  EXPECT_EQ(InstallerPlistPath(layout_), bundle);
  base::Result<InstallResult> r = InstallTo(layout_, PlistPath(layout_), "/bin/zarnud");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->manager, "installer");
  EXPECT_EQ(r->path, bundle);
  // Install succeeds but writes no per-user file, because the installer's agent is in force.
  EXPECT_FALSE(exists(PlistPath(layout_)));
  Status s = StatusFrom(layout_, PlistPath(layout_));
  EXPECT_FALSE(s.installed);
  // Just the system-wide file counts: the bundle's folder is not searched for conflicts.
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0].Scope, "system");
  EXPECT_FALSE(s.conflicts[0].Removable);
  EXPECT_EQ(s.conflicts[0].Label, LegacyLabels()[0]);
}

TEST_F(AgentsTest, Reconcile) {
  // Plants a per-user file for the current label and both older ones.
  for (const std::string& l : {AgentLabel(), LegacyLabels()[0], LegacyLabels()[1]}) plant(*layout_.userAgentsDir, l);
  // Without the installer, nothing changes.
  ReconcileResult none = Reconcile(layout_);
  EXPECT_EQ(none.manager, "daemon");
  EXPECT_TRUE(none.removed.empty());
  EXPECT_TRUE(booted_.empty());
  EXPECT_TRUE(exists(user(AgentLabel())));
  // Conflicts: by label, user before system, the reported file left out.
  plant(layout_.systemAgentsDir, LegacyLabels()[1]);
  Status s = StatusFrom(layout_, user(AgentLabel()));
  // The three are both older per-user files and the system-wide one of the second older label. The
  // user's current agent is the file being reported, so it is left out.
  ASSERT_EQ(s.conflicts.size(), 3u);
  EXPECT_EQ(s.conflicts[0].PlistPath, user(LegacyLabels()[0]));
  EXPECT_EQ(s.conflicts[1].PlistPath, user(LegacyLabels()[1]));
  EXPECT_TRUE(s.conflicts[1].Removable);
  EXPECT_EQ(s.conflicts[2].Scope, "system");

  plant(layout_.bundleAgentsDir, AgentLabel());
  layout_.xpcServiceName = LegacyLabels()[1];  // this very job: not booted out
  ReconcileResult r = Reconcile(layout_);
  EXPECT_EQ(r.manager, "installer");
  // All three files go, including those whose labels are not booted out.
  EXPECT_EQ(r.removed,
            (std::vector<std::string>{user(AgentLabel()), user(LegacyLabels()[0]), user(LegacyLabels()[1])}));
  // The current label is never booted out and the second older one is set as this process's own
  // job, which leaves only the first.
  EXPECT_EQ(booted_, (std::vector<std::string>{LegacyLabels()[0]}));
  // Without a home folder, nothing is removed.
  plant(*layout_.userAgentsDir, AgentLabel());
  layout_.userAgentsDir.reset();
  EXPECT_TRUE(Reconcile(layout_).removed.empty());
}

// Provokes real file system errors and checks the prefix each operation puts before them.
TEST_F(AgentsTest, InstallFailures) {
  // A plain file stands where a folder is needed, so creating the LaunchAgents folder beneath it
  // fails.
  std::string blocker = dir_.path() + "/file";
  std::ofstream(blocker) << "x";
  base::Result<InstallResult> r = InstallTo(layout_, blocker + "/LaunchAgents/a.plist", "/bin/zarnud");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("create LaunchAgents dir: ")) << r.error().message();
  ASSERT_EQ(::mkdir((dir_.path() + "/full").c_str(), 0700), 0);
  // unlink refuses a directory with an error other than ENOENT, so this cannot pass as a file
  // already gone.
  ASSERT_EQ(::mkdir((dir_.path() + "/full/x.plist").c_str(), 0700), 0);
  std::ofstream(dir_.path() + "/full/x.plist/inside") << "x";
  base::Error err = UninstallFrom(dir_.path() + "/full/x.plist");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("remove plist: ")) << err.message();
}

TEST(BootOut, RunsLaunchctlWithTheChildEnvironment) {
  base::ScopedTempDir dir;
  std::string record = dir.path() + "/argv";
  std::string fake = dir.path() + "/launchctl";
  // The script writes its arguments, then how many environment lines name the key. grep -c prints
  // 0 but exits with status 1 when nothing matches, hence the explicit exit 0.
  std::ofstream(fake) << "#!/bin/sh\necho \"$@\" > " << base::ShellQuoted(record)
                      << "\nenv | grep -c OPENAI_API_KEY >> " << base::ShellQuoted(record) << "\nexit 0\n";
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  childenv::InstalledStore store;
  childenv::ScopedEnv env;
  // The script's folder comes first so that it is found as launchctl; the other two supply env and
  // grep.
  env.Set("PATH", dir.path() + ":/usr/bin:/bin");
  // Set in this process only to show that it does not reach the child.
  env.Set("OPENAI_API_KEY", "sk-planted");
  env.Set("HOME", dir.path());
  Layout layout = DefaultLayout();
  EXPECT_EQ(layout.userAgentsDir, dir.path() + "/Library/LaunchAgents");
  ASSERT_FALSE(layout.bootOut("studio.zarnu.zarnud"));
  // The final 0 is the count from grep: the variable was absent from the child's environment.
  EXPECT_EQ(*base::ReadFile(record), "bootout gui/" + std::to_string(::getuid()) + "/studio.zarnu.zarnud\n0\n");
  // DefaultLayout reads the environment on each call, so a new layout sees the change.
  env.Set("ZARNUD_SYSTEM_AGENTS_DIR", dir.path() + "/sys");
  EXPECT_EQ(DefaultLayout().systemAgentsDir, dir.path() + "/sys");
}

// bootOut must return the environment's error before it starts a child. PATH names only an empty
// folder, so no real launchctl could be found either; the message tells the two failures apart.
TEST(BootOut, EmptyStoreRunsNothing) {
  base::ScopedTempDir dir;
  childenv::InstalledStore store(false);
  childenv::ScopedEnv env;
  env.Set("PATH", dir.path());
  base::Error err = DefaultLayout().bootOut("studio.zarnu.zarnud");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("defines no accounts"), std::string::npos) << err.message();
}

}  // namespace
}  // namespace zarnud::launchctl
