/*
 * Runs helper services as child processes and keeps a record of each run. Start takes a lock per
 * service id, clears away an earlier process, publishes a new record, spawns the program and polls
 * until it is ready, while a detached supervisor thread waits for the process to end. An exit that
 * counts as a crash schedules a delayed restart, which goes back through the same start path. Stop
 * does not take the per-id lock, so it can interrupt a start that is still polling. Record states
 * and the service maps are guarded by mu_, while signalMu_ orders signals against collecting an
 * exit status. StopAll ends every recorded run and cancels the context that later launches need,
 * and the destructor then waits for the detached threads.
 */
#include "zarnud/internal/localservices/manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "custody/http.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/localservices/detect.h"
#include "zarnud/internal/localservices/health.h"
#include "zarnud/internal/localservices/provision.h"
#include "zarnud/internal/localservices/scripts.h"
#include "zarnud/internal/logging/line_text.h"

extern char** environ;

namespace zarnud::localservices {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A one-shot signal: closed once, waited for by any number of threads.
class Signal {
 public:
  // The flag changes under the mutex, so a waiter that has just tested it cannot miss the wakeup.
  // Closing a second time changes nothing.
  void Close() {
    std::lock_guard<std::mutex> hold(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool Closed() {
    std::lock_guard<std::mutex> hold(mu_);
    return closed_;
  }
  // True when closed within d.
  bool WaitFor(std::chrono::nanoseconds d) {
    std::unique_lock<std::mutex> hold(mu_);
    // The predicate is tested before sleeping, so a signal that is already closed returns true at
    // once, and spurious wakeups do not end the wait early.
    return cv_.wait_for(hold, d, [this] { return closed_; });
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mu_);
    cv_.wait(hold, [this] { return closed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// Encodes a string as a JSON literal. If encoding fails the result is an empty JSON string, which
// keeps the surrounding object well formed.
std::string jsonText(const std::string& s) {
  base::Result<std::string> t = jsonx::Marshal(s);
  return t.ok() ? *t : "\"\"";
}

// A data object from members already encoded as JSON.
std::string object(const std::vector<std::pair<std::string, std::string>>& members) {
  // Values go in raw, so callers must pass text that is already JSON: strings through jsonText,
  // numbers as plain digits. A repeated key keeps its last value.
  std::map<std::string, jsonx::RawValue> m;
  for (const auto& [k, v] : members) m[k] = jsonx::RawValue{v};
  base::Result<std::string> t = jsonx::Marshal(m);
  return t.ok() ? *t : "{}";
}

std::string stateData(const std::string& state, const std::string& previous) {
  return object({{"state", jsonText(state)}, {"previous", jsonText(previous)}});
}

// Formats a duration for messages, cut to whole milliseconds. 90500 ms splits into m=1, s=30,
// frac=500 and gives "1m30.5s"; 3600000 ms gives "1h0m0s"; 250 ms takes the early return and gives
// "250ms"; zero gives "0s".
std::string durationText(std::chrono::nanoseconds d) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  std::string sec = std::to_string(s);
  if (frac > 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: for 2050 ms, frac 50 becomes
    // "1050", then "050", and with trailing zeros trimmed "05", so the result is "2.05s" and not
    // "2.5s".
    std::string f = std::to_string(frac + 1000).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    sec += "." + f;
  }
  if (h == 0 && m == 0 && s == 0 && frac > 0) return std::to_string(ms) + "ms";
  return out + sec + "s";
}

// True for a regular file only. stat follows symbolic links, so a link to a regular file counts,
// while a directory or a dangling link does not.
bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens a log for appending, its folders made 0755.
base::Result<int> openLog(const std::string& path, bool truncate) {
  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0755)) return err;
  // O_NOFOLLOW makes the open fail when the log itself is a symbolic link. O_CLOEXEC keeps this
  // descriptor out of spawned programs, which get their own copies as stdout and stderr. With
  // O_APPEND each write lands at the current end, so lines from the daemon and from the child do
  // not overwrite each other.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return base::SysError("open", path, errno);
  return fd;
}

// Best effort: a short write continues with the rest and an interrupted one is retried, but any
// other error silently drops the remaining text, so a full disk does not fail the operation being
// logged.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string localTimeRFC3339() {
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  char buf[64];
  ::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  // strftime's %z writes the offset as +0200, while RFC 3339 wants +02:00, so a colon goes in
  // before the last two digits.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

// Starts argv in a process group of its own with an empty signal mask and
// default dispositions, stdin from /dev/null and both streams to log_fd.
base::Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& dir, int log_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  // The actions run in the child in the order they were added, before the program is executed, so
  // the service starts with dir as its working directory. The parent's own directory is untouched.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child the leader of a new group whose id equals its pid. signalRun and
  // reclaimOrphan rely on this when they signal the negative pid to reach the service together
  // with the children it keeps in its group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args, envp;
  // The pointer arrays borrow the strings of argv and env, so both must stay unchanged until
  // posix_spawn returns. The const_cast only satisfies the C signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a usable path. It returns the error
  // number itself, which is why rc and not errno goes into the error below.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::SysError("fork/exec", argv[0], rc);
  return pid;
}

// Whether a process is gone: absent, or a zombie nobody reaped.
bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  base::Result<std::string> stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return true;
  // The process name in /proc stat is wrapped in parentheses and may contain some itself, so the
  // search runs from the end. In "123 (a) b) Z 1" the last parenthesis is followed by a space and
  // then the state letter, hence the offset of 2.
  size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

}  // namespace

// The record of one launched or refused service.
struct Manager::Record {
  ServiceConfig cfg;
  pid_t pid = 0;  // 0: no process
  // One of "starting", "running", "stopping", "stopped" or "error". Changed under an exclusive mu_
  // once the record is in services_.
  std::string state;
  CommandBuilder builder;
  // The text Status reports as the reason while the state is "error". Cleared when a start
  // succeeds.
  std::string lastErr;
  SteadyClock::time_point startedAt;
  // Set once startLocked has accepted the run as ready. superviseExit treats an exit as a crash
  // only for such a run; an earlier exit is reported by startLocked itself.
  bool ready = false;
  bool reaped = false;  // its supervisor has seen the process end
  // The supervisor has collected the exit status: from then on the pid,
  // and so the process group, may be another process's. Guarded by
  // signalMu_, under which the status is collected.
  bool waited = false;
  // Set by recordCrash when it schedules a restart. The next start sees it on the old record and
  // keeps the crash count instead of clearing it.
  bool restartPending = false;
  // Closed once the spawn has been tried, whether or not it worked, so a stop can wait until the
  // pid is final. Null in a record made by failStart, which never had a process.
  std::shared_ptr<Signal> launched;
  // Closed after the supervisor has collected the process, or at once when the spawn failed. Waits
  // for the end of a run use this and not waitpid, because only the supervisor may collect the
  // status.
  std::shared_ptr<Signal> exited;
  // The daemon's copy of the log descriptor. Once a process exists its supervisor closes it; after
  // a failed spawn startLocked does.
  int logFd = -1;
};

// The description is built on first use, under the language's thread-safe static initialization,
// and is never freed, so it stays usable by threads still running while the program exits.
const jsonx::RecordDesc& Remediation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("summary", &Remediation::Summary, jsonx::kOmitEmpty),
      jsonx::Field("steps", &Remediation::Steps, jsonx::kOmitEmpty),
      jsonx::Field("url", &Remediation::URL, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& SetupStep::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &SetupStep::Name),
      jsonx::Field("state", &SetupStep::State),
      jsonx::Field("detail", &SetupStep::Detail, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ServiceInfo::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ServiceInfo::ID),
      jsonx::Field("name", &ServiceInfo::Name),
      jsonx::Field("description", &ServiceInfo::Description, jsonx::kOmitEmpty),
      jsonx::Field("state", &ServiceInfo::State),
      jsonx::Field("port", &ServiceInfo::Port),
      jsonx::Field("pid", &ServiceInfo::PID, jsonx::kOmitZero),
      jsonx::Field("provisioned", &ServiceInfo::Provisioned),
      jsonx::Field("health_ok", &ServiceInfo::HealthOK),
      jsonx::Field("ready_to_use", &ServiceInfo::ReadyToUse),
      jsonx::Field("setup_steps", &ServiceInfo::SetupSteps),
      jsonx::Field("health_endpoint", &ServiceInfo::HealthEndpoint),
      jsonx::Field("reason", &ServiceInfo::Reason, jsonx::kOmitEmpty),
      jsonx::Field("log_path", &ServiceInfo::LogPath, jsonx::kOmitEmpty),
      jsonx::Field("remediation", &ServiceInfo::RemediationAdvice, jsonx::kOmitEmpty),
  });
  return *d;
}

