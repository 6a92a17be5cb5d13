#include "base/child.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/lookpath.h"
#include "base/process_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "base/timescale_testing.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

ChildSpec shell(const std::string& script) {
  ChildSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  return spec;
}

TEST(RunChild, ReadsMegabytesOnBothStreamsAtOnce) {
  // Each stream alone overfills its pipe many times; the child writes all of
  // standard error before any standard output, so reading one stream after
  // the other would stall it.
  ChildSpec spec = shell(
      "i=0; yes eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee | head -n 50000 >&2;"
      "yes oooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo | head -n 50000;"
      "yes EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE | head -n 50000 >&2");
  spec.keep_stderr = true;
  int out_lines = 0, err_lines = 0;
  spec.on_stdout_line = [&](std::string_view line) {
    EXPECT_EQ(line.size(), 62u);
    ++out_lines;
  };
  spec.on_stderr_line = [&](std::string_view) { ++err_lines; };
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run)) << run.err_tail;
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out.size(), 50000u * 63);
  EXPECT_EQ(run.err.size(), 100000u * 63);
  EXPECT_EQ(out_lines, 50000);
  EXPECT_EQ(err_lines, 100000);
  // The tail: whole lines only, the last of them the stream's last line.
  EXPECT_LE(run.err_tail.size(), 4096u);
  EXPECT_GT(run.err_tail.size(), 4000u);
  EXPECT_EQ(run.err_tail.size() % 63, 62u);
  EXPECT_THAT(run.err_tail, StartsWith("EEEE"));
}

TEST(RunChild, FeedsInputBytes) {
  std::string input;
  for (int i = 0; input.size() < 3'000'000; ++i) input += "line " + std::to_string(i) + "\n";
  ChildSpec spec;
  spec.argv = {"cat"};
  spec.input = input;
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_TRUE(run.out == input);

  // A child that never reads its input neither stalls nor fails the call.
  spec.argv = {"/bin/true"};
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(run.code, 0);
}

TEST(RunChild, GivesExactlyTheEnvironmentAndDirectory) {
  ScopedTempDir dir;
  ChildSpec spec;
  spec.argv = {"/usr/bin/env"};
  spec.env = std::vector<std::string>{"A=1", "B=two words", "PATH=/nowhere"};
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(run.out, "A=1\nB=two words\nPATH=/nowhere\n");

  spec.env = std::vector<std::string>{};
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(run.out, "");

  spec.argv = {"/bin/pwd"};
  spec.dir = dir.path();
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(run.out, dir.path() + "\n");
}

