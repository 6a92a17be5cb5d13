#include "zarnud/cmd/zarnud/entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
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

base::Error run(const std::string& host, int64_t port_flag, bool no_socket, const sigset_t& signals) {
  g_daemon = new Daemon;
  Daemon& d = *g_daemon;

  // Daemon log file and the request log's logger.
  std::string logs_dir = logging::DefaultLogsDir();
  base::Result<std::shared_ptr<logging::FileWriter>> fw =
      logging::NewFileWriter(base::filepath::Join({logs_dir, "zarnud.log"}), kLogMaxBytes, kLogMaxFiles);
  if (fw.ok()) {
    d.daemon_log = *fw;
  } else {
    StdLog(base::Sprintf("warning: failed to create daemon log file: %v", fw.error()));
  }
  d.access_log = std::make_shared<logging::DaemonLogger>(d.daemon_log, "zarnud");
  SetStdLogFile(d.daemon_log);
  logging::SetDaemonLog(StdLog);

  AugmentPath();

  // Launch agents: with the installer's agent present, the per-user ones
  // would start a second daemon.
  launchctl::Layout agents = launchctl::DefaultLayout();
  launchctl::ReconcileResult reconciled = launchctl::Reconcile(agents);
  for (const std::string& removed : reconciled.removed) {
    StdLog(base::Sprintf("autostart: removed competing user LaunchAgent %s (the installer owns %s)", removed,
                         launchctl::InstallerPlistPath(agents)));
  }

  base::Result<std::string> token = runtime::GenerateToken();
  if (!token.ok()) return token.error();

  std::string lock_path = envOr("ZARNUD_LOCK_PATH", runtime::DefaultLockPath());
  base::Result<std::unique_ptr<runtime::Lock>> lock = runtime::AcquireLock(lock_path);
  if (!lock.ok()) return base::Errorf("failed to acquire lock (another instance running?): %w", lock.error());
  // Released on every return from here on (the Lock's destructor).
  std::unique_ptr<runtime::Lock> held = std::move(*lock);

  std::string tools_path = toolpath::Resolve("zarnu-tools", StdLog);
  if (tools_path.empty()) {
    StdLog("warning: zarnu-tools not found on PATH, jobs will fail");
    tools_path = "zarnu-tools";
  }

  base::Time started_at = base::Now();

  base::Result<std::shared_ptr<logging::FileWriter>> console_file =
      logging::NewFileWriter(base::filepath::Join({logs_dir, "zarnud-console.log"}), kLogMaxBytes, kLogMaxFiles);
  if (!console_file.ok()) {
    StdLog(base::Sprintf("warning: failed to create console log file: %v", console_file.error()));
  }
  d.console = new console::Log(1000);
  if (console_file.ok()) d.console->SetFileWriter(*console_file);

  d.registry = new jobs::Registry;
  d.broadcaster = new events::Broadcaster;
  d.executor = new jobs::Executor(d.registry, d.broadcaster);
  d.runner = new query::Runner(tools_path);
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

  std::string zarnu_dir = base::homedir::ZarnuDir();
  base::Result<std::unique_ptr<activity::Store>> store =
      activity::Store::Open(base::filepath::Join({zarnu_dir, "activity"}));
  if (!store.ok()) return store.error();
  // The store lives until the process ends; it is closed on every return
  // from here on.
  d.activity = store->release();
  struct CloseOnReturn {
    activity::Store* s;
    ~CloseOnReturn() { (void)s->Close(); }
  } close_activity{d.activity};

  jobs::Registry* registry = d.registry;
  d.recorder = new activity::Recorder(d.activity, [registry](const std::string& id) { return registry->Get(id); });
  activity::Recorder* recorder = d.recorder;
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

  // Local services: every service event goes to the recorder, then to
  // every listener.
  std::string script_dir = envOr("ZARNU_SCRIPT_DIR", base::filepath::Join({zarnu_dir, "scripts"}));
  localservices::ManagerOptions service_options;
  service_options.log = StdLog;
  d.services = new localservices::Manager(zarnu_dir, script_dir, service_options);
  d.services->SetEventEmitter([recorder, console_log, broadcaster](const events::Envelope& e) {
    if (base::Error err = recorder->Service(e)) console_log->Warnf("activity", "%v", err);
    broadcaster->Broadcast(e);
  });
  d.services->SetRemediationResolver([](const std::string& id) -> std::optional<localservices::Remediation> {
    std::optional<settings::Remediation> r = settings::ServiceRemediation(id);
    if (!r) return std::nullopt;
    return localservices::Remediation{r->text, {}, r->url};
  });

  std::vector<std::string> origins = server::ParseCorsOrigins(envOr("ZARNUD_CORS_ORIGINS", ""));
  d.mux = std::make_shared<server::Mux>();
  server::Options options;
  options.log = StdLog;
  d.srv = new server::Server(d.mux, *token, origins, d.access_log, options);
  // The installed tools are detected in the background; health answers
  // show none until that is done.
  (void)api::InitToolCache();

  // Projects: the list cache, the recent projects and the service; every
  // job that ends drops the cached list. With this machine's identity the
  // service claims the projects it opens and the write guard refuses
  // changes to those whose claim was lost.
  std::string config_path = settings::DefaultConfigPath();
  d.project_cache = new projects::Cache(std::chrono::seconds(3));
  d.recents = new projects::Recents(settings::DefaultStatePath());
  d.projects =
      new projects::Service(d.project_cache, d.recents, gates::HistoryOn(gates::AdvancedFeatureGate(config_path)));
  projects::Service* project_svc = d.projects;
  d.executor->SetOnJobComplete([project_svc] { project_svc->InvalidateCache(); });
  if (base::Result<projects::Editor> editor = projects::MachineEditor(); !editor.ok()) {
    d.console->Warnf("projects", "no machine identity, so projects are not claimed: %v", editor.error());
  } else {
    d.claims = new projects::Claims(*editor);
    d.projects->SetClaims(d.claims);
    d.srv->SetGuard(api::WriteGuard(d.projects));
  }

  // Settings bootstrap and the Advanced switches; each failure is a
  // warning and start-up goes on.
  if (base::Error err = settings::SecureZarnuDir(zarnu_dir)) {
    d.console->Warnf("settings", "could not secure %s: %v", zarnu_dir, err);
  }
  if (base::Error err = settings::MigrateRetiredVoiceRoute(config_path)) {
    d.console->Warnf("settings", "could not rewrite the retired Speech route: %v", err);
  }
  if (base::Error err = settings::DeriveSetupPath(config_path)) {
    d.console->Warnf("settings", "could not derive the onboarding path: %v", err);
  }
  projects::Recents* recents = d.recents;
  if (base::Error err = gates::DeriveAdvancedFeatures(
          config_path, [recents] { return recents->List(); }, gates::PackageFactsOfLibrary())) {
    d.console->Warnf("settings", "could not derive the Advanced switches: %v", err);
  }

  // Voice bootstrap: the voice-profile registry is seeded by the tool.
  if (base::Result<std::string> seeded = d.runner->VoiceSeed(base::Background()); !seeded.ok()) {
    d.console->Warnf("voices", "voice migration: %v", seeded.error());
  }

  // Synthesis: the engine, its event observer and worker. The stop function
  // runs on every way out of here and once more, on purpose, late in the
  // orderly shutdown; only its first call acts.
  synthd::SetLogSink(StdLog);
  synthd::BootstrapDeps synth_deps;
  synth_deps.zarnu_dir = zarnu_dir;
  synth_deps.voices_dir = base::filepath::Join({zarnu_dir, "voices"});
  synth_deps.broadcaster = d.broadcaster;
  synth_deps.services = d.services;
  synth_deps.runner = d.runner;
  synthd::SynthBootstrap synthesis = synthd::BootstrapSynth(synth_deps);
  struct StopOnReturn {
    std::function<void()> stop;
    ~StopOnReturn() { stop(); }
  } stop_synthesis{synthesis.stop};

  d.health_port = std::make_shared<std::atomic<int>>(0);
  RouteDeps deps;
  deps.mux = d.mux;
  deps.startedAt = started_at;
  deps.toolsPath = tools_path;
  deps.executor = d.executor;
  deps.registry = d.registry;
  deps.broadcaster = d.broadcaster;
  deps.runner = d.runner;
  deps.sceneReads = synthesis.scene_reads;
  deps.consoleLog = d.console;
  deps.activity = d.activity;
  deps.projectSvc = d.projects;
  deps.zarnuDir = zarnu_dir;
  deps.scriptDir = script_dir;
  deps.svcManager = d.services;
  deps.synthEngine = synthesis.engine;
  deps.voicesDir = base::filepath::Join({zarnu_dir, "voices"});
  deps.logsDir = logs_dir;
  deps.healthPort = d.health_port;
  if (base::Error err = RegisterRoutes(deps)) return err;
  if (base::Error err = d.mux->Handle("/", api::RootHandler())) return err;
  StdLog("zarnud API-only (no embedded web UI)");

  base::Result<int> port = d.srv->Start(host, static_cast<int>(port_flag));
  if (!port.ok()) return base::Errorf("failed to start server: %w", port.error());
  d.health_port->store(*port);

  // The services chosen for launch, by the configuration as it stands.
  d.services->StartOnLaunch(gates::LaunchChoice(config_path));

  std::string socket_path;
  if (no_socket) {
    StdLog("local control socket disabled by --no-socket");
  } else {
    const char* named = std::getenv("ZARNUD_SOCKET_PATH");
    bool is_default = named == nullptr || *named == '\0';
    std::string path = is_default ? server::DefaultSocketPath() : std::string(named);
    base::Error err = d.srv->StartUnix(path, is_default);
    if (!err) {
      socket_path = path;
      StdLog(base::Sprintf("local control socket listening on %s", path));
    } else if (!base::Is(err, server::ErrUnsupportedTransport())) {
      StdLog(base::Sprintf("WARN: local control socket unavailable, clients must use TCP + token: %v", err));
    }
  }

  std::string runtime_path = envOr("ZARNUD_RUNTIME_PATH", runtime::DefaultRuntimePath());
  runtime::Runtime rt;
  rt.pid = getpid();
  rt.port = *port;
  rt.host = host;
  rt.startedAt = base::FormatRFC3339Nano(started_at);
  rt.version = Version();
  rt.token = *token;
  rt.socket = socket_path;
  if (base::Error err = runtime::WriteRuntimeFile(runtime_path, rt)) {
    return base::Errorf("failed to write runtime file: %w", err);
  }

  // The keepers: the runtime file kept in place, the model lists of the
  // local model servers at once and every minute, the editing claims renewed
  // every five minutes. A daemon without one of them does not serve: it shuts
  // down as on a signal and fails with why.
  auto [keepers, stop_keepers] = base::WithCancel(base::Background());
  std::thread keeper, refresher, heartbeat;
  base::Error keepers_err = startKeeper("runtime-file keeper", &keeper, [ctx = keepers, runtime_path, rt] {
    runtime::KeepRuntimeFile(ctx, runtime_path, std::chrono::seconds(15), rt, StdLog);
  });
  if (!keepers_err) {
    keepers_err = startKeeper("model-list refresher", &refresher, [ctx = keepers] {
      modelsync::RefreshLocalModelServers(ctx, modelsync::ProcessCache(), api::ConnectionTestOver(api::DefaultProbe()),
                                          std::chrono::seconds(60));
    });
  }
  if (!keepers_err && d.claims != nullptr) {
    keepers_err = startKeeper("claim heartbeat", &heartbeat,
                              [ctx = keepers, claims = d.claims] { claims->Run(ctx, std::chrono::seconds(300)); });
  }

  if (keepers_err) {
    d.console->Warnf("daemon", "%v", keepers_err);
  } else {
    StdLog(base::Sprintf("zarnud %s listening on %s:%d (pid %d)", Version(), host, *port, getpid()));
    d.console->Infof("daemon", "zarnud %s started on %s:%d", Version(), host, *port);
    if (!socket_path.empty()) d.console->Infof("daemon", "local control socket at %s", socket_path);

    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }

    StdLog(base::Sprintf("received %s, shutting down...", signalName(sig)));
    d.console->Infof("daemon", "shutting down (signal: %s)", signalName(sig));
  }
  if (base::Error err = d.srv->Shutdown()) StdLog(base::Sprintf("server shutdown error: %v", err));
  d.executor->CancelAll();
  // The kills reach every job's process group before the process ends.
  if (!d.executor->WaitIdle(std::chrono::seconds(5))) StdLog("WARN: jobs still running at exit");
  d.services->StopAll();
  if (d.claims != nullptr) d.claims->ReleaseAll();
  stop_keepers();
  if (keeper.joinable()) keeper.join();
  if (refresher.joinable()) refresher.join();
  if (heartbeat.joinable()) heartbeat.join();
  if (base::Error err = runtime::RemoveRuntimeFile(runtime_path, getpid())) StdLog(err.message());
  (void)held->Release();
  synthesis.stop();
  StdLog("zarnud stopped");
  d.console->Close();
  SetStdLogFile(nullptr);
  if (d.daemon_log) (void)d.daemon_log->Close();
  return keepers_err;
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
  // process without running destructors under them.
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

}  // namespace zarnud::cmd
