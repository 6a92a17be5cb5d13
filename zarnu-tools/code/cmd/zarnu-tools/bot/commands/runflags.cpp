/*
 * Turns the command line of a bot analysis command into a RunDeps record and defines how that
 * record handles its diagnostics and shutdown. Parsing and argument checks come first, then the
 * API key, provider, storage and prompt registry are obtained in that order, so a refused command
 * line has nothing to undo. Once the record holds the storage and the provider, its Close, also
 * called by the destructor, releases them. Log lines, the live clock and, when the run uses the
 * process's own error stream, the default logger share one lazily made writer whose waits draw on
 * one time budget.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/filepath.h"
#include "base/flags.h"
#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/liveclock.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/opening/startup.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;

// A path that cannot be examined is treated like a plain file and gives its parent: with nothing
// at /d/none/p.tolq the result is /d/none. stat follows symbolic links, so a link to a directory
// counts as a directory and is returned as given.
std::string runBaseDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
  return base::filepath::Dir(path);
}

}  // namespace

RunDeps::~RunDeps() { Close(); }

std::shared_ptr<nonBlockingWriter> RunDeps::diagWriter() {
  // ErrOut and its terminal state are read once, on the first call; setting ErrOut later would not
  // move a writer that already exists.
  if (!diag_) diag_ = newNonBlockingWriter(ErrOut ? ErrOut : logging::Stderr(), diagIsTerminal());
  return diag_;
}

bool RunDeps::diagIsTerminal() const {
  if (!ErrOut) return isTerminal(STDERR_FILENO);
  // Only a writer that exposes a descriptor can be asked. A writer of another type that wraps a
  // terminal still counts as no terminal.
  if (auto* file = dynamic_cast<osFileWriter*>(ErrOut.get())) return isTerminal(file->fd());
  return false;
}

void RunDeps::routeDefaultLogger(std::shared_ptr<logging::Writer> out) {
  // A second call must not get through: it would store the run's own writer as routed_from_, and
  // Close would then leave the default logger on a writer that is closed.
  if (routed_) return;
  routed_ = logging::Default();
  routed_from_ = routed_->output();
  routed_->SetOutput(std::move(out));
}

bool RunDeps::flushDiagnostics() {
  if (!diag_) return true;
  const auto start = std::chrono::steady_clock::now();
  // The budget is shared by all waits: after 3 s spent earlier, 2 s remain of the 5. A wait may
  // overrun slightly, so the difference is held at zero instead of going negative.
  const bool flushed = diag_->flushWithin(std::max(kDiagDrainLimit - diag_waited_, std::chrono::nanoseconds::zero()));
  // The time is charged whether or not the flush succeeded, so repeated flushes against a stalled
  // reader cannot add up to much more than the limit.
  diag_waited_ += std::chrono::steady_clock::now() - start;
  return flushed;
}

void RunDeps::Close() {
  if (closed_) return;
  // Set before the work starts, because the destructor calls Close again after an explicit one.
  closed_ = true;
  // Records after the run go straight to the error stream again.
  if (routed_) routed_->SetOutput(routed_from_);
  // Comes after the default logger has its own writer back, so its later records do not go to a
  // closed writer. The results here and below are dropped, since Close returns nothing.
  if (diag_) (void)diag_->closeWithin(std::max(kDiagDrainLimit - diag_waited_, std::chrono::nanoseconds::zero()));
  // Both may be null in a record that parseRunFlags did not fill.
  if (Store) (void)Store->Close();
  if (Provider) (void)Provider->Close();
}

base::Result<std::string> runScene(const std::string& name, const std::vector<std::string>& positionals) {
  // Needs exactly two positionals. With three, extract-entities falls through to the error, which
  // names the second: a.tolq s t reports "s".
  if (positionals.size() == 2 && name == "extract-entities") return positionals[1];
  if (positionals.size() < 2) return std::string();
  return errors::NewBotError(errors::kCodeGeneral,
                             base::Sprintf("%s takes one package path; unexpected argument %q", name, positionals[1]));
}

std::shared_ptr<logging::Writer> liveClockWriter(RunDeps& deps) {
  // Returns before diagWriter is reached, so asking for a clock where none is shown creates no
  // writer.
  if (deps.JSONProgress || !deps.diagIsTerminal()) return nullptr;
  return deps.diagWriter();
}

void announceRetries(providers::Provider& provider, std::shared_ptr<logging::Logger> logger) {
  tools::bot::AnnounceRetries(provider, std::move(logger));
}

base::Result<std::unique_ptr<RunDeps>> parseRunFlags(const base::Context& ctx, const CommandContext* cc,
                                                     const std::vector<std::string>& args, const std::string& name,
                                                     const CommandOptions& options) {
  std::string provider, model, api_key;
  bool json = false, save = true, verbose = false, verbose_prompts = false, force = false, refresh_stale = false;
  bool allow_incomplete = false;
  int64_t min_weight = 0, chunk_size = 0;
  base::FlagSet fs(name);
  fs.String("provider", &provider, "ollama", "LLM provider (ollama, openai, anthropic, mock)");
  fs.String("model", &model, "", "Model name");
  fs.String("api-key", &api_key, "", "API key");
  fs.Bool("json", &json, false, "JSON output");
  fs.Bool("save", &save, true, "Save results (--no-save on the bot command line; extract-entities only)");
  fs.Bool("verbose", &verbose, false, "Verbose output");
  fs.Bool("verbose-prompts", &verbose_prompts, false,
          "With --verbose, also print the full rendered prompt (system+user+schema) sent to the provider on every "
          "call");
  fs.Bool("force", &force, false, "Force re-analysis even if already analyzed");
  fs.Bool("refresh-stale", &refresh_stale, false,
          "Also re-analyse scenes whose recorded inputs no longer match (see: bot staleness)");
  fs.Int("min-weight", &min_weight, 0,
         "Co-appearance weight cutoff (synthesize-relationships only; 0 uses the default)");
  fs.Int("chunk-size", &chunk_size, 0,
         "Appearances per journey chunk (analyze-character-journey only; 0 uses the "
         "default)");
  fs.Bool("allow-incomplete", &allow_incomplete, false,
          "Analyse characters or locations even though scene analysis is incomplete");
  if (base::Error err = fs.Parse(args)) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to parse " + name + " flags", err);
  }
  std::shared_ptr<logging::Logger> logger = commandLogger(cc, name);
  if (verbose) logger->SetLevel(logging::Level::kDebug);
  const std::vector<std::string>& positionals = fs.Args();
  if (positionals.empty()) return errors::NewBotError(errors::kCodeGeneral, "screenplay path required");
  // Checked before the key is resolved or anything is opened, so the returns up to this point need
  // no cleanup.
  base::Result<std::string> scene = runScene(name, positionals);
  if (!scene.ok()) return scene.error();
  if (!save && name != "extract-entities") {
    return errors::NewBotError(errors::kCodeGeneral,
                               name + " always saves its results; --no-save is for extract-entities only");
  }
  const std::string& path = positionals.front();
  // From here on injected is never null, even without a command context or with one that has no
  // Deps.
  auto injected = cc && cc->Deps ? cc->Deps : std::make_shared<const Dependencies>();
  // A key given by flag skips the resolver entirely.
  if (api_key.empty()) {
    base::Result<std::string> key = ResolveProviderAPIKey(injected.get(), ctx, provider);
    if (!key.ok()) return key.error();
    api_key = *key;
  }
  // Must precede the opener, which receives the model; the resolved name is also what the record
  // and the log fields carry.
  if (model.empty()) model = injected->ResolveDefaultModel(provider);
  // The openers get a background context, so cancelling ctx does not reach them through this
  // argument; ctx itself is passed only to the key resolver.
  const base::Context background = base::Background();
  base::Result<std::shared_ptr<providers::Provider>> opened =
      injected->MustOpenProvider(background, provider, api_key, model);
  if (!opened.ok()) return base::Errorf("parseRunFlags: %w", opened.error());
  std::shared_ptr<providers::Provider> client = *opened;
  base::Result<OpenedStorage> store = injected->MustOpenStorage(background, path);
  if (!store.ok()) {
    (void)client->Close();
    return base::Errorf("parseRunFlags: %w", store.error());
  }
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = injected->MustOpenRegistry();
  if (!registry.ok()) {
    // This return and the one above close by hand, because no record owns the provider and storage
    // yet.
    if (store->store) (void)store->store->Close();
    (void)client->Close();
    return base::Errorf("parseRunFlags: %w", registry.error());
  }
  auto run = std::make_unique<RunDeps>();
  run->Store = store->store;
  run->StoryID = store->story_id;
  run->ScreenplayPath = path;
  run->BaseDir = runBaseDir(path);
  run->Kept.push_back(std::make_unique<tools::tolqpkg::KeptReads>(path));
  // For a directory both paths are equal and one entry is enough. For /s/a.tolq a second one
  // covers /s.
  if (run->BaseDir != path) run->Kept.push_back(std::make_unique<tools::tolqpkg::KeptReads>(run->BaseDir));
  run->Provider = client;
  run->ProviderName = provider;
  run->ModelName = model;
  run->PromptRegistry = *registry;
  run->Registry = std::make_shared<tools::bot::EntityRegistry>(store->story_id);
  logger = logger->With({{"story_id", store->story_id}, {"provider", provider}, {"model", model}});
  // The logger object handed over here is the one whose output is set further down, so retry
  // warnings follow the run's other lines.
  announceRetries(*client, logger);
  run->AnalysisStore = tools::bot::AnalysisStore{run->BaseDir};
  run->Stats = std::make_shared<runStats>();
  run->Force = force;
  run->RefreshStale = refresh_stale;
  run->Scene = *scene;
  // Can be true only for extract-entities, as the other commands were refused above when save is
  // off.
  run->DryRun = !save;
  run->AllowIncomplete = allow_incomplete;
  run->Verbose = verbose;
  run->VerbosePrompts = verbose_prompts;
  run->JSONOutput = json;
  run->JSONProgress = options.LogFormat == "json";
  run->Injected = injected;
  if (cc) {
    run->Out = cc->Writer;
    // Has to be set before the first diagWriter call below, which fixes the stream. Without a
    // command context both writers stay null and stand for the process's streams.
    run->ErrOut = cc->ErrWriter;
  }
  // The run's lines go through the diagnostics writer, and to the log file
  // of --log-file as the command line's records do.
  std::shared_ptr<logging::Writer> out = run->diagWriter();
  if (!options.LogFile.empty()) {
    base::Result<std::shared_ptr<logging::Writer>> file = logging::OpenLogFile(options.LogFile);
    // If the log file cannot be opened the run continues, with out still the diagnostics writer
    // alone.
    if (file.ok()) out = logging::MultiWriter({out, *file});
  }
  logger->SetOutput(out);
  run->Logger = logger;
  // The analyzers and the storage log on the default logger, to the
  // process's error stream; when the run writes there too, their records
  // take the same way, so that none lands inside a progress line.
  if (!run->ErrOut) run->routeDefaultLogger(out);
  return run;
}

}  // namespace tools::botcmd::commands
