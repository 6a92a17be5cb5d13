// The local service manager: everything the daemon knows about its local
// model services while it runs. It provisions a service on request, starts
// it in a process group of its own with its log file, waits until its port
// opens, supervises it (a crash of a ready service is restarted after 2, 4,
// 8, 16 and 32 seconds, the sixth in a row is given up), stops it politely
// and then by force, and reports its status. A process-id file per service
// lets the next daemon end a service an earlier one left behind. Every
// method is safe from any thread; a service's operation lock is taken
// before the manager's lock, and events are sent with no lock held.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_MANAGER_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_MANAGER_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/localservices/config.h"

namespace zarnud::localservices {

// Advice for a failed service.
struct Remediation {
  std::string Summary;
  std::vector<std::string> Steps;
  std::string URL;
  static const jsonx::RecordDesc& JsonFields();
};

struct SetupStep {
  std::string Name;
  std::string State;  // "passed", "failed", "pending", "skipped"
  std::string Detail;
  static const jsonx::RecordDesc& JsonFields();
};

// The status of one service.
struct ServiceInfo {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string State;  // "stopped", "starting", "running", "stopping", "error"
  int Port = 0;
  int PID = 0;
  bool Provisioned = false;
  bool HealthOK = false;
  bool ReadyToUse = false;
  std::vector<SetupStep> SetupSteps;
  std::string HealthEndpoint;
  std::string Reason;
  std::string LogPath;
  std::optional<Remediation> RemediationAdvice;
  static const jsonx::RecordDesc& JsonFields();
};

// How a service is launched: program and arguments.
using CommandBuilder = std::function<std::pair<std::string, std::vector<std::string>>(const ServiceConfig&)>;
using RemediationResolver = std::function<std::optional<Remediation>(const std::string& id)>;
using EventEmitter = std::function<void(const events::Envelope&)>;

// The manager's durations and seams; tests shorten and replace them.
struct ManagerOptions {
  std::chrono::nanoseconds stopGrace = std::chrono::seconds(5);
  std::chrono::nanoseconds restartBackoff = std::chrono::seconds(2);
  int maxRestarts = 5;
  std::chrono::nanoseconds stableAfter = std::chrono::seconds(300);
  std::chrono::nanoseconds readyBudget = std::chrono::seconds(90);
  std::chrono::nanoseconds pollEvery = std::chrono::milliseconds(200);
  std::chrono::nanoseconds reapWait = std::chrono::seconds(2);
  std::chrono::nanoseconds orphanGrace = std::chrono::seconds(5);
  std::chrono::nanoseconds orphanWait = std::chrono::seconds(10);
  // Whether this host is macOS on arm64.
  std::function<bool()> appleSilicon = CheckAppleSilicon;
  // Brings the helper scripts into the script folder; none: nothing.
  std::function<base::Error(const base::Context&)> fetchScripts;
  // Replaces provisioning in Setup when set.
  std::function<base::Error(const base::Context&, const ServiceConfig&)> provisionHook;
  // One line of the daemon's log.
  std::function<void(const std::string&)> log;
  // Sends sig to the process group of a run not yet collected; unset:
  // kill(-group, sig). Tests set it to watch what is signalled.
  std::function<void(pid_t group, int sig)> signalGroup;
};

// The built-in fetch of the pinned helper scripts into script_dir.
std::function<base::Error(const base::Context&)> DefaultFetchScripts(const std::string& script_dir);

class Manager {
 public:
  // The six services with the default builder; options.fetchScripts unset
  // takes DefaultFetchScripts(script_dir).
  Manager(std::string zarnu_dir, std::string script_dir, ManagerOptions options = {});
  // Stops every service (StopAll) and waits for the manager's own threads.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  void SetEventEmitter(EventEmitter emit);
  void SetRemediationResolver(RemediationResolver resolver);

  // Configured ids, in byte order.
  std::vector<std::string> ServiceIDs() const;
  bool HasService(const std::string& id) const;
  // Adds or replaces a service's config and builder.
  void RegisterCustom(const ServiceConfig& cfg, CommandBuilder builder);

