#include "zarnud/cmd/zarnud/entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/filepath.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/leak_check.h"
#include "base/thread.h"
#include "base/timefmt.h"
#include "credentials/resolver.h"
#include "tolqprotocol/library.h"
#include "zarnud/cmd/zarnud/augment_path.h"
#include "zarnud/cmd/zarnud/launchctl_cmd.h"
#include "zarnud/cmd/zarnud/routes.h"
#include "zarnud/cmd/zarnud/stdlog.h"
#include "zarnud/internal/activity/recorder.h"
#include "zarnud/internal/activity/store.h"
#include "zarnud/internal/api/lasting_writes.h"
#include "zarnud/internal/api/write_guard.h"
#include "zarnud/internal/console/console.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/gates/gates.h"
#include "zarnud/internal/jobs/console_entry.h"
#include "zarnud/internal/jobs/direct_jobs.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/launchctl/launchctl.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/logging/daemon_log.h"
#include "zarnud/internal/logging/logging.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/projects/cache.h"
#include "zarnud/internal/projects/claims.h"
#include "zarnud/internal/projects/machine.h"
#include "zarnud/internal/projects/recents.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/providerlink/connection.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/routes/system/liveness.h"
#include "zarnud/internal/routes/system/toolcache.h"
#include "zarnud/internal/runtime/lock.h"
#include "zarnud/internal/runtime/runtime.h"
#include "zarnud/internal/server/chain.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/settings/config.h"
#include "zarnud/internal/settings/features.h"
#include "zarnud/internal/settings/migrate.h"
#include "zarnud/internal/settings/providers.h"
#include "zarnud/internal/settings/state.h"
#include "zarnud/internal/synthd/bootstrap.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/toolpath/toolpath.h"

#ifndef ZARNUD_VERSION
#define ZARNUD_VERSION "0.132.0"
#endif

namespace zarnud::cmd {

namespace {

// Recorded by Main before any other thread starts; read-only afterwards.
BuildIdentity& stamped() {
  static BuildIdentity* identity =
      new BuildIdentity{"0000000000000000000000000000000000000000", "1970-01-01T00:00:00Z"};
  return *identity;
}

}  // namespace

const char* Version() { return ZARNUD_VERSION; }
const char* Revision() { return stamped().revision.c_str(); }
const char* BuildTime() { return stamped().build_time.c_str(); }

namespace {

constexpr int64_t kLogMaxBytes = 10485760;
constexpr int kLogMaxFiles = 3;

// The daemon's long-lived objects: made once, never freed, so a thread that
// outlives the shutdown never meets a destroyed object.
struct Daemon {
  std::shared_ptr<logging::FileWriter> daemon_log;
  std::shared_ptr<logging::DaemonLogger> access_log;
  std::shared_ptr<server::Mux> mux;
  server::Server* srv = nullptr;
  std::shared_ptr<std::atomic<int>> health_port;
  jobs::Registry* registry = nullptr;
  events::Broadcaster* broadcaster = nullptr;
  jobs::Executor* executor = nullptr;
  query::Runner* runner = nullptr;
  console::Log* console = nullptr;
  activity::Store* activity = nullptr;
  activity::Recorder* recorder = nullptr;
  localservices::Manager* services = nullptr;
  projects::Cache* project_cache = nullptr;
  projects::Recents* recents = nullptr;
  projects::Service* projects = nullptr;
  projects::Claims* claims = nullptr;
  // The history writes under way, which the shutdown waits for.
  api::LastingWrites* history_writes = nullptr;
};
Daemon* g_daemon = nullptr;

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

pthread_t g_main_thread;

// Runs only in a thread that was started before Main blocked the signals
// (a runtime's own helper threads): hands the signal on to the main thread,
// where it waits, blocked, for sigwait.
extern "C" void forwardToMain(int sig) { pthread_kill(g_main_thread, sig); }

// The signal's name as the daemon's messages write it.
std::string signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "signal " + std::to_string(sig);
  }
}

