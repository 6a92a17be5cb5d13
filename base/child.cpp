#include "base/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/lookpath.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "base/utf8.h"

extern char** environ;

namespace base {

const Error& ErrChildFailed() {
  static const Error* e = new Error(Error::New("child process failed"));
  return *e;
}

const Error& ErrChildNoProgress() {
  static const Error* e = new Error(Error::New("child process made no progress"));
  return *e;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a run without a process descriptor or a context watcher looks at
// the child and the context.
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr size_t kReadChunk = 64 * 1024;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Error makePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SysError("pipe", "", errno);
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return Error();
}

// One output stream of the child: its pipe, its line splitter and what is
// kept of it.
struct Stream {
  Fd fd;
  ChildLineFunc on_line;
  std::string* whole = nullptr;  // all bytes, when kept
  std::string partial;           // bytes after the last line feed, for on_line
  bool rearms = false;
  // The tail of the stream (standard error only): at most 2 * bound bytes
  // are held between trims; cut tells whether bytes were dropped in front.
  std::string* tail = nullptr;
  size_t tail_bound = 0;
  bool cut = false;
  // The line bound (0: none), and whether a line broke it.
  size_t max_line = 0;
  bool* too_long = nullptr;
  bool pass_last_line = false;

  // Takes a chunk; returns whether it held a line feed.
  bool Take(std::string_view chunk) {
    if (whole != nullptr) whole->append(chunk);
    if (tail != nullptr) {
      tail->append(chunk);
      if (tail->size() > 2 * tail_bound + kReadChunk) {
        tail->erase(0, tail->size() - tail_bound);
        cut = true;
      }
    }
    bool line = chunk.find('\n') != std::string_view::npos;
    if (on_line) {
      partial.append(chunk);
      size_t start = 0;
      if (line) {
        for (size_t nl; on_line && (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
          if (overLong(nl - start + 1)) break;
          on_line(std::string_view(partial).substr(start, nl - start));
        }
      }
      if (on_line) {
        partial.erase(0, start);
        (void)overLong(partial.size() + 1);
      }
    }
    return line;
  }

  // Hands over the unterminated last line when asked to; call once, at the
  // stream's end.
  void Finish() {
    if (on_line && pass_last_line && !partial.empty()) on_line(partial);
    partial.clear();
  }

 private:
  // Whether a line of size bytes (line feed included) breaks the bound; if
  // so, the callbacks of this stream end.
  bool overLong(size_t size) {
    if (max_line == 0 || size <= max_line) return false;
    on_line = nullptr;
    partial.clear();
    if (too_long != nullptr) *too_long = true;
    return true;
  }
};

// The end of a stream: the last bound bytes; when bytes were dropped, the
// first (cut) line goes too; white space trimmed.
std::string finishTail(std::string tail, size_t bound, bool cut) {
  if (tail.size() > bound) {
    tail.erase(0, tail.size() - bound);
    cut = true;
  }
  if (cut) {
    size_t nl = tail.find('\n');
    if (nl != std::string::npos) tail.erase(0, nl + 1);
  }
  return std::string(TrimWhiteSpace(tail));
}

std::string signalName(int sig) {
  const char* descr = ::sigdescr_np(sig);
  if (descr == nullptr) return Sprintf("signal %d", sig);
  std::string name(descr);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Writes to the child's standard input without letting a closed pipe raise
// SIGPIPE in this process: the signal is blocked in this thread for the
// write and a SIGPIPE the write raised is taken back.
ssize_t writeInput(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !already_pending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

// Whether the child has ended, without reaping it (its pid, and so its
// process group, stay reserved until waitpid).
bool childExited(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid;
}

void signalGroup(pid_t pid, int sig) {
  ::kill(-pid, sig);
  ::kill(pid, sig);
}

void killGroup(pid_t pid) { signalGroup(pid, SIGKILL); }

// Wakes a poll loop when a context ends: a thread waits on a child context
// and writes one byte to a pipe. Stop() ends the child context and joins.
class ContextWatch {
 public:
  explicit ContextWatch(const Context& ctx) {
    auto [watched, cancel] = WithCancel(ctx);
    cancel_ = std::move(cancel);
    if (makePipe(read_, write_)) return;
    int wfd = write_.get();
    Result<std::thread> t = StartThread([watched = watched, wfd] {
      watched.Wait();
      char byte = 1;
      while (::write(wfd, &byte, 1) < 0 && errno == EINTR) {
      }
    });
    if (t.ok()) {
      thread_ = std::move(*t);
    } else {
      read_.Close();
      write_.Close();
    }
  }
  ~ContextWatch() { Stop(); }
  ContextWatch(const ContextWatch&) = delete;
  ContextWatch& operator=(const ContextWatch&) = delete;

  // The descriptor that becomes readable when the context ends; -1 when no
  // watcher runs (the loop then looks at the context every tick).
  int fd() const { return read_.get(); }

  void Stop() {
    if (cancel_) cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  CancelFunc cancel_;
  Fd read_, write_;
  std::thread thread_;
};

// posix_spawn's file actions and attributes, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Adds the file actions that give the child each passed descriptor at its
// number: a close-on-exec copy above every such number, duplicated onto it
// (a duplicate is left open across exec). The copies are kept in *copies,
// which RunChild holds until it returns; being close-on-exec, none of them
// reaches the child.
Error passDescriptors(const std::vector<PassedDescriptor>& pass, SpawnSetup* setup, std::vector<Fd>* copies) {
  int above = 2;
  for (const PassedDescriptor& p : pass) {
    if (p.as < 3) return Errorf("start: descriptor %d cannot be passed as %d", p.fd, p.as);
    for (const PassedDescriptor& q : pass) {
      if (&q != &p && q.as == p.as) return Errorf("start: descriptor number %d is passed twice", p.as);
    }
    above = std::max(above, p.as);
  }
  for (const PassedDescriptor& p : pass) {
    const int copy = ::fcntl(p.fd, F_DUPFD_CLOEXEC, above + 1);
    if (copy < 0) return SysError("start: pass descriptor", std::to_string(p.fd), errno);
    copies->emplace_back(copy);
    posix_spawn_file_actions_adddup2(&setup->actions, copy, p.as);
  }
  return Error();
}

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The children RunChild started in this process and has not reaped yet (so
// each pid, and its process group, is still theirs), and whether the
// process is ending (EndProcessAfterChildren). A start holds `starting`
// shared from its look at `ending` until its child is recorded; the end
// begins holding it exclusively, so no child is started unseen.
struct RunningChildren {
  std::shared_mutex starting;
  std::mutex mu;
  std::vector<pid_t> pids;
  bool ending = false;
};

RunningChildren& running() {
  static RunningChildren* r = new RunningChildren;
  return *r;
}

bool processEnding() {
  RunningChildren& r = running();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.ending;
}

// Where a RunChild call stays once the process is ending: the signal that
// ends it is on its way.
[[noreturn]] void holdUntilTheProcessEnds() {
  for (;;) ::pause();
}

// posix_spawn, the child recorded as running; while the process ends,
// nothing starts and the call does not return.
int spawnRecorded(pid_t* pid, const std::string& program, const SpawnSetup& setup, char* const* argv,
                  char* const* envp) {
  RunningChildren& r = running();
  std::shared_lock<std::shared_mutex> starting(r.starting);
  if (processEnding()) {
    starting.unlock();
    holdUntilTheProcessEnds();
  }
  int rc = ::posix_spawn(pid, program.c_str(), &setup.actions, &setup.attr, argv, envp);
  if (rc == 0) {
    std::lock_guard<std::mutex> lock(r.mu);
    r.pids.push_back(*pid);
  }
  return rc;
}

// Forgets a child whose leader has ended, before it is reaped. While the
// process ends, what is left of its group is killed first.
void forgetChild(pid_t pid) {
  RunningChildren& r = running();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.ending) killGroup(pid);
  r.pids.erase(std::remove(r.pids.begin(), r.pids.end(), pid), r.pids.end());
}

}  // namespace

Error RunChild(const Context& ctx, const ChildSpec& spec, ChildRun* run) {
  ChildRun local;
  ChildRun& r = run != nullptr ? *run : local;
  r = ChildRun();
  if (spec.argv.empty()) return Error::New("start: no program given");
  if (Error err = ctx.Err()) return err;

  std::string program = spec.argv[0];
  if (program.find('/') == std::string::npos) {
    Result<std::string> found = LookPath(program);
    if (!found.ok()) return Errorf("start %s: %w", program, found.error());
    program = *found;
  }
  std::vector<std::string> env_copy;
  if (!spec.env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env_copy.emplace_back(*e);
  }
  std::vector<char*> argv = cStrings(spec.argv);
  std::vector<char*> envp = cStrings(spec.env ? *spec.env : env_copy);

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (Error err = makePipe(out_r, out_w)) return err;
  if (!spec.merge_stderr) {
    if (Error err = makePipe(err_r, err_w)) return err;
  }
  if (spec.input) {
    if (Error err = makePipe(in_r, in_w)) return err;
  }

  SpawnSetup setup;
  if (spec.input) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_r.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, spec.merge_stderr ? out_w.get() : err_w.get(), 2);
  // Each passed descriptor is first copied above every number the child is
  // to get, so that no action overwrites a descriptor a later one copies;
  // the standard streams are set before, from pipes the copies cannot be.
  std::vector<Fd> passed;
  if (Error err = passDescriptors(spec.pass_fds, &setup, &passed)) return err;
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.dir.c_str());
  // A group of its own (in a session of its own when asked: a new session
  // is a new group too), every signal unblocked and at its default action:
  // a child must see the SIGTERM or SIGPIPE that this process blocks or
  // ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  const short group = spec.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&setup.attr, group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);

  pid_t pid = -1;
  int rc = spawnRecorded(&pid, program, setup, argv.data(), envp.data());
  if (rc != 0) {
    if (!spec.dir.empty() && rc == ENOENT && ::access(spec.dir.c_str(), F_OK) != 0) {
      return SysError("chdir", spec.dir, rc);
    }
    return SysError("start", program, rc);
  }
  out_w.Close();
  err_w.Close();
  in_r.Close();
  if (in_w.open()) ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
  if (err_r.open()) ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ContextWatch watch(ctx);
  bool tick = !pidfd.open() || watch.fd() < 0;

  Stream streams[2];
  streams[0].fd = std::move(out_r);
  streams[0].on_line = spec.on_stdout_line;
  streams[0].whole = spec.keep_stdout ? &r.out : nullptr;
  streams[0].rearms = spec.stdout_rearms;
  streams[1].fd = std::move(err_r);
  streams[1].on_line = spec.on_stderr_line;
  streams[1].whole = spec.keep_stderr ? &r.err : nullptr;
  streams[1].rearms = spec.stderr_rearms;
  std::string tail;
  streams[1].tail = &tail;
  streams[1].tail_bound = spec.stderr_tail_bytes;
  streams[0].too_long = &r.stdout_line_too_long;
  streams[1].too_long = &r.stderr_line_too_long;
  for (Stream& s : streams) {
    s.max_line = spec.max_line_bytes;
    s.pass_last_line = spec.pass_last_line;
  }

  const std::string_view input = spec.input ? std::string_view(*spec.input) : std::string_view();
  size_t input_done = 0;
  if (in_w.open() && input.empty()) in_w.Close();

  const bool windowed = spec.no_progress.count() > 0;
  const bool limited_drain = spec.wait_delay.count() > 0;
  Clock::time_point progress_deadline = Clock::now() + spec.no_progress;
  Clock::time_point drain_deadline;
  Clock::time_point kill_deadline;
  Clock::time_point again_deadline;  // of the second SIGTERM (stop_twice)
  bool exited = false;
  bool stopped = false;  // the context or the window stopped the group
  bool again = false;    // and it has had its second SIGTERM (or needs none)
  bool killed = false;   // and it has had its SIGKILL
  Error stop_err;
  std::string buf(kReadChunk, '\0');

  auto stop = [&](Error err) {
    stopped = true;
    stop_err = std::move(err);
    if (spec.stop_grace.count() > 0) {
      signalGroup(pid, SIGTERM);
      kill_deadline = Clock::now() + spec.stop_grace;
      again_deadline = Clock::now() + spec.stop_grace / 2;
      again = !spec.stop_twice;
    } else {
      killGroup(pid);
      killed = true;
    }
  };
  auto markExited = [&] {
    exited = true;
    drain_deadline = Clock::now() + spec.wait_delay;
    in_w.Close();
  };

  while (true) {
    if (!exited && tick && childExited(pid)) markExited();
    if (!stopped && tick && ctx.Done()) stop(ctx.Err());
    auto now = Clock::now();
    // A stopped group whose leader has ended, or whose grace has passed:
    // whatever of it is left is killed.
    if (stopped && !killed && (exited || now >= kill_deadline)) {
      killGroup(pid);
      killed = true;
    }
    if (stopped && !killed && !again && now >= again_deadline) {
      signalGroup(pid, SIGTERM);
      again = true;
    }
    if (exited && !streams[0].fd.open() && !streams[1].fd.open()) break;
    if (exited && limited_drain && now >= drain_deadline) {
      // A descendant holds the pipes: take what they hold now, then cut.
      for (Stream& s : streams) {
        for (int i = 0; i < 64 && s.fd.open(); ++i) {
          ssize_t got = ::read(s.fd.get(), buf.data(), buf.size());
          if (got <= 0) break;
          s.Take(std::string_view(buf.data(), static_cast<size_t>(got)));
        }
        if (s.fd.open()) s.Finish();
      }
      break;
    }
    if (!stopped && windowed && now >= progress_deadline) {
      stop(Error::Wrapping(Sprintf("no progress for %v", spec.no_progress), {ErrChildNoProgress()}));
      continue;
    }

    pollfd fds[5];
    int n = 0;
    int index_out = -1, index_err = -1, index_in = -1, index_wake = -1, index_pid = -1;
    if (streams[0].fd.open()) {
      index_out = n;
      fds[n++] = {streams[0].fd.get(), POLLIN, 0};
    }
    if (streams[1].fd.open()) {
      index_err = n;
      fds[n++] = {streams[1].fd.get(), POLLIN, 0};
    }
    if (in_w.open()) {
      index_in = n;
      fds[n++] = {in_w.get(), POLLOUT, 0};
    }
    if (!stopped && watch.fd() >= 0) {
      index_wake = n;
      fds[n++] = {watch.fd(), POLLIN, 0};
    }
    if (!exited && pidfd.open()) {
      index_pid = n;
      fds[n++] = {pidfd.get(), POLLIN, 0};
    }

    auto wait = Clock::duration::max();
    if (!stopped && windowed) wait = std::min(wait, progress_deadline - now);
    if (stopped && !killed) wait = std::min(wait, kill_deadline - now);
    if (stopped && !killed && !again) wait = std::min(wait, again_deadline - now);
    if (exited && limited_drain) wait = std::min(wait, drain_deadline - now);
    if (tick) wait = std::min<Clock::duration>(wait, kTick);
    int timeout_ms = -1;
    if (wait != Clock::duration::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Error err = SysError("poll", "", errno);
      killGroup(pid);
      forgetChild(pid);
      ::waitpid(pid, nullptr, 0);
      if (processEnding()) holdUntilTheProcessEnds();
      return err;
    }

    for (int s = 0; s < 2; ++s) {
      int index = s == 0 ? index_out : index_err;
      if (index < 0 || fds[index].revents == 0) continue;
      ssize_t got = ::read(streams[s].fd.get(), buf.data(), buf.size());
      if (got > 0) {
        bool line = streams[s].Take(std::string_view(buf.data(), static_cast<size_t>(got)));
        if (line && streams[s].rearms) progress_deadline = Clock::now() + spec.no_progress;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[s].fd.Close();
        streams[s].Finish();
      }
    }
    if (index_in >= 0 && fds[index_in].revents != 0) {
      ssize_t put = writeInput(in_w.get(), input.data() + input_done, input.size() - input_done);
      if (put > 0) {
        input_done += static_cast<size_t>(put);
        if (input_done == input.size()) in_w.Close();
      } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
        in_w.Close();  // the child closed its input; it keeps running
      }
    }
    if (index_wake >= 0 && fds[index_wake].revents != 0 && !stopped) stop(ctx.Err());
    if (index_pid >= 0 && fds[index_pid].revents != 0) markExited();
  }
  watch.Stop();
  streams[0].fd.Close();
  streams[1].fd.Close();

