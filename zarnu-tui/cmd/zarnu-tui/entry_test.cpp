// The program's version text, command line and start-up failures, the
// projects root it settles on, and the built program in tmux with and
// without a daemon.
#include "zarnu-tui/cmd/zarnu-tui/entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/child.h"
#include "base/env_testing.h"
#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/program_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/zarnud_process_testing.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/activity/activity_testing.h"
#include "zarnu-tui/internal/loop/tmux_testing.h"
#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

namespace tui::cmd {
namespace {

// A stamp other than "dev" or empty wins over the build identity and is trimmed. Otherwise the
// revision is cut to 12 characters, "0123456789abcdef0123" giving "0123456789ab", and "-dirty"
// follows only when there is a revision: the last case is dirty but shows plain "devel".
TEST(VersionTextTest, Table) {
  struct Case {
    std::string stamped;
    BuildIdentity build;
    std::string want;
  };
  const std::string rev = "0123456789abcdef0123";
  const Case cases[] = {
      {"v0.0.60", {rev, "", true}, "zarnu-tui v0.0.60"},
      {" v1.2.3 ", {}, "zarnu-tui v1.2.3"},
      {" dev ", {rev, "", false}, "zarnu-tui devel+0123456789ab"},
      {"dev", {rev, "", true}, "zarnu-tui devel+0123456789ab-dirty"},
      {"", {"abc", "", false}, "zarnu-tui devel+abc"},
      {"dev", {"", "", true}, "zarnu-tui devel"},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionText(c.stamped, c.build), c.want) << c.stamped;
}

// The built program run to its end in a temporary home.
struct Ran {
  // Differs from the statuses 0, 1 and 2 that Run returns.
  int code = -1;
  std::string out, err;
};
// The outcome of RunChild itself is dropped; callers judge by the exit code and the two captured
// streams.
Ran runProgram(const std::string& home, const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {ZARNU_TUI_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = offlineEnv(home, "/usr/bin:/bin");
  spec.env->push_back("TERM=dumb");
  // The usage and the errors go to the error stream, which the checks below read.
  spec.keep_stderr = true;
  base::ChildRun run;
  (void)base::RunChild(base::Background(), spec, &run);
  return Ran{run.code, run.out, run.err};
}

// Runs git on the source tree, whatever the test's working directory is.
std::string git(const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", ZARNU_SOURCE_DIR};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  base::ChildRun run;
  (void)base::RunChild(base::Background(), spec, &run);
  return run.out;
}

TEST(ProgramTest, CommandLineAndStartUpFailures) {
  base::ScopedTempDir home;
  Ran version = runProgram(home.path(), {"--version"});
  EXPECT_EQ(version.code, 0);
  // Cut to the same 12 characters as the program's version text, which also drops the trailing
  // newline.
  std::string head = git({"rev-parse", "HEAD"}).substr(0, 12);
  // The porcelain form prints nothing for an unchanged tree, so any output means dirty.
  bool dirty = !git({"status", "--porcelain"}).empty();
  EXPECT_EQ(version.out, "zarnu-tui devel+" + head + (dirty ? "-dirty" : "") + "\n");

  Ran help = runProgram(home.path(), {"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err.rfind("Usage of zarnu-tui:\n", 0), 0u);
  EXPECT_NE(help.err.find("Force CLI-only mode (skip zarnud discovery)"), std::string::npos);
  // The option is given with two dashes, but the parser's message names it with one.
  Ran bogus = runProgram(home.path(), {"--bogus"});
  EXPECT_EQ(bogus.code, 2);
  EXPECT_EQ(bogus.err.rfind("flag provided but not defined: -bogus\nUsage of zarnu-tui:\n", 0), 0u) << bogus.err;

  std::string config = home.path() + "/.zarnu/config.json";
  ASSERT_FALSE(base::MkdirAll(home.path() + "/.zarnu", 0700));
  // JSON that stops in the middle of an object, so loading fails at the parsing step.
  std::ofstream(config) << "{\"provider\": ";
  Ran bad = runProgram(home.path(), {"--no-daemon"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err.rfind(
                "Error: failed to load config: failed to load config from " + config + ": failed to parse config: ", 0),
            0u)
      << bad.err;
  // With a named file the path appears twice: once from the prefix that Run adds and once from the
  // loader's own message. The default lookup above has it only once.
  Ran named = runProgram(home.path(), {"--config", config});
  EXPECT_EQ(named.code, 1);
  EXPECT_EQ(named.err.rfind(
                "Error: failed to load config from " + config + ": failed to load config from " + config + ": ", 0),
            0u)
      << named.err;

  // Opening the stream truncates the file, so the broken text is replaced by an empty but valid
  // object.
  std::ofstream(config) << "{}";
  // A plain file used as a parent folder makes creating "file/projects" fail even for a user whom
  // permissions would not stop.
  std::ofstream(home.path() + "/file") << "x";
  Ran blocked = runProgram(home.path(), {"--no-daemon", "--projects-dir", home.path() + "/file/projects"});
  EXPECT_EQ(blocked.code, 1);
  // Searched for anywhere, not just at the start, because buildAndRun may print an adapter warning
  // before this error.
  EXPECT_NE(blocked.err.find("Error: failed to create app: failed to resolve projects directory: failed to create "
                             "projects directory: "),
            std::string::npos)
      << blocked.err;
}

TEST(ResolveProjectsRootTest, ConfigThenDaemonThenDefault) {
  base::ScopedTempDir home;
  // Moves the default root into the temporary folder; the variable is restored when the test ends.
  base::ScopedEnv home_env("HOME", home.path().c_str());
  const std::string default_root = activity::LoggedPair("path", home.path() + "/zarnu/projects");
  // The history is checked by index below, so entries from earlier tests must go.
  activity::Clear();
  zarnud::FakeDaemon daemon(home.path());
  daemon.Route("GET /api/settings", 200, R"({"config":{"projects_root":"/srv/stories"}})");
  zarnud::Client client(daemon.BaseURL(), daemon.token());
  domain::Config config;
  config.projects_root = "~/mine";
  // The configured value comes back as written, with "~" not expanded, and this call logs no root.
  EXPECT_EQ(ResolveProjectsRoot(config, &client), "~/mine");
  config.projects_root = "  ";
  EXPECT_EQ(ResolveProjectsRoot(config, &client), "/srv/stories");
  // Answers the same route with a blank root, so the daemon is reachable but the default must be
  // used.
  daemon.Route("GET /api/settings", 200, R"({"config":{"projects_root":" "}})");
  EXPECT_EQ(ResolveProjectsRoot(config, &client), home.path() + "/zarnu/projects");
  EXPECT_EQ(ResolveProjectsRoot(config, nullptr), home.path() + "/zarnu/projects");
  std::vector<std::string> history = activity::History();
  // The first call logged no root, so entry 0 belongs to the call answered by the daemon and entry
  // 1 to the first fall back to the default.
  EXPECT_NE(history[0].find("projects root: from zarnud path=/srv/stories"), std::string::npos);
  EXPECT_NE(history[1].find("projects root: default " + default_root), std::string::npos) << history[1];
}

// The program with args in tmux, the built tool's folder on its PATH.
loop::TmuxSession::Options inTmux(const std::string& home, const std::vector<std::string>& args) {
  return programInTmux(home, toolsFolder() + ":/usr/bin:/bin", args);
}

// Waits (at most 10 s, scaled) until the log file holds text.
bool logHas(const std::string& home, const std::string& text) {
  // The deadline is fixed once, and the loop has no condition, so it ends only through the
  // returns. The text is looked for before the clock is checked, which gives at least one attempt.
  // A log file that does not exist yet counts as not holding the text.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));;) {
    base::Result<std::string> log = base::ReadFile(home + "/.zarnu/logs/zarnu-tui.log");
    if (log.ok() && log->find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ProgramTest, RunsWithoutADaemonAndQuitsOnQ) {
  base::ScopedTempDir home;
  loop::TmuxSession tmux(inTmux(home.path(), {"--no-daemon"}));
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.WaitFor("Welcome to Zarnu TUI"));
  tmux.Keep("started");
  EXPECT_TRUE(logHas(home.path(), "zarnud backend: skipped (--no-daemon)"));
  EXPECT_TRUE(logHas(home.path(), "app initialized view=welcome"));
  tmux.SendKeys({"q"});
  // Waiting for the end text before the capture keeps the check below from looking at a screen the
  // program still owns.
  ASSERT_TRUE(tmux.WaitFor("tui-ended 0"));
  tmux.Keep("ended");
  EXPECT_EQ(tmux.Capture().find("Welcome to Zarnu TUI"), std::string::npos) << "the main screen is back";
  // The start was logged with view=welcome and the key with view=onboarding: the view changed in
  // between.
  EXPECT_TRUE(logHas(home.path(), "quit requested key=q view=onboarding"));
}

TEST(ProgramTest, FindsTheDaemonAndFallsBackWhenItIsGone) {
  base::ScopedTempDir home;
  ZarnudProcess zarnud(home.path(), "/usr/bin:/bin");
  ASSERT_TRUE(zarnud.ok());
  // Kept for the message expected after the kill, which names this process.
  const pid_t daemon = zarnud.pid();
  base::Result<std::string> runtime = base::ReadFile(home.path() + "/.zarnu/runtime.json");
  ASSERT_TRUE(runtime.ok());
  // The search text is 8 characters long, so the number starts at port_at + 8 and runs to the next
  // comma or newline. With "4312," the comma is at port_at + 12, giving a length of 12 - 8 = 4.
  size_t port_at = runtime->find("\"port\": ");
  ASSERT_NE(port_at, std::string::npos);
  std::string port = runtime->substr(port_at + 8, runtime->find_first_of(",\n", port_at) - port_at - 8);
  {
    // Lives in its own block, so this session is gone before the daemon is killed and the second
    // one starts.
    loop::TmuxSession tmux(inTmux(home.path(), {}));
    ASSERT_TRUE(tmux.ok());
    EXPECT_TRUE(logHas(home.path(), "zarnud backend: connected url=http://127.0.0.1:" + port + " authenticated=true"));
    // The daemon's settings bring the onboarding's question in place of the
    // welcome page: keys go to the program once the question is up.
    ASSERT_TRUE(tmux.WaitFor("How do you want to run AI?", std::chrono::seconds(60)))
        << "keys go to the program only once its screen has settled";
    tmux.Keep("connected");
    tmux.SendKeys({"C-c"});
    EXPECT_TRUE(tmux.WaitFor("tui-ended 0"));
  }
  // Leaves a runtime file that names a dead process, which is the state the second session has to
  // cope with.
  zarnud.Kill();
  ASSERT_TRUE(base::ReadFile(home.path() + "/.zarnu/runtime.json").ok()) << "the killed daemon leaves its file";
  loop::TmuxSession tmux(inTmux(home.path(), {}));
  ASSERT_TRUE(tmux.ok());
  // This text comes from a failed discovery, so connect gave up before the ping; a daemon that was
  // found but silent would log "not responding" instead.
  EXPECT_TRUE(logHas(home.path(), "zarnud backend: unavailable, using CLI fallback reason=\"zarnud process (pid " +
                                      std::to_string(daemon) + ") is not running\""));
  // Without a daemon no question comes: the welcome page stays.
  ASSERT_TRUE(tmux.WaitFor("Welcome to Zarnu TUI"));
  tmux.Keep("fallback");
  tmux.SendKeys({"C-c"});
  EXPECT_TRUE(tmux.WaitFor("tui-ended 0"));
}

}  // namespace
}  // namespace tui::cmd
