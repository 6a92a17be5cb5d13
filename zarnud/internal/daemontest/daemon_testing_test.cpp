// The harness ends what a daemon it started has started: a test that kills
// the daemon, through the harness or around it, leaves no process behind.
#include "zarnud/internal/daemontest/daemon_testing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/fileio.h"
#include "base/process_testing.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"

namespace zarnud::daemontest {
namespace {

// A zarnu-tools in bin that runs the built one, but for the voice seed
// that zarnud runs as it starts: that one starts a program in a session
// of its own, writes its pid and then its own into files of the folder
// above bin, and sleeps for ten minutes as the tool run the daemon waits
// for.
void writeHangingSeed(const std::string& bin) {
  const std::string dir = bin.substr(0, bin.rfind('/'));
  std::ofstream(bin + "/zarnu-tools") << "#!/bin/sh\n"
                                         "if [ \"$*\" = 'voice seed' ]; then\n"
                                         "  setsid sleep 600 </dev/null >/dev/null 2>&1 &\n"
                                         "  echo $! > "
                                      << base::ShellQuoted(dir + "/grandchild") << "\n  echo $$ > "
                                      << base::ShellQuoted(dir + "/child.new") << "\n  mv "
                                      << base::ShellQuoted(dir + "/child.new") << " "
                                      << base::ShellQuoted(dir + "/child")
                                      << "\n"
                                         "  exec sleep 600\n"
                                         "fi\n"
                                         "exec "
                                      << base::ShellQuoted(Daemon::ToolsBinary()) << " \"$@\"\n";
  std::filesystem::permissions(bin + "/zarnu-tools", std::filesystem::perms::owner_all);
}

// The pid in the file, once it is there (0 when it does not come).
pid_t pidIn(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
  while (std::chrono::steady_clock::now() < until) {
    base::Result<std::string> text = base::ReadFile(path);
    if (text.ok() && !text->empty() && text->back() == '\n') return static_cast<pid_t>(std::stol(*text));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// A daemon killed while its start-up's voice seed runs, with a program the
// seed started in a session of its own: through Kill, or by the test
// itself before the harness goes. Either way the seed and its program have
// ended once the kill returns or the harness has gone.
TEST(DaemonHarnessTest, WhatAKilledDaemonStartedEndsWithIt) {
  for (bool through_kill : {true, false}) {
    SCOPED_TRACE(through_kill ? "killed by Kill" : "killed by the test, then the harness goes");
    base::ScopedTempDir scratch;
    const std::string bin = scratch.path() + "/bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    writeHangingSeed(bin);
    pid_t child = 0, grandchild = 0;
    {
      DaemonOptions options;
      options.env = {"PATH=" + bin + ":/usr/bin:/bin"};
      Daemon d(options);
      const Child daemon = d.Spawn({"--port", "0", "--no-socket"});
      ASSERT_GT(daemon.pid, 0);
      child = pidIn(scratch.path() + "/child");
      grandchild = pidIn(scratch.path() + "/grandchild");
      if (child <= 0 || grandchild <= 0) {
        EXPECT_EQ(Daemon::Kill(daemon), 128 + SIGKILL);
        base::Result<std::string> err = base::ReadFile(daemon.err);
        FAIL() << "the daemon ran no voice seed: " << (err.ok() ? *err : "");
      }
      if (through_kill) {
        EXPECT_EQ(Daemon::Kill(daemon), 128 + SIGKILL);
        EXPECT_TRUE(base::ProcessGone(child));
        EXPECT_TRUE(base::ProcessGone(grandchild));
        continue;
      }
      ASSERT_EQ(::kill(daemon.pid, SIGKILL), 0);
      EXPECT_EQ(Daemon::WaitExit(daemon), 128 + SIGKILL);
    }
    EXPECT_TRUE(base::ProcessGone(child));
    EXPECT_TRUE(base::ProcessGone(grandchild));
  }
}

}  // namespace
}  // namespace zarnud::daemontest