// Tries the resolved addresses in turn until one accepts. The timeout applies to each address, so
// a name with two silent addresses can take twice as long. The connection is closed straight away;
// only the answer matters.
bool DialTCP(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // poll also reports a socket whose connect failed as ready, so SO_ERROR decides: zero
        // means connected, anything else is the connect error.
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

bool PortOpen(int port, std::chrono::milliseconds timeout) { return DialTCP("127.0.0.1", port, timeout); }

// Returns the start time as the kernel's own text, or an empty string when it cannot be read. A
// pid together with this value tells a process from a later one that got the same pid, so the text
// is compared and never converted.
std::string ProcessStartTime(pid_t pid) {
  base::Result<std::string> stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return "";
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat->substr(close + 1));
  std::string field;
  // Fields after the name start at 3 (state); the start time is 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return "";
  }
  return field;
}

std::function<base::Error(const base::Context&)> DefaultFetchScripts(const std::string& script_dir) {
  // script_dir is captured by value because the returned function outlives this call.
  return [script_dir](const base::Context& ctx) {
    return EnsureScripts(ctx, custody::DefaultHttpClient(), DefaultDownloadBase(), script_dir, HelperScriptsVersion(),
                         HelperScripts());
  };
}

Manager::Manager(std::string zarnu_dir, std::string script_dir, ManagerOptions options)
    : zarnuDir_(std::move(zarnu_dir)), scriptDir_(std::move(script_dir)), options_([&] {
        ManagerOptions o = std::move(options);
        // Reads scriptDir_ while options_ is being initialized, so scriptDir_ has to be declared
        // before options_ in the class; members are initialized in declaration order, not in the
        // order written here.
        if (!o.fetchScripts) o.fetchScripts = DefaultFetchScripts(scriptDir_);
        return o;
      }()) {
  // This context belongs to the manager and not to a caller. Restarts and launches at daemon start
  // run under it, and StopAll cancels it.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  procCtx_ = ctx;
  procCancel_ = cancel;
  for (const ServiceConfig& c : AllConfigs()) {
    configs_[c.ID] = c;
    std::string zarnu = zarnuDir_, scripts = scriptDir_;
    // The builder captures copies of the two directories and not the manager, so a copy kept in a
    // record does not depend on the manager's members.
    builders_[c.ID] = [zarnu, scripts](const ServiceConfig& cfg) {
      std::string program = base::filepath::Join({zarnu, cfg.VenvSubdir, "bin", "python3"});
      std::vector<std::string> args;
      static const char* builtIn[] = {"synth-speech", "synth-sfx",   "synth-kitten",
                                      "synth-pilot",  "synth-music", "synth-image"};
      // The listed ids run their helper script as the interpreter's first argument. Any other id
      // gets the bare interpreter, with no arguments.
      if (std::find(std::begin(builtIn), std::end(builtIn), cfg.ID) != std::end(builtIn)) {
        args.push_back(base::filepath::Join({scripts, cfg.Script}));
      }
      return std::make_pair(program, args);
    };
  }
}

Manager::~Manager() {
  // Every process stopped, so each supervisor and pending restart ends;
  // they use the manager until they do.
  StopAll();
  // The supervisors and delayed restarts use members of this object, so destruction blocks until
  // the last one has reported done.
  std::unique_lock<std::mutex> hold(detachedMu_);
  detachedCv_.wait(hold, [this] { return detached_ == 0; });
}

