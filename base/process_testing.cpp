/*
 * Watches and ends processes through what /proc says of them, and talks to a child over two pipes.
 * KillSession runs KillProcessTree on each process it finds in the session, then asks ProcessGone
 * about each pid killed; all three read process states through readStat. None of the three reaps,
 * so a killed child stays a zombie until its parent waits for it, which is why a zombie counts as
 * ended. InteractiveChild does reap its own child, in Wait.
 */
#include "base/process_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/timescale_testing.h"

extern char** environ;

namespace base {

int OpenDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

int DescriptorsOpenOn(pid_t pid, const std::string& path) {
  std::error_code path_ec, dir_ec;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, path_ec);
  if (path_ec) return 0;
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", dir_ec)) {
    std::error_code link_ec;
    // A descriptor closed since the listing gives an empty path here instead of an exception.
    if (std::filesystem::read_symlink(fd.path(), link_ec) == file) ++n;
  }
  return n;
}

namespace {

// One process's line of /proc/<pid>/stat, as far as these helpers read it.
struct Stat {
  char state = 0;
  pid_t parent = 0;
  pid_t session = 0;
};

// The state letter, the parent and the session of pid from /proc; false
// when it is gone.
bool readStat(pid_t pid, Stat* out) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program's name stands in parentheses and may itself hold spaces and ')', so the last ')'
  // ends it. In "7 (a) b) S 1 7 7" that is offset 7, and the fields start at offset 9: state S,
  // parent 1, group 7, session 7.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  std::istringstream rest(line.substr(close + 2));
  long ppid = 0, group = 0, session = 0;
  if (!(rest >> out->state >> ppid >> group >> session)) return false;
  out->parent = static_cast<pid_t>(ppid);
  out->session = static_cast<pid_t>(session);
  return true;
}

// Whether a process in that state has ended (a zombie awaits its reaper).
bool ended(char state) { return state == 'Z' || state == 'X'; }

// Whether pid has stopped, ended or gone.
bool halted(pid_t pid) {
  Stat s;
  return !readStat(pid, &s) || s.state == 'T' || s.state == 't' || ended(s.state);
}

// Calls visit with the pid and the /proc facts of every process.
void eachProcess(const std::function<void(pid_t, const Stat&)>& visit) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t p = static_cast<pid_t>(std::stol(name));
    Stat s;
    // A process that went away since the listing is passed over.
    if (readStat(p, &s)) visit(p, s);
  }
}

// The processes of the session sid that have not ended, its leader first
// when it runs.
std::vector<pid_t> sessionRunning(pid_t sid) {
  std::vector<pid_t> out;
  eachProcess([&](pid_t p, const Stat& s) {
    if (s.session != sid || ended(s.state)) return;
    if (p == sid) {
      out.insert(out.begin(), p);
    } else {
      out.push_back(p);
    }
  });
  return out;
}

}  // namespace

bool ProcessGone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + ScaledBound(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < deadline) {
    // Signal 0 sends nothing and only asks whether the pid exists. It still does for a zombie, so
    // the state is read as well.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    Stat s;
    if (readStat(pid, &s) && ended(s.state)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool SignalTaken(pid_t pid, int sig) {
  const auto deadline = std::chrono::steady_clock::now() + ScaledBound(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    // Stays true when no ShdPnd line is read, so the loop looks again.
    bool pending = true;
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("ShdPnd:")) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // Signal n is bit n - 1 of the mask: for SIGTERM (15), a mask of 4000 hex shifted right by
      // 14 gives 1, still pending.
      pending = (mask >> (sig - 1)) & 1;
      break;
    }
    if (!pending) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::vector<pid_t> KillProcessTree(pid_t pid) {
  // kill takes 0 and negative numbers as process groups or as every process it may signal.
  if (pid <= 0) return {};
  std::vector<pid_t> order = {pid};
  std::set<pid_t> tree = {pid};
  ::kill(pid, SIGSTOP);
  // One look can miss a descendant: if /proc lists 40 before its parent 50, the first look adds
  // only 50 and the second finds 40. The loop ends with a look that adds nothing.
  for (bool grew = true; grew;) {
    // Once each has stopped, none can start a process the look below
    // misses.
    const auto deadline = std::chrono::steady_clock::now() + ScaledBound(std::chrono::seconds(5));
    for (pid_t p : tree) {
      while (!halted(p) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    grew = false;
    eachProcess([&](pid_t p, const Stat& s) {
      if (tree.count(p) != 0 || tree.count(s.parent) == 0) return;
      tree.insert(p);
      order.push_back(p);
      ::kill(p, SIGSTOP);
      grew = true;
    });
  }
  // SIGKILL ends a stopped process too, so none has to be continued first.
  for (pid_t p : order) ::kill(p, SIGKILL);
  return order;
}

std::vector<pid_t> KillSession(pid_t leader) {
  if (leader <= 1) return {};
  Stat own;
  // A leader that is gone does not end the call, since its session can outlive it. A zombie leader
  // can still be read and must be a child of this process.
  if (readStat(leader, &own) && own.parent != ::getpid()) return {};
  std::vector<pid_t> left;
  // Each round kills all it sees; only a process not yet killed can start
  // another, which the next round sees.
  for (int round = 0; round < 10; ++round) {
    const std::vector<pid_t> running = sessionRunning(leader);
    if (running.empty()) return {};
    std::vector<pid_t> killed;
    for (pid_t root : running) {
      for (pid_t p : KillProcessTree(root)) killed.push_back(p);
    }
    left.clear();
    for (pid_t p : killed) {
      if (!ProcessGone(p)) left.push_back(p);
    }
  }
  // Reached only when the tenth look still found something running. If all that round killed has
  // ended, one more look names what runs now.
  return left.empty() ? sessionRunning(leader) : left;
}

InteractiveChild::InteractiveChild(std::vector<std::string> argv) {
  int in[2], out[2];
  // Close-on-exec keeps the test's pipe ends out of the child: holding a copy of in[1], it would
  // never see its input end after CloseInput. The copies that dup2 makes on 0 and 1 do not carry
  // the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = argv.empty() ? EINVAL : ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // With the child's ends closed on this side, a read of stdout_ reports the end once no other
  // process holds the write end.
  stdin_ = in[1];
  stdout_ = out[0];
  // With -1, Wait and Kill return -1 and signal nothing; the destructor still closes both pipe
  // ends.
  if (rc != 0) pid_ = -1;
}

InteractiveChild::~InteractiveChild() {
  if (pid_ > 0) Kill();
  if (stdin_ >= 0) ::close(stdin_);
  if (stdout_ >= 0) ::close(stdout_);
}

std::optional<std::string> InteractiveChild::ReadLine(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + ScaledBound(timeout);
  for (;;) {
    // The buffer comes before the clock: if one read brings "a\nb\n", this call returns "a" and
    // the next returns "b" without polling, whatever its timeout.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
    pollfd p{stdout_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(stdout_, buf, sizeof buf);
    // Text without a line feed at the end of the output stays in buffer_ and is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void InteractiveChild::CloseInput() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

int InteractiveChild::Wait() {
  int status = 0;
  if (pid_ <= 0) return -1;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may go to another process, so a later Kill must not use it.
  pid_ = -1;
  return status;
}

int InteractiveChild::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  return Wait();
}

}  // namespace base