// Starts fn on *t, or answers "failed to start the <what>: start thread: ...".
base::Error startKeeper(const char* what, std::thread* t, std::function<void()> fn) {
  base::Result<std::thread> started = base::StartThread(std::move(fn));
  if (!started.ok()) return base::Errorf("failed to start the %s: %w", what, started.error());
  *t = std::move(*started);
  return {};
}

// What the start-up steps learn and hand on beside the daemon's objects.
struct Startup {
  std::string host;
  int64_t port_flag = 0;
  bool no_socket = false;
  std::string logs_dir;
  std::string token;
  // Released when the start-up ends, on every way out (the Lock's
  // destructor).
  std::unique_ptr<runtime::Lock> held;
  std::string tools_path;
  base::Time started_at;
  std::string zarnu_dir;
  std::string script_dir;
  std::string config_path;
  synthd::SynthBootstrap synthesis;
  int port = 0;
  std::string socket_path;
  std::string runtime_path;
  runtime::Runtime rt;
};

// The daemon log file and the request log's logger.
void openDaemonLog(Daemon& d, Startup& s) {
  s.logs_dir = logging::DefaultLogsDir();
  base::Result<std::shared_ptr<logging::FileWriter>> fw =
      logging::NewFileWriter(base::filepath::Join({s.logs_dir, "zarnud.log"}), kLogMaxBytes, kLogMaxFiles);
  if (fw.ok()) {
    d.daemon_log = *fw;
  } else {
    StdLog(base::Sprintf("warning: failed to create daemon log file: %v", fw.error()));
  }
  d.access_log = std::make_shared<logging::DaemonLogger>(d.daemon_log, "zarnud");
  SetStdLogFile(d.daemon_log);
  logging::SetDaemonLog(StdLog);
}

// Launch agents: with the installer's agent present, the per-user ones
// would start a second daemon.
void reconcileLaunchAgents() {
  launchctl::Layout agents = launchctl::DefaultLayout();
  launchctl::ReconcileResult reconciled = launchctl::Reconcile(agents);
  for (const std::string& removed : reconciled.removed) {
    StdLog(base::Sprintf("autostart: removed competing user LaunchAgent %s (the installer owns %s)", removed,
                         launchctl::InstallerPlistPath(agents)));
  }
}

// The token of this run, then the daemon's lock.
base::Error takeTokenAndLock(Startup& s) {
  base::Result<std::string> token = runtime::GenerateToken();
  if (!token.ok()) return token.error();
  s.token = *token;
  std::string lock_path = envOr("ZARNUD_LOCK_PATH", runtime::DefaultLockPath());
  base::Result<std::unique_ptr<runtime::Lock>> lock = runtime::AcquireLock(lock_path);
  if (!lock.ok()) return base::Errorf("failed to acquire lock (another instance running?): %w", lock.error());
  s.held = std::move(*lock);
  return {};
}

void findTools(Startup& s) {
  s.tools_path = toolpath::Resolve("zarnu-tools", StdLog);
  if (s.tools_path.empty()) {
    StdLog("warning: zarnu-tools not found on PATH, jobs will fail");
    s.tools_path = "zarnu-tools";
  }
}

void openConsole(Daemon& d, const Startup& s) {
  base::Result<std::shared_ptr<logging::FileWriter>> console_file =
      logging::NewFileWriter(base::filepath::Join({s.logs_dir, "zarnud-console.log"}), kLogMaxBytes, kLogMaxFiles);
  if (!console_file.ok()) {
    StdLog(base::Sprintf("warning: failed to create console log file: %v", console_file.error()));
  }
  d.console = new console::Log(1000);
  if (console_file.ok()) d.console->SetFileWriter(*console_file);
}