  forgetChild(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (processEnding()) holdUntilTheProcessEnds();
  if (WIFEXITED(status)) {
    r.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  r.err_tail = finishTail(std::move(tail), spec.stderr_tail_bytes, streams[1].cut);

  if (stopped) return stop_err;
  if (r.signal != 0) {
    return Error::Wrapping("signal: " + signalName(r.signal), {ErrChildFailed()});
  }
  if (r.code != 0) return Error::Wrapping(Sprintf("exit status %d", r.code), {ErrChildFailed()});
  return Error();
}

void EndProcessAfterChildren(int sig, std::chrono::nanoseconds grace) {
  RunningChildren& r = running();
  {
    std::unique_lock<std::shared_mutex> no_start(r.starting);
    std::lock_guard<std::mutex> lock(r.mu);
    r.ending = true;
    for (pid_t pid : r.pids) signalGroup(pid, grace.count() > 0 ? SIGTERM : SIGKILL);
  }
  // The leaders get the grace to end; their RunChild calls forget them
  // (killing what is left of their groups) as they do.
  for (auto deadline = Clock::now() + grace; Clock::now() < deadline;) {
    {
      std::lock_guard<std::mutex> lock(r.mu);
      if (std::all_of(r.pids.begin(), r.pids.end(), childExited)) break;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kTick, deadline - Clock::now()));
  }
  {
    std::lock_guard<std::mutex> lock(r.mu);
    for (pid_t pid : r.pids) killGroup(pid);
  }
  // The signal's default action, in this thread alone, ends the process.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  // A signal whose default is not to end the process ends it all the same.
  ::_exit(128 + sig);
}

}  // namespace base