TEST(RunChild, PassesOnlyTheDescriptorsItIsGiven) {
  ScopedTempDir dir;
  const std::string given = dir.path() + "/given", other = dir.path() + "/other";
  std::ofstream(given) << "given\n";
  std::ofstream(other) << "other\n";
  // Both opened close-on-exec, as every descriptor of the system is; the
  // first is passed at 3 and at 9, the second not at all.
  const int a = ::open(given.c_str(), O_RDONLY | O_CLOEXEC), b = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ChildSpec spec = shell("cat <&3; cat <&9; for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done");
  spec.pass_fds = {{a, 3}, {a, 9}};
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run)) << run.err;
  // One open file at two numbers: the second cat reads on from its end.
  EXPECT_THAT(run.out, StartsWith("given\n"));
  EXPECT_THAT(run.out, HasSubstr("\n3 " + given + "\n"));
  EXPECT_THAT(run.out, HasSubstr("\n9 " + given + "\n"));
  EXPECT_EQ(run.out.find(other), std::string::npos) << run.out;
  // The parent's descriptors keep their flags.
  EXPECT_EQ(::fcntl(a, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  for (const std::vector<PassedDescriptor>& bad :
       {std::vector<PassedDescriptor>{{a, 2}}, std::vector<PassedDescriptor>{{a, 4}, {b, 4}},
        std::vector<PassedDescriptor>{{-1, 5}}}) {
    spec.pass_fds = bad;
    EXPECT_TRUE(RunChild(Background(), spec, &run));
  }
  ::close(a);
  ::close(b);
}

TEST(RunChild, ReportsExitStatusAndSignal) {
  struct Case {
    const char* script;
    int code;
    int signal;
    const char* error;
  } cases[] = {
      {"exit 0", 0, 0, ""},
      {"echo oops >&2; exit 3", 3, 0, "exit status 3"},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated"},
      {"kill -KILL $$", -1, SIGKILL, "signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildRun run;
    Error err = RunChild(Background(), shell(c.script), &run);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(static_cast<bool>(err), Is(err, ErrChildFailed()));
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.signal, c.signal);
  }
  ChildRun run;
  Error err = RunChild(Background(), shell("echo oops >&2; exit 3"), &run);
  EXPECT_EQ(run.err_tail, "oops");
}

TEST(RunChild, ReportsStartFailures) {
  ChildSpec spec;
  spec.argv = {"/nonexistent/program"};
  Error err = RunChild(Background(), spec);
  EXPECT_EQ(err.message(), "start /nonexistent/program: no such file or directory");
  EXPECT_TRUE(Is(err, ErrNotExist()));

  spec.argv = {"zarnu-no-such-program"};
  err = RunChild(Background(), spec);
  EXPECT_EQ(err.message(), "start zarnu-no-such-program: program not found on PATH: zarnu-no-such-program");
  EXPECT_TRUE(Is(err, ErrProgramNotFound()));

  spec.argv = {"/bin/true"};
  spec.dir = "/nonexistent/dir";
  err = RunChild(Background(), spec);
  EXPECT_EQ(err.message(), "chdir /nonexistent/dir: no such file or directory");
}

TEST(RunChild, PassesLinesAsTheyArrive) {
  ChildSpec spec = shell("printf 'a\\r\\nb\\n\\nc'; printf 'x\\ny' >&2");
  std::vector<std::string> out, err;
  spec.on_stdout_line = [&](std::string_view l) { out.emplace_back(l); };
  spec.on_stderr_line = [&](std::string_view l) { err.emplace_back(l); };
  spec.keep_stderr = true;
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(out, (std::vector<std::string>{"a\r", "b", ""}));
  EXPECT_EQ(err, (std::vector<std::string>{"x"}));
  EXPECT_EQ(run.out, "a\r\nb\n\nc");
  EXPECT_EQ(run.err, "x\ny");

  // A line is handed over while the child still runs: the child waits for
  // a file that the callback creates.
  ScopedTempDir dir;
  std::string flag = dir.path() + "/flag";
  spec = shell("echo ready; i=0; while [ ! -e '" + flag +
               "' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; test -e '" + flag + "'");
  spec.on_stdout_line = [&](std::string_view) { std::ofstream(flag).put('x'); };
  EXPECT_FALSE(RunChild(Background(), spec, &run));
}

TEST(RunChild, MergedStreamsKeepTheOrderWritten) {
  ChildSpec spec = shell("printf 'a\\n'; printf 'b\\n' >&2; printf 'c'");
  spec.merge_stderr = true;
  spec.pass_last_line = true;
  spec.keep_stderr = true;
  std::vector<std::string> lines;
  spec.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
  spec.on_stderr_line = [&](std::string_view) { ADD_FAILURE() << "no error stream of its own"; };
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(run.out, "a\nb\nc");
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.err_tail, "");
}

TEST(RunChild, LastLinesAndTheLineBound) {
  // The unterminated last line of each stream is handed over when asked.
  ChildSpec spec = shell("printf 'x\\ny'; printf 'e\\n' >&2");
  spec.pass_last_line = true;
  std::vector<std::string> out, err;
  spec.on_stdout_line = [&](std::string_view l) { out.emplace_back(l); };
  spec.on_stderr_line = [&](std::string_view l) { err.emplace_back(l); };
  ASSERT_FALSE(RunChild(Background(), spec));
  EXPECT_EQ(out, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(err, (std::vector<std::string>{"e"}));

  // A line over the bound ends its stream's callbacks; the rest is still
  // read, so a child that writes a megabyte more ends.
  spec = shell("printf '12345678\\n123456789\\nafter\\n'; head -c 1048576 /dev/zero; printf 'e1\\n' >&2");
  spec.max_line_bytes = 9;
  spec.pass_last_line = true;
  out.clear();
  err.clear();
  spec.on_stdout_line = [&](std::string_view l) { out.emplace_back(l); };
  spec.on_stderr_line = [&](std::string_view l) { err.emplace_back(l); };
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(out, (std::vector<std::string>{"12345678"}));
  EXPECT_EQ(err, (std::vector<std::string>{"e1"}));
  EXPECT_TRUE(run.stdout_line_too_long);
  EXPECT_FALSE(run.stderr_line_too_long);
  EXPECT_EQ(run.out.size(), 25u + 1048576u);

  // An unterminated line that grows past the bound counts too.
  spec = shell("head -c 100 /dev/zero | tr '\\0' x >&2");
  spec.max_line_bytes = 50;
  spec.on_stderr_line = [&](std::string_view) { ADD_FAILURE() << "too long a line"; };
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_TRUE(run.stderr_line_too_long);
}

TEST(RunChild, CancelKillsTheWholeGroup) {
  // The leader ends on SIGTERM; its grandchild does too, or ignores it: the
  // group is killed once the leader has ended, not when a minute's grace
  // is over.
  for (const char* script :
       {"sleep 60 & echo $!; sleep 60", "(trap '' TERM; exec sh -c 'echo $$; exec sleep 60') & wait"}) {
    SCOPED_TRACE(script);
    ChildSpec spec = shell(script);
    spec.stop_grace = 60s;
    auto [ctx, cancel] = WithCancel(Background());
    pid_t grandchild = 0;
    spec.on_stdout_line = [&, cancel = cancel](std::string_view line) {
      grandchild = std::stoi(std::string(line));
      cancel();
    };
    ChildRun run;
    Error err = RunChild(ctx, spec, &run);
    EXPECT_TRUE(Is(err, ErrCanceled())) << err.message();
    EXPECT_EQ(run.signal, SIGTERM);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ProcessGone(grandchild));
  }

  // A deadline ends it the same way.
  auto [timed, stop] = WithTimeout(Background(), 100ms);
  Error err = RunChild(timed, shell("sleep 60"));
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded())) << err.message();
  stop();

  // Without a thread to watch the context, the loop sees the deadline on
  // its own.
  ScopedThreadStartRefusal refuse;
  auto [unwatched, stop_unwatched] = WithTimeout(Background(), 100ms);
  err = RunChild(unwatched, shell("sleep 60"));
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded())) << err.message();
  EXPECT_GE(refuse.refused(), 1);
  stop_unwatched();
}