// The job registry, the event broadcaster, the executor and the tool's
// runner; job events reach the console.
void makeJobs(Daemon& d, const Startup& s) {
  d.registry = new jobs::Registry;
  d.broadcaster = new events::Broadcaster;
  d.executor = new jobs::Executor(d.registry, d.broadcaster);
  d.runner = new query::Runner(s.tools_path);
  d.runner->SetLog(StdLog);
  if (base::Result<std::string> store = credentials::StorePath(); store.ok()) {
    d.runner->SetCustodyStorePath(*store);
  } else {
    StdLog(base::Sprintf("WARN: custody store path: %v", store.error()));
  }
  console::Log* console_log = d.console;
  d.executor->SetJobEventSink([console_log](const events::Envelope& e) {
    std::optional<jobs::ConsoleEntry> c = jobs::FormatConsoleEntry(e);
    if (!c) return;
    console::Entry entry;
    entry.Level = c->Level;
    entry.Topic = c->Topic;
    entry.Text = c->Text;
    entry.TraceID = c->TraceID;
    entry.ProjectPath = c->ProjectPath;
    entry.Source = c->Source;
    console_log->AppendEntry(std::move(entry));
  });
  jobs::Executor* executor = d.executor;
  query::Runner* runner = d.runner;
  // The local services are made once the recorder exists (below).
  d.executor->SetRunner([executor, runner](const base::Context& ctx, const jobs::Job& job) {
    RunDirectToolJob(ctx, *executor, *runner, job);
  });
}

// The activity store; it lives until the process ends.
base::Error openActivity(Daemon& d, Startup& s) {
  s.zarnu_dir = base::homedir::ZarnuDir();
  base::Result<std::unique_ptr<activity::Store>> store =
      activity::Store::Open(base::filepath::Join({s.zarnu_dir, "activity"}));
  if (!store.ok()) return store.error();
  d.activity = store->release();
  return {};
}

// The activity recorder: console entries, ended jobs and every broadcast
// event become activity records.
base::Error startRecorder(Daemon& d) {
  jobs::Registry* registry = d.registry;
  d.recorder = new activity::Recorder(d.activity, [registry](const std::string& id) { return registry->Get(id); });
  activity::Recorder* recorder = d.recorder;
  console::Log* console_log = d.console;
  d.console->SetSink([recorder](const console::Entry& e) {
    if (base::Error err = recorder->Console(e)) StdLog(base::Sprintf("activity: %v", err));
  });
  if (d.activity->Skipped() > 0) {
    d.console->Warnf("activity", "skipped %d unreadable line(s) in the activity store", d.activity->Skipped());
  }
  d.executor->SetOnJobTerminal([recorder, console_log](const jobs::Job& job) {
    if (base::Error err = recorder->Terminal(job)) console_log->Warnf("activity", "%v", err);
  });
  // The activity feeder: every broadcast event goes to the recorder.
  std::shared_ptr<events::ClientQueue> feed = d.broadcaster->AddClient();
  events::Broadcaster* broadcaster = d.broadcaster;
  base::Result<std::thread> feeder = base::StartThread([feed, broadcaster, recorder, console_log] {
    while (std::optional<events::Envelope> e = feed->Pop(base::Background())) {
      if (base::Error err = recorder->Handle(*e)) console_log->Warnf("activity", "%v", err);
    }
    broadcaster->RemoveClient(feed);
  });
  if (!feeder.ok()) {
    broadcaster->RemoveClient(feed);
    return base::Errorf("failed to start the activity feeder: %w", feeder.error());
  }
  feeder->detach();
  return {};
}

// Local services: every service event goes to the recorder, then to every
// listener.
void makeServices(Daemon& d, Startup& s) {
  s.script_dir = envOr("ZARNU_SCRIPT_DIR", base::filepath::Join({s.zarnu_dir, "scripts"}));
  localservices::ManagerOptions service_options;
  service_options.log = StdLog;
  d.services = new localservices::Manager(s.zarnu_dir, s.script_dir, service_options);
  activity::Recorder* recorder = d.recorder;
  console::Log* console_log = d.console;
  events::Broadcaster* broadcaster = d.broadcaster;
  d.services->SetEventEmitter([recorder, console_log, broadcaster](const events::Envelope& e) {
    if (base::Error err = recorder->Service(e)) console_log->Warnf("activity", "%v", err);
    broadcaster->Broadcast(e);
  });
  d.services->SetRemediationResolver([](const std::string& id) -> std::optional<localservices::Remediation> {
    std::optional<settings::Remediation> r = settings::ServiceRemediation(id);
    if (!r) return std::nullopt;
    return localservices::Remediation{r->text, {}, r->url};
  });
}