// Runs fn on a detached thread that the destructor waits for. On an error the thread did not start
// and fn has not run, so the caller must do the work itself or record the failure.
base::Error Manager::runDetached(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> hold(detachedMu_);
    // Counted before the thread exists; counting inside it would let the destructor see zero and
    // finish while the thread was still starting.
    ++detached_;
  }
  auto done = [this] {
    std::lock_guard<std::mutex> hold(detachedMu_);
    // Notified with the mutex held, because the destructor may destroy the condition variable as
    // soon as it can take the mutex and see zero.
    if (--detached_ == 0) detachedCv_.notify_all();
  };
  base::Result<std::thread> t = base::StartThread([fn = std::move(fn), done] {
    fn();
    done();
  });
  if (!t.ok()) {
    done();
    return t.error();
  }
  t->detach();
  return {};
}

void Manager::SetEventEmitter(EventEmitter emit) {
  std::unique_lock<std::shared_mutex> hold(mu_);
  emit_ = std::move(emit);
}

void Manager::SetRemediationResolver(RemediationResolver resolver) {
  std::unique_lock<std::shared_mutex> hold(mu_);
  remediation_ = std::move(resolver);
}

std::vector<std::string> Manager::ServiceIDs() const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, cfg] : configs_) ids.push_back(id);
  return ids;
}

bool Manager::HasService(const std::string& id) const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return configs_.count(id) > 0;
}

// Adds a service or replaces the one with the same id. A run already under way keeps the
// configuration copied into its record; the new one applies from the next start.
void Manager::RegisterCustom(const ServiceConfig& cfg, CommandBuilder builder) {
  std::unique_lock<std::shared_mutex> hold(mu_);
  configs_[cfg.ID] = cfg;
  builders_[cfg.ID] = std::move(builder);
}

std::string Manager::LogPath(const std::string& id) const {
  return base::filepath::Join({zarnuDir_, "logs", id + ".log"});
}

std::string Manager::PidPath(const std::string& id) const {
  return base::filepath::Join({zarnuDir_, "run", id + ".pid"});
}

Manager::Emit Manager::serviceEmitter() const {
  EventEmitter sink;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    // The sink is copied so that events are sent without mu_ held, and a sink may then call
    // methods such as Status that take it. An emitter made earlier keeps the sink it copied, even
    // after SetEventEmitter.
    sink = emit_;
  }
  return [sink](const std::string& id, const std::string& type, const std::string& data) {
    if (!sink) return;
    events::Envelope e;
    e.Kind = "service";
    e.ServiceID = id;
    e.Type = type;
    e.Data = jsonx::RawValue{data};
    e.Timestamp = base::Now();
    sink(e);
  };
}

// Creates the mutex for an id on first use. It lives on the heap, so the returned reference stays
// valid when the map grows after opMuMu_ is released.
std::mutex& Manager::opLock(const std::string& id) {
  std::lock_guard<std::mutex> hold(opMuMu_);
  std::unique_ptr<std::mutex>& m = opMu_[id];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

base::Error Manager::ensureScriptsFor(const base::Context& ctx, const std::string& id, const ServiceConfig& cfg,
                                      const Emit& emit) {
  if (cfg.Script.empty() || !options_.fetchScripts) return base::Error();
  base::Error err = options_.fetchScripts(ctx);
  // An Error tests true when it holds a failure, so this is the successful return. A failure is
  // both sent as a setup-step event and returned with the service id in front.
  if (!err) return err;
  emit(id, "service.setup-step",
       object({{"name", jsonText("download-scripts")},
               {"state", jsonText("failed")},
               {"detail", jsonText(err.message())}}));
  return base::Errorf("%s: %w", id, err);
}

base::Error Manager::Setup(const base::Context& ctx, const std::string& id) {
  ServiceConfig cfg;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    auto it = configs_.find(id);
    if (it == configs_.end()) return base::Errorf("unknown service: %s", id);
    cfg = it->second;
  }
  // Held through the whole provisioning, so a start of the same service waits for it. The mutex is
  // not recursive: a caller that already holds opLock(id) must not call Setup. It is taken before
  // mu_, never while mu_ is held.
  std::lock_guard<std::mutex> op(opLock(id));
  Emit emit = serviceEmitter();
  if (base::Error err = ensureScriptsFor(ctx, id, cfg, emit)) return err;
  // A hook replaces provisioning entirely, including the log; the script download above still
  // happens first.
  if (options_.provisionHook) return options_.provisionHook(ctx, cfg);
  // Truncated on open, so this log shows only the latest provisioning, unlike the service log,
  // which keeps growing.
  base::Result<int> log = openLog(base::filepath::Join({zarnuDir_, "logs", id + "-provision.log"}), true);
  if (!log.ok()) return base::Errorf("open provision log: %w", log.error());
  int fd = *log;
  base::Error err = ProvisionWithEvents(
      ctx, zarnuDir_, false, [fd](std::string_view text) { writeAll(fd, text); },
      [&](const std::string& name, const std::string& state, const std::string& detail) {
        emit(id, "service.setup-step",
             object({{"name", jsonText(name)}, {"state", jsonText(state)}, {"detail", jsonText(detail)}}));
      },
      cfg);
  ::close(fd);
  return err;
}

std::vector<SetupStep> Manager::BuildSetupSteps(const ServiceConfig& cfg) const {
  std::vector<SetupStep> steps;
  // A configuration that names no minimum version is checked against 3.10.
  base::Result<Python> python = DetectPython(cfg.PythonMinVersion.empty() ? "3.10" : cfg.PythonMinVersion);
  if (python.ok()) {
    steps.push_back({"python", "passed", base::Sprintf("%s (%s)", python->version, python->path)});
  } else {
    steps.push_back({"python", "failed", python.error().message()});
  }
  // This step appears only when it fails. A supported host gets no "apple_silicon" entry, so a
  // reader must not wait for a "passed" one.
  if (RequiresAppleSilicon(cfg.ID) && !options_.appleSilicon()) {
    steps.push_back({"apple_silicon", "failed", "MLX requires Apple Silicon"});
  }
  if (Provisioned(zarnuDir_, cfg)) {
    steps.push_back({"venv", "passed", base::filepath::Join({zarnuDir_, cfg.VenvSubdir})});
  } else {
    steps.push_back({"venv", "pending", "created by setup"});
  }
  return steps;
}