  // Provisions the service ("unknown service: %s", "open provision log:
  // %w", the script or provisioning error).
  base::Error Setup(const base::Context& ctx, const std::string& id);
  // Starts the service and waits for readiness within the context.
  std::pair<ServiceInfo, base::Error> Start(const base::Context& ctx, const std::string& id);
  // Stops the service; never fails.
  base::Error Stop(const std::string& id);
  // Stops every service with a record, then refuses every later start.
  void StopAll();
  // The service's status; never fails.
  ServiceInfo Status(const std::string& id);
  // Starts, each on its own thread, the services the selector accepts.
  void StartOnLaunch(const std::function<bool(const std::string&)>& selector);

  // The setup steps of a service: python, apple_silicon (MLX services on
  // other hosts), venv.
  std::vector<SetupStep> BuildSetupSteps(const ServiceConfig& cfg) const;

  // <zarnu>/logs/<id>.log and <zarnu>/run/<id>.pid.
  std::string LogPath(const std::string& id) const;
  std::string PidPath(const std::string& id) const;

  struct Record;

 private:
  using Emit = std::function<void(const std::string& id, const std::string& type, const std::string& data)>;
  Emit serviceEmitter() const;
  std::mutex& opLock(const std::string& id);
  // Starts id under its operation lock. With restarting, the restart of
  // that crashed run: it launches nothing once the run was stopped or
  // replaced meanwhile.
  std::pair<ServiceInfo, base::Error> startLocked(const base::Context& ctx, const std::string& id, const Emit& emit,
                                                  const Record* restarting = nullptr);
  std::pair<ServiceInfo, base::Error> failStart(const std::string& id, const base::Error& err, const ServiceConfig& cfg,
                                                const Emit& emit);
  base::Error ensureScriptsFor(const base::Context& ctx, const std::string& id, const ServiceConfig& cfg,
                               const Emit& emit);
  base::Error launchRefusal(const ServiceConfig& cfg) const;
  // Sends sig to the process group of r's run (pid) unless its exit
  // status was collected: a collected pid may be another process's now.
  void signalRun(Record& r, pid_t pid, int sig);
  void reapLocked(Record& r);
  void stopProcess(Record& r);
  void supervise(std::shared_ptr<Record> r);
  void superviseExit(const std::shared_ptr<Record>& r, const std::string& how);
  void recordCrash(const std::string& id, const std::string& reason);
  void restartAfterCrash(const std::shared_ptr<Record>& r);
  void startOnLaunch(const std::string& id);
  bool reclaimOrphan(const std::string& id);
  void emitError(const Emit& emit, const ServiceInfo& info);
  // Runs fn on a thread of its own that the destructor waits for, or
  // answers why no thread could start (fn is then not run).
  base::Error runDetached(std::function<void()> fn);

  const std::string zarnuDir_;
  const std::string scriptDir_;
  const ManagerOptions options_;
  mutable std::shared_mutex mu_;
  std::map<std::string, ServiceConfig> configs_;
  std::map<std::string, std::shared_ptr<Record>> services_;
  std::map<std::string, CommandBuilder> builders_;
  std::map<std::string, int> crashes_;
  RemediationResolver remediation_;
  EventEmitter emit_;
  base::Context procCtx_;
  base::CancelFunc procCancel_;
  std::mutex opMuMu_;
  std::map<std::string, std::unique_ptr<std::mutex>> opMu_;
  // Held while a run is signalled and while its exit status is collected.
  std::mutex signalMu_;
  std::mutex detachedMu_;
  std::condition_variable detachedCv_;
  int detached_ = 0;  // threads of runDetached still running
};

// Whether a TCP connection to host and port opens within timeout.
bool DialTCP(const std::string& host, int port, std::chrono::milliseconds timeout);

// Whether something accepts TCP connections on 127.0.0.1:port (1 s).
bool PortOpen(int port, std::chrono::milliseconds timeout = std::chrono::seconds(1));

// The start time the kernel reports for a process (clock ticks since
// boot, field 22 of /proc/<pid>/stat), "" when it cannot be read.
std::string ProcessStartTime(pid_t pid);

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_MANAGER_H_