// The router and the server over it, not listening yet.
void makeServer(Daemon& d, const Startup& s) {
  std::vector<std::string> origins = server::ParseCorsOrigins(envOr("ZARNUD_CORS_ORIGINS", ""));
  d.mux = std::make_shared<server::Mux>();
  server::Options options;
  options.log = StdLog;
  d.srv = new server::Server(d.mux, s.token, origins, d.access_log, options);
  // The installed tools are detected in the background; health answers
  // show none until that is done.
  (void)api::InitToolCache();
}

// Projects: the list cache, the recent projects and the service; every job
// that ends drops the cached list. With this machine's identity the
// service claims the projects it opens and the write guard refuses changes
// to those whose claim was lost.
void makeProjects(Daemon& d, Startup& s) {
  s.config_path = settings::DefaultConfigPath();
  d.project_cache = new projects::Cache(std::chrono::seconds(3));
  d.recents = new projects::Recents(settings::DefaultStatePath());
  d.projects =
      new projects::Service(d.project_cache, d.recents, gates::HistoryOn(gates::AdvancedFeatureGate(s.config_path)));
  projects::Service* project_svc = d.projects;
  d.executor->SetOnJobComplete([project_svc] { project_svc->InvalidateCache(); });
  if (base::Result<projects::Editor> editor = projects::MachineEditor(); !editor.ok()) {
    d.console->Warnf("projects", "no machine identity, so projects are not claimed: %v", editor.error());
  } else {
    d.claims = new projects::Claims(*editor);
    d.projects->SetClaims(d.claims);
    d.srv->SetGuard(api::WriteGuard(d.projects));
  }
}

// Settings bootstrap and the Advanced switches; each failure is a warning
// and start-up goes on.
void bootstrapSettings(Daemon& d, const Startup& s) {
  if (base::Error err = settings::SecureZarnuDir(s.zarnu_dir)) {
    d.console->Warnf("settings", "could not secure %s: %v", s.zarnu_dir, err);
  }
  if (base::Error err = settings::MigrateRetiredVoiceRoute(s.config_path)) {
    d.console->Warnf("settings", "could not rewrite the retired Speech route: %v", err);
  }
  if (base::Error err = settings::DeriveSetupPath(s.config_path)) {
    d.console->Warnf("settings", "could not derive the onboarding path: %v", err);
  }
  projects::Recents* recents = d.recents;
  if (base::Error err = gates::DeriveAdvancedFeatures(
          s.config_path, [recents] { return recents->List(); }, gates::PackageFactsOfLibrary())) {
    d.console->Warnf("settings", "could not derive the Advanced switches: %v", err);
  }
}

// Voice bootstrap: the voice-profile registry is seeded by the tool.
void seedVoices(Daemon& d) {
  if (base::Result<std::string> seeded = d.runner->VoiceSeed(base::Background()); !seeded.ok()) {
    d.console->Warnf("voices", "voice migration: %v", seeded.error());
  }
}

// Synthesis: the engine, its event observer and worker.
void startSynthesis(Daemon& d, Startup& s) {
  synthd::SetLogSink(StdLog);
  synthd::BootstrapDeps synth_deps;
  synth_deps.zarnu_dir = s.zarnu_dir;
  synth_deps.voices_dir = base::filepath::Join({s.zarnu_dir, "voices"});
  synth_deps.broadcaster = d.broadcaster;
  synth_deps.services = d.services;
  synth_deps.runner = d.runner;
  s.synthesis = synthd::BootstrapSynth(synth_deps);
}