// More than a read: a running service is probed, and a failed probe moves its record to "error".
// The probe can take up to about two seconds, and mu_ is locked several times, so callers must
// release mu_ first. An unknown id yields a plain "stopped" entry and no error.
ServiceInfo Manager::Status(const std::string& id) {
  ServiceInfo info;
  ServiceConfig cfg;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    auto it = configs_.find(id);
    if (it == configs_.end()) {
      info.ID = id;
      info.Name = id;
      info.State = "stopped";
      return info;
    }
    cfg = it->second;
  }
  info.ID = id;
  info.Name = cfg.DisplayName();
  info.Description = cfg.Description;
  info.Port = cfg.Port;
  info.HealthEndpoint = cfg.HealthEndpoint;
  info.Provisioned = Provisioned(zarnuDir_, cfg);
  info.SetupSteps = BuildSetupSteps(cfg);
  info.State = "stopped";
  std::shared_ptr<Record> r;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    auto it = services_.find(id);
    if (it != services_.end()) {
      r = it->second;
      info.State = r->state;
      if (r->state != "starting" && r->pid > 0) info.PID = r->pid;
    }
  }
  if (info.State == "running" && r) {
    pid_t pid;
    std::shared_ptr<Signal> exited;
    {
      std::shared_lock<std::shared_mutex> hold(mu_);
      pid = r->pid;
      exited = r->exited;
    }
    // The liveness test: the health endpoint answers, or, without one,
    // the process still exists.
    bool alive = false;
    std::string reason;
    if (!cfg.HealthEndpoint.empty()) {
      alive = HealthCheck(cfg.Port, cfg.HealthEndpoint, std::chrono::milliseconds(2000));
      reason = base::Sprintf("%s health endpoint %s on port %d stopped responding", id, cfg.HealthEndpoint, cfg.Port);
    } else {
      // kill alone is not enough: it also succeeds for a zombie, and after the status is collected
      // the pid may belong to another process. A closed exited signal rules out both once the
      // supervisor has finished.
      alive = pid > 0 && ::kill(pid, 0) == 0 && !(exited && exited->Closed());
      reason = id + " process is no longer running";
    }
    info.HealthOK = alive;
    if (!alive) {
      std::unique_lock<std::shared_mutex> hold(mu_);
      // Only a run still marked running turns to error here: one whose
      // crash, restart or stop was recorded meanwhile keeps what that said.
      if (r->state == "running") {
        r->state = "error";
        r->lastErr = reason;
      }
      info.State = r->state;
    }
  }
  info.ReadyToUse = info.State == "running" && info.HealthOK;
  if (info.State == "error") {
    RemediationResolver resolver;
    {
      std::shared_lock<std::shared_mutex> hold(mu_);
      if (r) info.Reason = r->lastErr;
      // The resolver is copied out and called after the lock is released, so it may take its time
      // or call back into the manager.
      resolver = remediation_;
    }
    info.LogPath = LogPath(id);
    if (resolver) info.RemediationAdvice = resolver(id);
  }
  return info;
}

// Sends only the parts that have a value: an empty reason, an empty log path or advice that cannot
// be encoded leaves its key out of the event.
void Manager::emitError(const Emit& emit, const ServiceInfo& info) {
  std::vector<std::pair<std::string, std::string>> data;
  if (!info.Reason.empty()) data.push_back({"reason", jsonText(info.Reason)});
  if (!info.LogPath.empty()) data.push_back({"logPath", jsonText(info.LogPath)});
  if (info.RemediationAdvice) {
    base::Result<std::string> r = jsonx::Marshal(*info.RemediationAdvice);
    if (r.ok()) data.push_back({"remediation", *r});
  }
  emit(info.ID, "service.error", object(data));
}

// Turns a refused start into a visible failure: a log line, an "error" record, and the state and
// error events. The caller holds opLock(id) but not mu_, which is taken here and again in Status.
std::pair<ServiceInfo, base::Error> Manager::failStart(const std::string& id, const base::Error& err,
                                                       const ServiceConfig& cfg, const Emit& emit) {
  if (base::Result<int> fd = openLog(LogPath(id), false); fd.ok()) {
    writeAll(*fd, base::Sprintf("%s zarnud: start refused: %v\n", localTimeRFC3339(), err));
    ::close(*fd);
  }
  {
    std::unique_lock<std::shared_mutex> hold(mu_);
    // The new record has no pid and no signals, so a later stop finds nothing to wait for, and
    // restartPending is false, so the next ordinary start counts crashes from zero.
    auto r = std::make_shared<Record>();
    r->cfg = cfg;
    r->state = "error";
    r->builder = builders_[id];
    r->lastErr = err.message();
    services_[id] = r;
  }
  ServiceInfo info = Status(id);
  emit(id, "service.state", stateData("error", "stopped"));
  emitError(emit, info);
  return {info, err};
}

base::Error Manager::launchRefusal(const ServiceConfig& cfg) const {
  if (!cfg.Script.empty()) {
    std::string script = base::filepath::Join({scriptDir_, cfg.Script});
    if (!isFile(script)) {
      return base::Errorf("%s: helper script %s is not installed (the Zarnu Foundation package installs it); see %s",
                          cfg.ID, script, LogPath(cfg.ID));
    }
  }
  // Without a health endpoint a service counts as ready when its port accepts a connection, so a
  // foreign process already listening there would pass for it. With an endpoint the health answer
  // decides, and the port is not tested here.
  if (cfg.HealthEndpoint.empty() && PortOpen(cfg.Port)) {
    return base::Errorf("%s: port %d is already in use by another process; stop it before starting the managed service",
                        cfg.ID, cfg.Port);
  }
  return base::Error();
}

void Manager::signalRun(Record& r, pid_t pid, int sig) {
  // Zero must not get through: negated it is still zero, and kill would then signal the daemon's
  // own process group.
  if (pid <= 0) return;
  std::lock_guard<std::mutex> hold(signalMu_);
  if (r.waited) return;
  if (options_.signalGroup) {
    options_.signalGroup(pid, sig);
  } else {
    ::kill(-pid, sig);
  }
}