TEST(RunChild, AStopSendsSIGTERMFirstAndSIGKILLAfterTheGrace) {
  // Each child makes a lock file, says "ready" and waits; the stop comes
  // with that line. A program that cleans up on SIGTERM gets to (as Git
  // removes its index lock); one that ignores it still ends.
  ScopedTempDir dir;
  const std::string lock = dir.path() + "/index.lock";
  const std::string make_lock = "touch '" + lock + "'; ";
  const std::string wait = "echo ready; while :; do sleep 0.05; done";
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds grace;
    bool lock_removed;
    int code;
    int signal;
    bool twice = false;  // ChildSpec::stop_twice
  } cases[] = {
      {"cleans up on SIGTERM", "trap 'rm -f \"" + lock + "\"; exit 7' TERM; " + make_lock + wait, 60s, true, 7, 0},
      {"ignores SIGTERM", "trap '' TERM; " + make_lock + wait, 200ms, false, -1, SIGKILL},
      {"no grace: SIGKILL at once", "trap 'rm -f \"" + lock + "\"; exit 7' TERM; " + make_lock + wait, 0ms, false, -1,
       SIGKILL},
      // A program that holds the first SIGTERM back and ends on a second:
      // stopped twice it ends by itself halfway through the grace (which
      // leaves it as long again to do so), else by the SIGKILL.
      {"holds the first back, stopped twice", "trap 'trap \"exit 9\" TERM' TERM; " + make_lock + wait, ScaledBound(2s),
       false, 9, 0, true},
      {"holds the first back, stopped once", "trap 'trap \"exit 9\" TERM' TERM; " + make_lock + wait, 300ms, false, -1,
       SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = WithCancel(Background());
    ChildSpec spec = shell(c.script);
    spec.stop_grace = c.grace;
    spec.stop_twice = c.twice;
    spec.on_stdout_line = [cancel = cancel](std::string_view) { cancel(); };
    ChildRun run;
    Error err = RunChild(ctx, spec, &run);
    EXPECT_TRUE(Is(err, ErrCanceled())) << err.message();
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.signal, c.signal);
    struct stat st;
    EXPECT_EQ(::stat(lock.c_str(), &st) != 0, c.lock_removed);
    ::unlink(lock.c_str());
  }
}

TEST(RunChild, StartsNothingForAnEndedContext) {
  ScopedTempDir dir;
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  Error err = RunChild(ctx, shell("touch '" + dir.path() + "/marker'"));
  EXPECT_TRUE(Is(err, ErrCanceled()));
  struct stat st;
  EXPECT_NE(::stat((dir.path() + "/marker").c_str(), &st), 0);
}