// The route table on the router, and the root answer.
base::Error bindRoutes(Daemon& d, const Startup& s) {
  d.health_port = std::make_shared<std::atomic<int>>(0);
  RouteDeps deps;
  deps.mux = d.mux;
  deps.startedAt = s.started_at;
  deps.toolsPath = s.tools_path;
  deps.executor = d.executor;
  deps.registry = d.registry;
  deps.broadcaster = d.broadcaster;
  deps.runner = d.runner;
  deps.sceneReads = s.synthesis.scene_reads;
  deps.consoleLog = d.console;
  deps.activity = d.activity;
  deps.projectSvc = d.projects;
  deps.zarnuDir = s.zarnu_dir;
  deps.scriptDir = s.script_dir;
  deps.svcManager = d.services;
  deps.synthEngine = s.synthesis.engine;
  deps.voicesDir = base::filepath::Join({s.zarnu_dir, "voices"});
  deps.logsDir = s.logs_dir;
  deps.healthPort = d.health_port;
  d.history_writes = new api::LastingWrites;
  deps.historyWrites = d.history_writes;
  if (base::Error err = RegisterRoutes(deps)) return err;
  if (base::Error err = d.mux->Handle("/", api::RootHandler())) return err;
  StdLog("zarnud API-only (no embedded web UI)");
  return {};
}

// The TCP listener, the services chosen for launch, and the local control
// socket unless it is turned off.
base::Error listen(Daemon& d, Startup& s) {
  base::Result<int> port = d.srv->Start(s.host, static_cast<int>(s.port_flag));
  if (!port.ok()) return base::Errorf("failed to start server: %w", port.error());
  s.port = *port;
  d.health_port->store(*port);

  // The services chosen for launch, by the configuration as it stands.
  d.services->StartOnLaunch(gates::LaunchChoice(s.config_path));

  if (s.no_socket) {
    StdLog("local control socket disabled by --no-socket");
  } else {
    const char* named = std::getenv("ZARNUD_SOCKET_PATH");
    bool is_default = named == nullptr || *named == '\0';
    std::string path = is_default ? server::DefaultSocketPath() : std::string(named);
    base::Error err = d.srv->StartUnix(path, is_default);
    if (!err) {
      s.socket_path = path;
      StdLog(base::Sprintf("local control socket listening on %s", path));
    } else if (!base::Is(err, server::ErrUnsupportedTransport())) {
      StdLog(base::Sprintf("WARN: local control socket unavailable, clients must use TCP + token: %v", err));
    }
  }
  return {};
}

base::Error writeRuntime(Startup& s) {
  s.runtime_path = envOr("ZARNUD_RUNTIME_PATH", runtime::DefaultRuntimePath());
  runtime::Runtime& rt = s.rt;
  rt.pid = getpid();
  rt.port = s.port;
  rt.host = s.host;
  rt.startedAt = base::FormatRFC3339Nano(s.started_at);
  rt.version = Version();
  rt.token = s.token;
  rt.socket = s.socket_path;
  if (base::Error err = runtime::WriteRuntimeFile(s.runtime_path, rt)) {
    return base::Errorf("failed to write runtime file: %w", err);
  }
  return {};
}

// The keepers: the runtime file kept in place, the model lists of the
// local model servers at once and every minute, the editing claims renewed
// every five minutes. A daemon without one of them does not serve: it
// shuts down as on a signal and fails with why.
struct Keepers {
  base::Context ctx;
  std::function<void()> stop;
  std::thread keeper, refresher, heartbeat;
  base::Error err;
};

void startKeepers(const Daemon& d, const Startup& s, Keepers* k) {
  auto [keepers, stop_keepers] = base::WithCancel(base::Background());
  k->ctx = keepers;
  k->stop = stop_keepers;
  k->err = startKeeper("runtime-file keeper", &k->keeper, [ctx = keepers, path = s.runtime_path, rt = s.rt] {
    runtime::KeepRuntimeFile(ctx, path, std::chrono::seconds(15), rt, StdLog);
  });
  if (!k->err) {
    k->err = startKeeper("model-list refresher", &k->refresher, [ctx = keepers] {
      modelsync::RefreshLocalModelServers(ctx, modelsync::ProcessCache(), api::ConnectionTestOver(api::DefaultProbe()),
                                          std::chrono::seconds(60));
    });
  }
  if (!k->err && d.claims != nullptr) {
    k->err = startKeeper("claim heartbeat", &k->heartbeat,
                         [ctx = keepers, claims = d.claims] { claims->Run(ctx, std::chrono::seconds(300)); });
  }
}