// Called with mu_ held exclusively. After a crash the pid is still set, but waited turns the
// signal into a no-op and the wait returns at once. Marking the record "stopped" keeps its
// supervisor from reporting this kill as a crash.
void Manager::reapLocked(Record& r) {
  if (r.pid > 0) {
    signalRun(r, r.pid, SIGKILL);
    if (r.exited) r.exited->WaitFor(options_.reapWait);
  }
  r.state = "stopped";
  r.pid = 0;
}

// Ends a process left over from an earlier daemon, as named by the pid file. True means a matching
// process was found and signalled; a missing, malformed or outdated file gives false.
bool Manager::reclaimOrphan(const std::string& id) {
  std::string path = PidPath(id);
  base::Result<std::string> text = base::ReadFile(path);
  // The destructor removes the file on every return path, after the process has been dealt with,
  // so an outdated entry is not looked at twice.
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  if (!text.ok()) return false;
  std::string_view all = base::TrimWhiteSpace(*text);
  size_t nl = all.find('\n');
  // The file holds the pid on one line and the start time on the next. "4321\n98765\n" trims to a
  // text with the newline at index 4, giving pid 4321 and start time "98765". Without the second
  // line the process cannot be identified, so nothing is signalled.
  if (nl == std::string_view::npos) return false;
  std::string first(base::TrimWhiteSpace(all.substr(0, nl)));
  std::string started(base::TrimWhiteSpace(all.substr(nl + 1)));
  char* end = nullptr;
  long pid = std::strtol(first.c_str(), &end, 10);
  // Pids 0 and 1 are refused because of the negated kill below: 0 would signal the daemon's own
  // group, and -1 every process it may signal.
  if (first.empty() || *end != '\0' || pid <= 1) return false;
  // Only the very process that was recorded: a reused pid has another
  // start time and is left alone.
  auto same = [&] { return !started.empty() && ProcessStartTime(static_cast<pid_t>(pid)) == started; };
  if (!same() || processGone(static_cast<pid_t>(pid))) return false;
  ::kill(-static_cast<pid_t>(pid), SIGTERM);
  auto deadline = SteadyClock::now() + options_.orphanGrace;
  // The leftover process is normally not a child of this daemon, so it cannot be waited for; /proc
  // is polled every 20 ms instead.
  while (SteadyClock::now() < deadline && !processGone(static_cast<pid_t>(pid))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The start time is compared again because the pid may have been reused during the grace period.
  if (!processGone(static_cast<pid_t>(pid)) && same()) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  deadline = SteadyClock::now() + options_.orphanWait;
  while (SteadyClock::now() < deadline && !processGone(static_cast<pid_t>(pid))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::pair<ServiceInfo, base::Error> Manager::Start(const base::Context& ctx, const std::string& id) {
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    if (configs_.count(id) == 0) return {ServiceInfo{}, base::Errorf("unknown service: %s", id)};
  }
  std::lock_guard<std::mutex> op(opLock(id));
  return startLocked(ctx, id, serviceEmitter());
}

// The caller holds opLock(id) and not mu_. restarting is set only by restartAfterCrash and names
// the crashed run; an ordinary start passes null. Besides the error, the result carries the
// service's status as seen afterwards.
std::pair<ServiceInfo, base::Error> Manager::startLocked(const base::Context& ctx, const std::string& id,
                                                         const Emit& emit, const Record* restarting) {
  ServiceConfig cfg;
  bool alive = false;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    cfg = configs_[id];
    auto it = services_.find(id);
    if (it != services_.end() && it->second->pid > 0) {
      alive = ::kill(it->second->pid, 0) == 0 && !(it->second->exited && it->second->exited->Closed());
    }
  }
  if (RequiresAppleSilicon(id) && !options_.appleSilicon()) {
    return failStart(id, base::Errorf("%s requires Apple Silicon (MLX); this host is not supported", id), cfg, emit);
  }
  // Skipped while this manager's own process lives: the pid file then names that process, and
  // reclaimOrphan would end it.
  if (!alive) {
    reclaimOrphan(id);
    if (base::Error err = ensureScriptsFor(ctx, id, cfg, emit)) return failStart(id, err, cfg, emit);
  }
  // Held exclusively until the new record is in services_, so a concurrent Stop sees either the
  // old run or the new one, never a gap between them.
  std::unique_lock<std::shared_mutex> lock(mu_);
  std::shared_ptr<Record> old = services_.count(id) ? services_[id] : nullptr;
  // A Stop (or another start) since the crash wins over its restart.
  if (restarting && (old.get() != restarting || old->state != "error")) {
    lock.unlock();
    return {Status(id), base::Error()};
  }
  // A start that does not follow a scheduled restart begins a fresh series, so earlier crashes no
  // longer count towards the limit.
  if (!old || !old->restartPending) crashes_[id] = 0;
  if (old && old->state == "running" && old->pid > 0 && ::kill(old->pid, 0) == 0 &&
      !(old->exited && old->exited->Closed())) {
    lock.unlock();
    return {Status(id), base::Error()};
  }
  // Comes before launchRefusal so that the old process has a chance to give up its port; otherwise
  // the port check could refuse the start because of the service's own earlier run.
  if (old) reapLocked(*old);
  if (base::Error err = launchRefusal(cfg)) {
    lock.unlock();
    return failStart(id, err, cfg, emit);
  }
  CommandBuilder builder = builders_[id];
  auto [program, args] = builder(cfg);
  std::string log_path = LogPath(id);
  base::Result<int> log = openLog(log_path, false);
  if (!log.ok()) return {ServiceInfo{}, base::Errorf("open log %s: %w", log_path, log.error())};
  base::Result<std::vector<std::string>> env = childenv::Env(ctx);
  if (!env.ok()) {
    ::close(*log);
    lock.unlock();
    return failStart(id, env.error(), cfg, emit);
  }
  env->insert(env->end(), cfg.Env.begin(), cfg.Env.end());
  (void)base::MkdirAll(zarnuDir_, 0755);
  auto r = std::make_shared<Record>();
  r->cfg = cfg;
  r->state = "starting";
  r->builder = builder;
  r->launched = std::make_shared<Signal>();
  r->exited = std::make_shared<Signal>();
  r->startedAt = SteadyClock::now();
  r->logFd = *log;
  // Published before the process exists, so a Stop arriving now finds the record, marks it
  // "stopping" and waits on launched for the pid.
  services_[id] = r;
  lock.unlock();
  emit(id, "service.state", stateData("starting", "stopped"));

  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Once StopAll has cancelled procCtx_ nothing more is spawned, and the start fails with the
  // context's error.
  base::Result<pid_t> pid =
      procCtx_.Done() ? base::Result<pid_t>(base::Errorf("%v", procCtx_.Err())) : spawn(argv, *env, zarnuDir_, *log);
  if (pid.ok()) {
    std::unique_lock<std::shared_mutex> hold(mu_);
    r->pid = *pid;
  }
  // Closed on both outcomes and only after the pid is stored. stopProcess waits here without a
  // time limit, so a path that left this signal open would block Stop forever.
  r->launched->Close();
  // No process means no supervisor, so this branch does what one would have done: it closes the
  // log and the exited signal.
  if (!pid.ok()) {
    ::close(*log);
    {
      std::unique_lock<std::shared_mutex> hold(mu_);
      r->state = "error";
      r->lastErr = base::Errorf("start %s: %w", id, pid.error()).message();
      r->exited->Close();
    }
    ServiceInfo info = Status(id);
    emit(id, "service.state", stateData("error", "starting"));
    emitError(emit, info);
    return {info, base::Errorf("start %s: %w", id, pid.error())};
  }
  // The process-id file: the pid and the kernel's start time of it, so the
  // next daemon ends this very process and never a reused pid.
  (void)base::MkdirAll(base::filepath::Dir(PidPath(id)), 0700);
  (void)::chmod(base::filepath::Dir(PidPath(id)).c_str(), 0700);
  (void)WriteByRename(PidPath(id), std::to_string(*pid) + "\n" + ProcessStartTime(*pid) + "\n", 0600);
  if (base::Error refused = runDetached([this, r] { supervise(r); })) {
    // Nobody would reap or watch the process: it ends here, reaped on this
    // thread, and the start fails.
    base::Error err = base::Errorf("start %s: %w", id, refused);
    signalRun(*r, *pid, SIGKILL);
    // Collects the process, closes the log and closes exited just as the detached thread would.
    // The run never became ready, so superviseExit does not schedule a restart.
    supervise(r);
    {
      std::unique_lock<std::shared_mutex> hold(mu_);
      r->state = "error";
      r->pid = 0;
      r->lastErr = err.message();
    }
    ServiceInfo info = Status(id);
    emit(id, "service.state", stateData("error", "starting"));
    emitError(emit, info);
    return {info, err};
  }

  ModelCache cache = ModelCacheState(cfg, zarnuDir_);
  if (cache.cached) {
    std::vector<std::pair<std::string, std::string>> data;
    if (!cache.label.empty()) data.push_back({"model", jsonText(cache.label)});
    if (!cache.cacheDir.empty()) data.push_back({"cacheDir", jsonText(cache.cacheDir)});
    emit(id, "service.model-cached", object(data));
  }
  std::chrono::nanoseconds budget = options_.readyBudget;
  if (std::optional<base::Context::Clock::time_point> deadline = ctx.Deadline()) {
    // The smaller of the configured budget and the caller's remaining time: with a 60 s budget and
    // a deadline 20 s away, polling stops after 20 s. A deadline already past gives zero, not a
    // negative wait.
    budget = std::min(budget, std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - SteadyClock::now()));
    if (budget < std::chrono::nanoseconds(0)) budget = std::chrono::nanoseconds(0);
  }
  bool ready = false;
  auto until = SteadyClock::now() + budget;
  if (cfg.HealthEndpoint.empty()) {
    // Probe-less: ready when the port accepts, unless the process ended.
    while (SteadyClock::now() < until && !r->exited->Closed()) {
      if (PortOpen(cfg.Port)) {
        // Checked again after the port answered, since the process may have ended meanwhile and
        // something else may be the one answering.
        ready = !r->exited->Closed();
        break;
      }
      // Waits on the exit signal instead of sleeping, so a process that dies early ends the
      // polling at once.
      if (r->exited->WaitFor(options_.pollEvery)) break;
    }
  } else {
    // Polled at its health endpoint, which also reports the model's
    // download while it runs.
    ProgressThrottle throttle;
    while (SteadyClock::now() < until) {
      if (std::optional<HealthStatus> health =
              FetchHealth(cfg.Port, cfg.HealthEndpoint, std::chrono::milliseconds(2000))) {
        // Progress is reported only when the model was not found in the cache before launch, so a
        // service with a cached model sends no download events.
        if (!cache.cached) {
          if (std::optional<std::string> data = DownloadProgressData(cfg, *health)) {
            double percent = health->download->percent.value_or(-1);
            SteadyClock::time_point now = SteadyClock::now();
            if (throttle.ShouldEmit(now, percent)) {
              emit(id, "service.download-progress", *data);
              // Recorded only after an event was really sent, so the throttle measures from the
              // last one the listener saw.
              throttle.Record(now, percent);
            }
          }
        }
        if (HealthReady(cfg, *health)) {
          ready = true;
          break;
        }
      }
      std::this_thread::sleep_for(options_.pollEvery);
    }
  }

  std::unique_lock<std::shared_mutex> settle(mu_);
  // Stop may have marked the record while this thread was polling without a lock. Its state wins,
  // and no "running" or "error" is written over it.
  if (r->state == "stopping" || r->state == "stopped") {
    settle.unlock();
    return {Status(id), base::Errorf("%s was stopped while starting", id)};
  }
  // A process that ended after it answered is not ready: its supervisor
  // already saw it end while it was still starting, and would then never
  // restart it.
  if (ready && r->reaped) ready = false;
  if (ready) {
    r->state = "running";
    r->ready = true;
    r->lastErr.clear();
  } else {
    // A process that is still alive is not ended here: the record keeps its pid, so Stop can still
    // reach it and the next start clears it away. The reason distinguishes a process that exited,
    // one that failed its health check and one that never opened its port.
    r->state = "error";
    if (r->exited->Closed()) {
      r->lastErr = base::Sprintf("%s exited before opening port %d; see %s", id, cfg.Port, log_path);
    } else if (!cfg.HealthEndpoint.empty()) {
      r->lastErr = base::Sprintf("%s is running but did not pass its health check on port %d within %s; see %s", id,
                                 cfg.Port, durationText(budget), log_path);
    } else {
      r->lastErr = base::Sprintf("%s is running but did not open port %d within %s; see %s", id, cfg.Port,
                                 durationText(budget), log_path);
    }
  }
  settle.unlock();
  ServiceInfo info = Status(id);
  if (ready) {
    emit(id, "service.state", stateData("running", "starting"));
    emit(id, "service.ready",
         object({{"port", std::to_string(cfg.Port)}, {"healthEndpoint", jsonText(cfg.HealthEndpoint)}}));
    return {info, base::Error()};
  }
  emit(id, "service.state", stateData("error", "starting"));
  emitError(emit, info);
  return {info, base::Errorf("health check timeout for %s on port %d", id, cfg.Port)};
}