TEST(RunChild, NoProgressWindow) {
  // Lines come every 20 ms, a small share of the window however loaded the
  // machine. The steady child writes them for longer than the window in all,
  // so it completes only when each line re-arms it; the long one would write
  // them for far longer than any window, so only the window ends it.
  const std::chrono::milliseconds window = ScaledBound(600ms);
  auto lines = [](long long n) {
    return "i=0; while [ $i -lt " + std::to_string(n) + " ]; do i=$((i+1)); echo $i; sleep 0.02; done";
  };
  const long long steady = window.count() * 3 / 2 / 20;
  struct Case {
    std::string script;
    bool stdout_rearms;
    std::chrono::milliseconds window;
    bool fires;
  } cases[] = {
      {lines(steady), true, window, false},
      {lines(ScaledBound(20s).count() / 20), false, window, true},
      {"echo started; sleep 60", true, 300ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildSpec spec = shell(c.script);
    spec.no_progress = c.window;
    spec.stdout_rearms = c.stdout_rearms;
    ChildRun run;
    Error err = RunChild(Background(), spec, &run);
    if (!c.fires) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), steady);
      continue;
    }
    EXPECT_TRUE(Is(err, ErrChildNoProgress()));
    EXPECT_EQ(err.message(), "no progress for " + FormatDuration(c.window));
    EXPECT_EQ(run.signal, SIGTERM);
  }
}

TEST(RunChild, WaitDelayBoundsADescendantHoldingThePipes) {
  ChildSpec spec = shell("sleep 60 & echo $!");
  spec.wait_delay = 100ms;
  ChildRun run;
  ASSERT_FALSE(RunChild(Background(), spec, &run));
  EXPECT_EQ(run.code, 0);
  pid_t grandchild = std::stoi(run.out);
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(RunChild, ChildStartsWithNoBlockedOrIgnoredSignals) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  ChildSpec spec;
  spec.argv = {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  ChildRun run;
  Error err = RunChild(Background(), spec, &run);
  ::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_FALSE(err) << err.message();
  // The standard signals 1 to 31; the C library reserves some above them.
  std::istringstream status(run.out);
  std::string name, mask;
  int seen = 0;
  while (status >> name >> mask) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffull, 0u);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}

TEST(RunChild, ASessionOfItsOwnHasNoControllingTerminal) {
  // The child's pid, group, session and terminal, from its /proc stat line
  // (the fields after the parenthesised name: state, ppid, pgrp, session,
  // tty_nr).
  struct Ids {
    long pid = 0, group = 0, session = 0, tty = -1;
  };
  auto idsOf = [](bool new_session) {
    ChildSpec spec = shell("echo $$; cat /proc/$$/stat");
    spec.new_session = new_session;
    ChildRun run;
    Error err = RunChild(Background(), spec, &run);
    EXPECT_FALSE(err) << err.message();
    Ids ids;
    std::istringstream in(run.out);
    in >> ids.pid;
    std::istringstream fields(run.out.substr(run.out.rfind(')') + 1));
    std::string state;
    long parent = 0;
    fields >> state >> parent >> ids.group >> ids.session >> ids.tty;
    return ids;
  };
  Ids alone = idsOf(true);
  ASSERT_GT(alone.pid, 0);
  EXPECT_EQ(alone.group, alone.pid);
  EXPECT_EQ(alone.session, alone.pid);
  EXPECT_EQ(alone.tty, 0);
  Ids usual = idsOf(false);
  EXPECT_EQ(usual.group, usual.pid);
  EXPECT_EQ(usual.session, static_cast<long>(::getsid(0)));

  // A stop still ends the whole group, grandchildren included.
  ChildSpec spec = shell("sleep 60 & echo $!; sleep 60");
  spec.new_session = true;
  auto [ctx, cancel] = WithCancel(Background());
  pid_t grandchild = 0;
  spec.on_stdout_line = [&, cancel = cancel](std::string_view line) {
    grandchild = std::stoi(std::string(line));
    cancel();
  };
  Error err = RunChild(ctx, spec);
  EXPECT_TRUE(Is(err, ErrCanceled())) << err.message();
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(LookPath, FindsExecutableFilesInAbsoluteDirectories) {
  ScopedTempDir dir;
  std::string plain = dir.path() + "/tool";
  std::ofstream(plain) << "#!/bin/sh\n";
  EXPECT_FALSE(LookPathIn("tool", dir.path()).ok());  // not executable
  ::chmod(plain.c_str(), 0755);
  Result<std::string> found = LookPathIn("tool", "relative:" + dir.path() + "/:/usr/bin");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, plain);
  EXPECT_FALSE(LookPathIn("tool", ":relative").ok());
  EXPECT_EQ(LookPathIn("sh", "/nowhere:/bin").value(), "/bin/sh");
  EXPECT_EQ(LookPathIn("/bin/sh", "").value(), "/bin/sh");
  Result<std::string> missing = LookPathIn("nothing-here", "/bin");
  EXPECT_EQ(missing.error().message(), "program not found on PATH: nothing-here");
  EXPECT_TRUE(Is(missing.error(), ErrProgramNotFound()));
}

}  // namespace
}  // namespace base