// Serves until a signal comes (at once when a keeper is missing).
void serveUntilSignal(const Daemon& d, const Startup& s, const Keepers& k, const sigset_t& signals) {
  if (k.err) {
    d.console->Warnf("daemon", "%v", k.err);
    return;
  }
  StdLog(base::Sprintf("zarnud %s listening on %s:%d (pid %d)", Version(), s.host, s.port, getpid()));
  d.console->Infof("daemon", "zarnud %s started on %s:%d", Version(), s.host, s.port);
  if (!s.socket_path.empty()) d.console->Infof("daemon", "local control socket at %s", s.socket_path);

  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }

  StdLog(base::Sprintf("received %s, shutting down...", signalName(sig)));
  d.console->Infof("daemon", "shutting down (signal: %s)", signalName(sig));
}

// How long the shutdown waits for the history writes under way, and again
// for those it then cancels.
constexpr std::chrono::seconds kHistoryWritesBound{30};

// A history write that holds its story lock is let finish, so that no Git
// lock or half-made change is left behind, for as long as the bound; one
// still running then is cancelled, its children stopped, and waited for.
void waitForHistoryWrites(const Daemon& d) {
  if (d.history_writes == nullptr) return;
  if (int running = d.history_writes->Running(); running > 0) {
    StdLog(base::Sprintf("waiting up to %s for %d history write(s) to finish",
                         base::FormatDuration(kHistoryWritesBound), running));
  }
  api::ClosedWrites closed = d.history_writes->Close(kHistoryWritesBound);
  if (closed.cancelled > 0) {
    StdLog(base::Sprintf("WARN: cancelled %d history write(s) still running after %s", closed.cancelled,
                         base::FormatDuration(kHistoryWritesBound)));
  }
  if (closed.left > 0) StdLog(base::Sprintf("WARN: %d history write(s) still running at exit", closed.left));
}

// The orderly shutdown: the listener, the jobs cancelled, the history
// writes (for their bound), the jobs waited for, the services, the claims,
// the keepers, the runtime file, the lock, the synthesis, the logs.
void shutDown(Daemon& d, Startup& s, Keepers& k) {
  if (base::Error err = d.srv->Shutdown()) StdLog(base::Sprintf("server shutdown error: %v", err));
  d.executor->CancelAll();
  waitForHistoryWrites(d);
  // The kills reach every job's process group before the process ends.
  if (!d.executor->WaitIdle(std::chrono::seconds(5))) StdLog("WARN: jobs still running at exit");
  d.services->StopAll();
  if (d.claims != nullptr) d.claims->ReleaseAll();
  k.stop();
  if (k.keeper.joinable()) k.keeper.join();
  if (k.refresher.joinable()) k.refresher.join();
  if (k.heartbeat.joinable()) k.heartbeat.join();
  if (base::Error err = runtime::RemoveRuntimeFile(s.runtime_path, getpid())) StdLog(err.message());
  (void)s.held->Release();
  s.synthesis.stop();
  StdLog("zarnud stopped");
  d.console->Close();
  SetStdLogFile(nullptr);
  if (d.daemon_log) (void)d.daemon_log->Close();
}

// Runs on every way out of the start-up once its object exists.
struct OnReturn {
  std::function<void()> run;
  ~OnReturn() {
    if (run) run();
  }
};

