/*
 * Takes the terminal program from its arguments to an exit status. Run parses the options, opens
 * the log, loads the configuration and hands both to buildAndRun, which gathers the tool adapter,
 * the daemon client and the projects folder into the shell's dependencies and runs the shell. The
 * adapter and the daemon are optional: without them the start-up goes on with a warning or a log
 * entry, while a failing configuration, projects folder or shell ends the run. Errors travel up as
 * wrapped values and are printed in one place, at the end of Run.
 */
#include "zarnu-tui/cmd/zarnu-tui/entry.h"

#include <cstdio>

#include "base/context.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/library.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/config/config.h"
#include "zarnu-tui/internal/loop/program.h"
#include "zarnu-tui/internal/views/console/console.h"
#include "zarnu-tui/internal/views/import/importer.h"
#include "zarnu-tui/internal/views/onboarding/onboarding.h"
#include "zarnu-tui/internal/views/project/project.h"
#include "zarnu-tui/internal/views/settings/settings.h"
#include "zarnu-tui/internal/views/welcome/welcome.h"
#include "zarnu-tui/internal/zarnud/runtime.h"

namespace tui::cmd {

// The shell of the run, made once and never freed (see buildAndRun). Outside
// the file's own namespace, so that its one store is kept whatever the
// optimiser makes of a variable nothing reads.
app::App* g_shell = nullptr;

namespace {

struct Options {
  std::string config;
  std::string projects_dir;
  bool debug = false;
  bool no_daemon = false;
  bool version = false;
};

// Writes the text as it is, so a percent sign in an error message is not taken for a format.
void printErr(const std::string& text) { std::fputs(text.c_str(), stderr); }

// The daemon client of this run, or none.
std::shared_ptr<const zarnud::Client> connect(bool no_daemon) {
  if (no_daemon) {
    activity::Info("zarnud backend: skipped (--no-daemon)");
    return nullptr;
  }
  base::Result<zarnud::Discovery> found = zarnud::Discover();
  // Having no daemon is an ordinary case: it is logged for information and nothing is printed.
  if (!found.ok()) {
    activity::Info("zarnud backend: unavailable, using CLI fallback", {{"reason", found.error()}});
    return nullptr;
  }
  auto client = std::make_shared<const zarnud::Client>(found->base_url, found->token);
  // Only whether a token exists goes to the log, not the token itself.
  const bool authenticated = !found->token.empty();
  // Being discovered does not prove that the daemon answers. One that fails the ping is dropped
  // here, so the rest of the run sees a null client, just as with --no-daemon.
  if (base::Error err = client->Ping(base::Background())) {
    activity::Warn("zarnud discovered but not responding",
                   {{"url", found->base_url}, {"authenticated", authenticated}, {"error", err}});
    return nullptr;
  }
  activity::Info("zarnud backend: connected", {{"url", found->base_url}, {"authenticated", authenticated}});
  return client;
}

// The program built and run: steps after the configuration is loaded.
base::Error buildAndRun(domain::Config config, const std::string& config_path, const Options& options) {
  // Stays null when the adapter cannot be made; the shell is then created without one.
  std::unique_ptr<domain::Backend> adapter;
  base::Result<std::unique_ptr<cli::Adapter>> made = cli::NewAdapter(config);
  if (made.ok()) {
    adapter = std::move(*made);
  } else {
    printErr(base::Sprintf("Warning: %v\n", made.error()));
    activity::Warn("cli adapter unavailable", {{"error", made.error()}});
  }
  std::shared_ptr<const zarnud::Client> client = connect(options.no_daemon);
  // The client must be settled first, because the daemon may supply the root. The result goes into
  // config before ResolveProjectsDir reads it and before config is copied into the dependencies.
  config.projects_root = ResolveProjectsRoot(config, client.get());
  base::Result<std::string> projects_dir = config::ResolveProjectsDir(config);
  if (!projects_dir.ok()) return base::Errorf("failed to resolve projects directory: %w", projects_dir.error());

  app::Deps deps;
  deps.config = config;
  deps.config_path = config_path;
  deps.projects_dir = *projects_dir;
  // The adapter has a single owner and is moved, while the client is shared with this function.
  deps.cli = std::move(adapter);
  deps.client = client;
  deps.makers = Screens();
  base::Result<std::unique_ptr<app::App>> shell = app::App::New(std::move(deps));
  if (!shell.ok()) return base::Errorf("failed to create app model: %w", shell.error());
  // Command threads may still use the shell after the run: it is never
  // destroyed, and kept where it stays reachable until the process ends.
  g_shell = shell->release();
  loop::Program program(g_shell, loop::ProgramOptions{});
  if (base::Error err = program.Run()) return base::Errorf("program error: %w", err);
  return base::Error();
}

}  // namespace

// Blank means empty or only white space, but a value that passes is returned untrimmed. A failed
// settings request and a blank daemon root both fall through to the default, so neither is an
// error here.
std::string ResolveProjectsRoot(const domain::Config& config, const zarnud::Client* client) {
  if (!base::TrimWhiteSpace(config.projects_root).empty()) return config.projects_root;
  if (client != nullptr) {
    base::Result<zarnud::DaemonSettings> settings = client->Settings(base::Background());
    if (settings.ok() && !base::TrimWhiteSpace(settings->projects_root).empty()) {
      activity::Info("projects root: from zarnud", {{"path", settings->projects_root}});
      return settings->projects_root;
    }
  }
  base::Result<std::string> root = config::DefaultProjectsRoot();
  // The empty result carries no error; buildAndRun passes it on to ResolveProjectsDir.
  if (!root.ok()) return "";
  activity::Info("projects root: default", {{"path", *root}});
  return *root;
}

// Every maker builds a new model on each call and hands its ownership to the returned screen.
app::ScreenMakers Screens() {
  app::ScreenMakers makers;
  makers.welcome = [](app::WelcomeServices& s) -> base::Result<app::Screen> {
    return app::Screen(std::make_unique<welcome::Model>(s));
  };
  makers.onboarding = [](app::OnboardingServices& s) { return app::Screen(std::make_unique<onboarding::Model>(s)); };
  makers.import = [](app::ImportServices& s, const messages::ImportStartOptions& o) {
    return app::Screen(std::make_unique<importer::Model>(s, o));
  };
  makers.project = [](app::ProjectServices& s, const domain::Project& p) {
    return app::Screen(std::make_unique<project::Model>(s, p));
  };
  makers.settings = [](app::SettingsServices& s) { return app::Screen(std::make_unique<settings::Model>(s)); };
  makers.console = [](app::ConsoleServices& s) { return app::Screen(std::make_unique<console::Model>(s)); };
  return makers;
}

int Run(const std::vector<std::string>& args, const BuildIdentity& build) {
  Options options;
  base::FlagSet flags("zarnu-tui");
  flags.String("config", &options.config, "", "Path to config file (default: ~/.zarnu/config.json)");
  flags.String("projects-dir", &options.projects_dir, "", "Override projects directory");
  flags.Bool("debug", &options.debug, false, "Enable debug logging");
  flags.Bool("no-daemon", &options.no_daemon, false, "Force CLI-only mode (skip zarnud discovery)");
  flags.Bool("version", &options.version, false, "Print version and exit");
  const std::string usage = "Usage of zarnu-tui:\n" + flags.Defaults();
  // The parser reports a help request as an error too, so it is told apart first: help exits with
  // 0, other parse errors with 2. Both print the usage on the error stream.
  if (base::Error err = flags.Parse(args)) {
    if (base::Is(err, base::ErrHelp())) {
      printErr(usage);
      return 0;
    }
    printErr(err.message() + "\n" + usage);
    return 2;
  }
  // Answered before the log is opened and the configuration read, so a broken configuration file
  // does not get in its way.
  if (options.version) {
    std::fputs((VersionText(StampedVersion(), build) + "\n").c_str(), stdout);
    return 0;
  }

  tolq::InitLibrary();
  base::Error err;
  // A log file that cannot be opened costs only a warning; the run continues.
  if (base::Error log_err = activity::EnableFileLogging()) {
    printErr(base::Sprintf("warning: file logging unavailable: %v\n", log_err));
  }
  base::Context ctx = base::Background();
  base::Result<domain::Config> config =
      options.config.empty() ? config::LoadConfig(ctx) : config::LoadConfigFromPath(ctx, options.config);
  if (!config.ok()) {
    err = options.config.empty() ? base::Errorf("failed to load config: %w", config.error())
                                 : base::Errorf("failed to load config from %s: %w", options.config, config.error());
  } else {
    // Must happen before buildAndRun: ResolveProjectsRoot prefers a non-blank config value, and
    // that is how the option wins over the daemon and the default. A value of only spaces replaces
    // the configured root too, but then counts as blank there.
    if (!options.projects_dir.empty()) config->projects_root = options.projects_dir;
    // Prefixes add up along the way, so a failed run of the shell reads "failed to create app:
    // program error: ...".
    if (base::Error run_err = buildAndRun(*config, options.config, options)) {
      err = base::Errorf("failed to create app: %w", run_err);
    }
  }
  // Reached after success and failure alike, so the log is closed before the error is printed.
  activity::Close();
  if (err) {
    printErr(base::Sprintf("Error: %v\n", err));
    return 1;
  }
  return 0;
}

}  // namespace tui::cmd