// Runs once for each launched process, normally on its own thread, and is the only place that
// collects its exit status. A failed or interrupted watch would leave exited open and make stops
// wait out their full time limits.
void Manager::supervise(std::shared_ptr<Record> r) {
  pid_t pid;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    pid = r->pid;
  }
  // Wait for the end without collecting it, then collect it where no
  // signal is being sent: until then the pid (a zombie's) cannot be reused,
  // and after it nothing signals the group any more.
  siginfo_t ended;
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard<std::mutex> hold(signalMu_);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r->waited = true;
  }
  // Text for the crash reason, such as "exit status 3" for a normal exit or "signal: " followed by
  // the signal's name when one ended the process.
  std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : std::string("signal: ") + ::strsignal(WTERMSIG(status));
  // The file goes only when it still names this process.
  if (base::Result<std::string> text = base::ReadFile(PidPath(r->cfg.ID)); text.ok()) {
    std::string_view t = base::TrimWhiteSpace(*text);
    if (t.substr(0, t.find('\n')) == std::to_string(pid)) ::unlink(PidPath(r->cfg.ID).c_str());
  }
  ::close(r->logFd);
  // Closed after the pid file is dealt with, so a start waiting for this exit does not have its
  // new file removed, and before superviseExit asks for mu_, because reapLocked waits for this
  // signal with mu_ held.
  r->exited->Close();
  superviseExit(r, how);
}