base::Error run(const std::string& host, int64_t port_flag, bool no_socket, const sigset_t& signals) {
  g_daemon = new Daemon;
  Daemon& d = *g_daemon;
  Startup s;
  s.host = host;
  s.port_flag = port_flag;
  s.no_socket = no_socket;

  openDaemonLog(d, s);
  AugmentPath();
  reconcileLaunchAgents();
  if (base::Error err = takeTokenAndLock(s)) return err;
  findTools(s);
  s.started_at = base::Now();
  openConsole(d, s);
  makeJobs(d, s);
  if (base::Error err = openActivity(d, s)) return err;
  // The store is closed on every return from here on.
  OnReturn close_activity{[&d] { (void)d.activity->Close(); }};
  if (base::Error err = startRecorder(d)) return err;
  makeServices(d, s);
  makeServer(d, s);
  makeProjects(d, s);
  bootstrapSettings(d, s);
  seedVoices(d);
  startSynthesis(d, s);
  // The synthesis stops on every way out of here and once more, on
  // purpose, late in the orderly shutdown; only its first call acts.
  OnReturn stop_synthesis{s.synthesis.stop};
  if (base::Error err = bindRoutes(d, s)) return err;
  if (base::Error err = listen(d, s)) return err;
  if (base::Error err = writeRuntime(s)) return err;
  Keepers keepers;
  startKeepers(d, s, &keepers);
  serveUntilSignal(d, s, keepers, signals);
  shutDown(d, s, keepers);
  return keepers.err;
}

}  // namespace

int Main(int argc, char** argv, const BuildIdentity& identity) {
  if (!identity.revision.empty()) stamped().revision = identity.revision;
  if (!identity.build_time.empty()) stamped().build_time = identity.build_time;
  // Signals are taken by sigwait on this thread alone: blocked here, before
  // any thread exists, so every thread inherits the mask. A hang-up of a
  // client or a child never ends the daemon. Children get an empty mask and
  // default dispositions from the child runner.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  g_main_thread = pthread_self();
  struct sigaction forward = {};
  forward.sa_handler = forwardToMain;
  sigemptyset(&forward.sa_mask);
  sigaction(SIGINT, &forward, nullptr);
  sigaction(SIGTERM, &forward, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The launchctl subcommand: no flag is parsed, no daemon starts.
  if (argc > 1 && std::string(argv[1]) == "launchctl") {
    int status = HandleLaunchctl(std::vector<std::string>(argv + 2, argv + argc), DefaultLaunchctlEnv());
    fflush(stdout);
    fflush(stderr);
    base::CheckLeaksNow();
    _exit(status);
  }

  tolq::InitLibrary();

  // The embedded provider catalogue is part of the program: without it
  // nothing can run.
  if (base::Error err = settings::CatalogLoadError()) {
    fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }

  base::FlagSet fs("zarnud");
  bool version = false, no_socket = false;
  std::string host;
  int64_t port = 0;
  fs.Bool("version", &version, false, "Print version and exit");
  fs.String("host", &host, "127.0.0.1", "Bind host");
  fs.Int("port", &port, 0, "Bind port (0 for auto)");
  fs.Bool("no-socket", &no_socket, false, "Disable the local Unix control socket (TCP + token only)");
  std::string usage = "Usage of zarnud:\n" + fs.Defaults();
  base::Error err = fs.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (base::Is(err, base::ErrHelp())) {
    fputs(usage.c_str(), stderr);
    return 0;
  }
  if (err) {
    fprintf(stderr, "%s\n%s", err.message().c_str(), usage.c_str());
    return 2;
  }
  if (version) {
    printf("zarnud %s (commit: %s, built: %s)\n", Version(), Revision(), BuildTime());
    return 0;
  }
  err = run(host, port, no_socket, signals);
  int status = 0;
  if (err) {
    StdLog(base::Sprintf("zarnud: %v", err));
    status = 1;
  }
  // Connections abandoned at the shutdown deadline may still run: end the
  // process without running destructors under them. The sanitizer build's
  // leak check, which _exit would skip, runs first.
  fflush(stdout);
  fflush(stderr);
  base::CheckLeaksNow();
  _exit(status);
}

}  // namespace zarnud::cmd
