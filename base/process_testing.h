// Test support for child processes. Not for use from several threads.
#ifndef BASE_PROCESS_TESTING_H_
#define BASE_PROCESS_TESTING_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace base {

// The descriptors this process has open (the entries of /proc/self/fd, the
// listing's own included), for tests that check none is left behind.
int OpenDescriptorCount();

// How many of process pid's descriptors are open on the file at path (made
// canonical first, as /proc/<pid>/fd names files): a process that waits
// for a lock by polling keeps its file open meanwhile, which a test reads
// to know the wait has begun. 0 for a process that is gone.
int DescriptorsOpenOn(pid_t pid, const std::string& path);

// Whether the process has ended (gone, or a zombie awaiting its reaper),
// waiting up to five seconds (scaled: base/timescale_testing.h) for a kill
// to land.
bool ProcessGone(pid_t pid);

// Whether process pid has taken the signal sig sent to it, waiting up to
// five seconds (scaled) for it to: the signal is no longer pending for the
// process as a whole (/proc/<pid>/status, ShdPnd), so a thread of it that
// waits for the signal (sigwait) or a handler has it. Send a signal and
// wait for this before sending it again: two of one kind that are both
// pending are taken once.
bool SignalTaken(pid_t pid, int sig);

// Kills pid and every process descended from it with SIGKILL: for a child
// that may have started programs of its own (in groups or sessions of
// their own) that would outlive it when a test ends early. Each process is
// stopped first, and the processes are looked up again until no new one
// appears, so that none starts another unseen. Reaps none of them; the
// pids it killed, pid first.
std::vector<pid_t> KillProcessTree(pid_t pid);

// Kills every process of the session that leader leads, or led: a
// process that leader started in its session stays in it when leader (or
// its own parent) dies, with init for a parent, out of reach of
// KillProcessTree. Each goes with every process descended from it, in a
// session of its own too (KillProcessTree), leader's own tree first while
// it runs; the session is looked at again until nothing of it runs.
// Waits until each killed process has ended (ProcessGone) and returns the
// pids of those that had not. Does nothing while a process with leader's
// pid runs that is not a child of this process: the pid is then another
// program's, and so is any session of that number. Reaps none of them.
std::vector<pid_t> KillSession(pid_t leader);

// A helper program a test talks to line by line: started from argv with
// its standard input and output on pipes (standard error is the test's).
// The destructor kills it with SIGKILL if it still runs and reaps it.
class InteractiveChild {
 public:
  explicit InteractiveChild(std::vector<std::string> argv);
  ~InteractiveChild();
  InteractiveChild(const InteractiveChild&) = delete;
  InteractiveChild& operator=(const InteractiveChild&) = delete;

  // Whether it started.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line it writes, without the line feed; none when nothing comes
  // within timeout (scaled by ScaledBound: an upper bound, never what the
  // test checks) or its output ends.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Closes its standard input, so that a child reading to the end goes on.
  void CloseInput();
  // Waits for it to end and returns the wait status.
  int Wait();
  // Kills it with SIGKILL and returns the wait status.
  int Kill();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

}  // namespace base

#endif  // BASE_PROCESS_TESTING_H_