void Manager::superviseExit(const std::shared_ptr<Record>& r, const std::string& how) {
  bool crash = false;
  {
    std::unique_lock<std::shared_mutex> hold(mu_);
    auto it = services_.find(r->cfg.ID);
    // Set under the same lock in which startLocked decides the outcome. If the exit is recorded
    // first, startLocked sees reaped and reports a failed start; if readiness comes first, ready
    // is seen here and the exit counts as a crash.
    r->reaped = true;
    // The record must still be the current one. "error" is accepted beside "running" because
    // Status may have noticed the dead service before this thread did; "stopping" and "stopped"
    // mean the end was wanted.
    crash = r->cfg.RestartOnCrash && it != services_.end() && it->second == r && r->ready &&
            (r->state == "running" || r->state == "error") && !procCtx_.Done();
    // A run that lasted long enough wipes out earlier crashes, so recordCrash counts this one as
    // the first of a new series.
    if (crash && SteadyClock::now() - r->startedAt >= options_.stableAfter) crashes_[r->cfg.ID] = 0;
  }
  if (crash) recordCrash(r->cfg.ID, base::Sprintf("%s exited unexpectedly (%s)", r->cfg.ID, how));
}

void Manager::recordCrash(const std::string& id, const std::string& reason) {
  Emit emit = serviceEmitter();
  std::string previous;
  std::optional<std::chrono::nanoseconds> delay;
  std::shared_ptr<Record> r;
  {
    std::unique_lock<std::shared_mutex> hold(mu_);
    int n = ++crashes_[id];
    auto it = services_.find(id);
    if (it == services_.end()) return;
    r = it->second;
    previous = r->state;
    r->state = "error";
    // With a limit of 3, crashes 1 to 3 each schedule a restart and the fourth gives up. The
    // service then stays in "error" until someone starts it.
    if (n > options_.maxRestarts) {
      r->lastErr = base::Sprintf(
          "%s; crashed %d times in a row, so zarnud gave up restarting it — see %s, fix the cause, then start it again",
          reason, n, LogPath(id));
    } else {
      // The delay doubles with each crash in a row. With a backoff of 2 s, n = 1, 2, 3 shifts by
      // 0, 1, 2 and gives 2 s, 4 s, 8 s. n is at least 1 here, so the shift is never negative.
      delay = options_.restartBackoff * (int64_t{1} << (n - 1));
      r->restartPending = true;
      r->lastErr = base::Sprintf("%s; restart %d of %d in %s", reason, n, options_.maxRestarts, durationText(*delay));
    }
  }
  ServiceInfo info = Status(id);
  emit(id, "service.state", stateData("error", previous));
  emitError(emit, info);
  if (delay) {
    base::Context ctx = procCtx_;
    // Captures the record and not just the id, so that after the delay restartAfterCrash can tell
    // whether this run is still the current one.
    auto restart = [this, r, ctx, d = *delay] {
      if (ctx.WaitFor(d)) return;
      restartAfterCrash(r);
    };
    // Called on a watcher thread: without a thread of its own the restart
    // waits out its delay here.
    if (runDetached(restart)) restart();
  } else if (options_.log) {
    options_.log(logging::LogLineText(base::Sprintf("localservices: %s", info.Reason)));
  }
}

void Manager::restartAfterCrash(const std::shared_ptr<Record>& r) {
  const std::string id = r->cfg.ID;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    auto it = services_.find(id);
    // Much may have happened during the delay: a stop, a manual start or a shutdown each cancel
    // the restart. startLocked repeats the check on the record under mu_, since it can change
    // again while this thread waits for the operation lock.
    if (it == services_.end() || it->second != r || r->state != "error" || procCtx_.Done()) return;
  }
  base::Error err;
  {
    // Released before recordCrash is called below, which may run the next restart on this same
    // thread and take this lock again.
    std::lock_guard<std::mutex> op(opLock(id));
    err = startLocked(procCtx_, id, serviceEmitter(), r.get()).second;
  }
  if (!err) return;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    auto it = services_.find(id);
    if (it == services_.end() || it->second->state == "stopped" || procCtx_.Done()) return;
  }
  // A failed restart counts as one more crash, so the delay grows and the limit applies.
  // superviseExit ignores a run that never became ready, so the failure is counted once.
  recordCrash(id, base::Sprintf("restart of %s failed: %v", id, err));
}

