// The one way the system runs another program: RunChild starts it from an
// argument vector (never through a shell) with posix_spawn, in a process group
// of its own, and reads its standard output and standard error at the same
// time, so a child that fills one pipe never stalls on it. When the context
// ends, or no line arrived within the no-progress window, the whole group is
// stopped, grandchildren included: SIGTERM first, so that a program can
// remove its lock files and stop what it started itself, then SIGKILL. Safe
// from several threads; each call owns its child.
//
// A program whose children must not outlive it (one that another program
// runs and stops) ends through EndProcessAfterChildren, which stops every
// child RunChild started in the process; stop_signals.h does that on
// SIGTERM, SIGINT and SIGHUP.
//
//   base::ChildSpec spec;
//   spec.argv = {"/usr/bin/git", "status", "--short"};
//   spec.dir = root;
//   spec.on_stderr_line = [](std::string_view line) { Log(line); };
//   base::ChildRun run;
//   base::Error err = base::RunChild(ctx, spec, &run);
//   // run.out: all of standard output; run.code: 0, the exit status, or -1
#ifndef BASE_CHILD_H_
#define BASE_CHILD_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base {

// "child process failed": wrapped by the error of a child that ended with a
// non-zero status ("exit status 3") or by a signal ("signal: killed").
const Error& ErrChildFailed();
// "child process made no progress": wrapped by the error of a child stopped
// because no line arrived within its window ("no progress for 2m0s").
const Error& ErrChildNoProgress();

// How long a stopped group has, after SIGTERM, before SIGKILL: longer than
// the grace a program run by this runner gives its own children when it is
// stopped, so that it can stop them before it is killed.
inline constexpr std::chrono::seconds kChildStopGrace{2};

// Receives one line of a stream, without its line feed (a carriage return
// stays). The bytes are valid only during the call.
using ChildLineFunc = std::function<void(std::string_view line)>;

// A descriptor of this process that a child gets, open, at a number of its
// own.
struct PassedDescriptor {
  int fd = -1;  // this process's descriptor; it keeps its own flags
  int as = -1;  // the child's number for it, above 2
};

// What to run and how.
struct ChildSpec {
  // The program and its arguments; argv[0] is the program file. A name
  // without "/" is looked up with LookPath (lookpath.h), in this process's
  // PATH.
  std::vector<std::string> argv;
  // The working directory; empty: this process's.
  std::string dir;
  // The child's whole environment ("NAME=value" entries, passed as given);
  // none: a copy of this process's environment.
  std::optional<std::vector<std::string>> env;
  // Bytes for standard input, which is then closed; none: /dev/null.
  std::optional<std::string> input;
  // Descriptors the child gets besides its standard streams, each at its
  // own number and left open across its exec; no other descriptor of this
  // process reaches it (they are opened close-on-exec). A number below 3,
  // or given twice, fails the start.
  std::vector<PassedDescriptor> pass_fds;
  // Starts the child in a session of its own (its group is still its own):
  // it has no controlling terminal, so a program that would take the
  // terminal this process runs on, such as an interactive shell started
  // from a background job, cannot be stopped waiting for it.
  bool new_session = false;

  // Called with each complete line as it arrives; a last line without a line
  // feed is not passed (its bytes are still in ChildRun::out / err) unless
  // pass_last_line is set.
  ChildLineFunc on_stdout_line;
  ChildLineFunc on_stderr_line;
  // Hands the bytes after a stream's last line feed to its callback as one
  // more line when the stream ends (a stream that ends with a line feed
  // has no such line).
  bool pass_last_line = false;
  // When positive, the longest line, its line feed included, that a
  // callback gets: a longer one ends the callbacks of its stream (the
  // stream is still read to its end, so the child never blocks on it) and
  // sets ChildRun::stdout_line_too_long or stderr_line_too_long.
  std::size_t max_line_bytes = 0;
  // Points the child's error stream at the standard-output pipe, so that
  // ChildRun::out and on_stdout_line hold both streams in the order
  // written; standard error, its callback and its tail then get nothing.
  bool merge_stderr = false;

  // Whether ChildRun::out and ChildRun::err get the whole streams.
  bool keep_stdout = true;
  bool keep_stderr = false;
  // The most bytes ChildRun::err_tail keeps of the end of standard error.
  std::size_t stderr_tail_bytes = 4096;

  // The no-progress window: when positive, the group is stopped once this
  // long passes without a complete line on a stream that re-arms it.
  std::chrono::nanoseconds no_progress{0};
  bool stdout_rearms = true;
  bool stderr_rearms = true;

  // How a stop (the context ended, or the window passed) ends the group:
  // SIGTERM, then SIGKILL once its leader has exited or this long has
  // passed, whichever comes first; zero: SIGKILL at once.
  std::chrono::nanoseconds stop_grace = kChildStopGrace;
  // Whether the group gets a second SIGTERM halfway through stop_grace:
  // for a program that holds its first stop back while it finishes a write
  // its children make (stop_signals.h, StopDeferral) and stops them on a
  // second one, so that a write that hangs is still ended, its children
  // with it, before the SIGKILL.
  bool stop_twice = false;

  // Once the child has exited or been stopped, how long its output pipes may
  // stay open (held by a descendant) before what they hold is read, they are
  // closed and the call returns; zero: no limit.
  std::chrono::nanoseconds wait_delay = std::chrono::milliseconds(500);
};

// What a run left behind.
struct ChildRun {
  // The exit status, or -1 when the child ended by a signal or never ran.
  int code = -1;
  // The signal that ended the child, else 0.
  int signal = 0;
  // Standard output and error, when ChildSpec asks to keep them.
  std::string out;
  std::string err;
  // The end of standard error: at most stderr_tail_bytes; a line cut by the
  // bound is dropped; surrounding white space removed.
  std::string err_tail;
  // Whether a line longer than ChildSpec::max_line_bytes ended the line
  // callbacks of the stream.
  bool stdout_line_too_long = false;
  bool stderr_line_too_long = false;
};

// Runs the child to its end. No error when it exits with status 0. Else:
// the start failure ("start /x: no such file or directory", wrapping the
// system error's sentinel; a name not on PATH wraps ErrProgramNotFound());
// the context's error when it ended (the group stopped; a context already
// ended starts nothing); "no progress for <window>" wrapping
// ErrChildNoProgress(); "exit status N" or "signal: <name>" wrapping
// ErrChildFailed(). run, when given, is filled in every case. Once
// EndProcessAfterChildren has begun, a call neither starts a child nor
// returns.
Error RunChild(const Context& ctx, const ChildSpec& spec, ChildRun* run = nullptr);

// Ends this process as the signal sig would have (its default action), once
// the children RunChild started in it are stopped: each running child's
// group gets SIGTERM and, once its leader has exited or grace has passed,
// SIGKILL (zero: SIGKILL at once). From the call on, RunChild starts no
// child and no RunChild call returns, so no caller goes on with the run of
// a child that was stopped under it. Safe from any thread, not from a
// signal handler.
[[noreturn]] void EndProcessAfterChildren(int sig, std::chrono::nanoseconds grace);

}  // namespace base

#endif  // BASE_CHILD_H_