void Manager::stopProcess(Record& r) {
  std::shared_ptr<Signal> launched, exited;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    launched = r.launched;
    exited = r.exited;
  }
  // Waited for without mu_ held, because startLocked needs mu_ to store the pid before it closes
  // this signal.
  if (launched) launched->Wait();
  pid_t pid;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    pid = r.pid;
  }
  if (pid <= 0 || !exited) return;
  signalRun(r, pid, SIGTERM);
  // The group first gets SIGTERM and the grace period to finish its work; SIGKILL follows only if
  // the process has not been collected by then.
  if (exited->WaitFor(options_.stopGrace)) return;
  signalRun(r, pid, SIGKILL);
  exited->WaitFor(options_.reapWait);
}

// Succeeds without doing anything for an id that has no record or is already stopped. Returns only
// after the process has ended or the time limits have run out.
base::Error Manager::Stop(const std::string& id) {
  Emit emit = serviceEmitter();
  std::shared_ptr<Record> r;
  std::string previous;
  {
    std::unique_lock<std::shared_mutex> hold(mu_);
    auto it = services_.find(id);
    if (it == services_.end() || it->second->state == "stopped") return base::Error();
    r = it->second;
    previous = r->state;
    // Set before any signal is sent: superviseExit then does not take the exit for a crash, and a
    // start still polling gives up instead of reporting the service as running.
    r->state = "stopping";
    crashes_[id] = 0;
  }
  emit(id, "service.state", stateData("stopping", previous));
  stopProcess(*r);
  {
    std::unique_lock<std::shared_mutex> hold(mu_);
    // r is the run found above, kept alive by the shared pointer, so a newer record that has
    // replaced it in services_ is not touched.
    r->state = "stopped";
    r->pid = 0;
  }
  emit(id, "service.state", stateData("stopped", "stopping"));
  return base::Error();
}

void Manager::StopAll() {
  std::vector<std::string> ids;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    // The ids are copied because Stop takes mu_ exclusively and could not do so while this lock is
    // held.
    for (const auto& [id, r] : services_) ids.push_back(id);
  }
  std::vector<std::thread> threads;
  for (const std::string& id : ids) {
    // Services stop in parallel, so the total wait is about that of the slowest one rather than
    // the sum. When no thread can be started, the service is stopped on this thread.
    base::Result<std::thread> t = base::StartThread([this, id] { (void)Stop(id); });
    if (t.ok()) {
      threads.push_back(std::move(*t));
    } else {
      (void)Stop(id);
    }
  }
  for (std::thread& t : threads) t.join();
  // Cancels pending restarts and refuses later spawns. The context is made only once, in the
  // constructor, so this manager cannot launch a service again afterwards.
  procCancel_();
}

void Manager::StartOnLaunch(const std::function<bool(const std::string&)>& selector) {
  if (!selector) return;
  std::vector<std::string> chosen;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    for (const auto& [id, cfg] : configs_) {
      // The selector runs with mu_ held, so it must not call back into the manager. The launches
      // happen after the lock is released.
      if (selector(id)) chosen.push_back(id);
    }
  }
  for (const std::string& id : chosen) {
    // Each chosen service gets its own thread, so a slow setup does not delay the others and this
    // call returns without waiting for them. If the thread is refused, the service is recorded as
    // failed to start.
    base::Error refused = runDetached([this, id] { startOnLaunch(id); });
    if (!refused) continue;
    ServiceConfig cfg;
    {
      std::shared_lock<std::shared_mutex> hold(mu_);
      cfg = configs_[id];
    }
    std::lock_guard<std::mutex> op(opLock(id));
    auto [info, err] =
        failStart(id, base::Errorf("%s: start on daemon launch: %w", id, refused), cfg, serviceEmitter());
    if (options_.log) {
      options_.log(
          logging::LogLineText(base::Sprintf("localservices: %s did not start on daemon launch: %v", id, err)));
    }
  }
}

// Goes from scripts to provisioning to Start and records a failure at whichever step it happens.
// The operation lock is taken only around failStart, because Setup and Start take it themselves.
void Manager::startOnLaunch(const std::string& id) {
  ServiceConfig cfg;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    cfg = configs_[id];
  }
  Emit emit = serviceEmitter();
  if (base::Error err = ensureScriptsFor(procCtx_, id, cfg, emit)) {
    std::lock_guard<std::mutex> op(opLock(id));
    failStart(id, err, cfg, emit);
    return;
  }
  if (!cfg.Script.empty() && !isFile(base::filepath::Join({scriptDir_, cfg.Script}))) {
    std::lock_guard<std::mutex> op(opLock(id));
    // launchRefusal tests for the script first, so it supplies the message about the script not
    // being installed.
    failStart(id, launchRefusal(cfg), cfg, emit);
    return;
  }
  // On a host that cannot run the service, provisioning is skipped and Start is left to refuse it
  // with the reason, which saves a pointless setup.
  bool mlx_elsewhere = RequiresAppleSilicon(id) && !options_.appleSilicon();
  if (!Provisioned(zarnuDir_, cfg) && !mlx_elsewhere) {
    if (base::Error err = Setup(procCtx_, id)) {
      std::lock_guard<std::mutex> op(opLock(id));
      failStart(id,
                base::Errorf("%s: setup on daemon launch failed: %w; see %s", id, err,
                             base::filepath::Join({zarnuDir_, "logs", id + "-provision.log"})),
                cfg, emit);
      return;
    }
  }
  auto [info, err] = Start(procCtx_, id);
  if (err && options_.log) {
    options_.log(logging::LogLineText(base::Sprintf("localservices: %s did not start on daemon launch: %v", id, err)));
  }
}

}  // namespace zarnud::localservices
