/*
 * Runs the analysis of one character or one location as a single template, runEntityAnalysis, with
 * a kind struct supplying the calls and wording that differ. Control passes from argument parsing
 * and the ID check to the session, the registry load, the skip test, the readiness gate, the
 * analyzer, the stored document and at last the printed result; a failure on the way ends the run,
 * except that a failed graph save is only logged. The session carries the shared state: provider,
 * entity registry, graph store and analysis store. The two option builders stand outside the
 * template and are reached through the kind structs.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityanalysiscmd.h"

#include <sys/stat.h>

#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityprovenance.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/singlesteps.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/verbosesink.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::botcmd::commands {

namespace errors = tools::bot::errors;
namespace analyzers = tools::bot::analyzers;
using tools::bot::CharacterAnalysis;
using tools::bot::LocationAnalysis;

namespace {

// Follows symbolic links, so a link to a directory counts as one. A missing path, or any other
// failure of stat, gives false.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What differs between the character and the location command.
struct characterKind {
  using Analysis = CharacterAnalysis;
  // The kind structs have no common base: the template picks these members up by name at compile
  // time, so a member added for the template must be added to both.
  static constexpr const char* kCommand = "analyze-character";
  static constexpr const char* kKind = "character";
  // Ends in a colon and a space because the ID parser's message is appended to it directly; kSkip,
  // in contrast, is a format that takes the ID.
  static constexpr const char* kIDPrefix = "invalid character ID: ";
  static constexpr const char* kSkip = "Character %s already analyzed. Use --force to re-analyze.";
  static constexpr const char* kGateKind = "Character";
  static constexpr const char* kGateSubject = "The character";
  // With false, the prompt registry is opened only after the skip test, so skipping an analysed
  // character does not depend on it.
  static constexpr bool kRegistryBeforeSkip = false;
  static base::Result<std::string> parseID(const std::string& id) { return tools::common::ParseCharacterID(id); }
  static base::Error load(const base::Context& ctx, analysisSession& s) {
    // The messages already carry "Execute: ", which is why runEntityAnalysis returns load errors
    // unchanged. Wrapping them again there would double the prefix.
    if (base::Error err = s.registry->LoadCharacters(ctx, *s.store))
      return base::Errorf("Execute: load characters: %w", err);
    if (base::Error err = s.registry->LoadScenes(ctx, *s.store)) return base::Errorf("Execute: load scenes: %w", err);
    return {};
  }
  static auto options(const base::Context& ctx, const Dependencies& deps, const analysisFlags& flags,
                      std::shared_ptr<tools::bot::PromptRegistry> prompts, std::shared_ptr<logging::Logger> log,
                      const std::string& path) {
    return characterAnalyzerOptions(ctx, deps, flags, std::move(prompts), std::move(log), path);
  }
  static analyzers::CharacterAnalyzer make(analysisSession& s,
                                           const std::vector<analyzers::CharacterAnalyzerOption>& options) {
    // The store goes in as a bare pointer that the session still owns, so the analyzer must not be
    // used after the session ends.
    return analyzers::NewCharacterAnalyzer(s.provider, s.registry, s.store.get(), options);
  }
  static AnalysisResult result(const base::Context& ctx, analysisSession& s,
                               std::shared_ptr<tools::bot::PromptRegistry> prompts, const std::string& path,
                               const Analysis& a, const std::string& id, const analyzers::ReadSceneAnalyses& read) {
    return characterAnalysisResult(ctx, s.provider.get(), prompts, path, a, id, &read);
  }
  static base::Error save(const base::Context& ctx, analysisSession& s, const Analysis& a) {
    return s.deps->MustSaveCharacter(ctx, *s.store, a);
  }
  static void print(const Dependencies& deps, const Analysis& a) { deps.DoPrintCharacter(a); }
};

struct locationKind {
  using Analysis = LocationAnalysis;
  static constexpr const char* kCommand = "analyze-location";
  static constexpr const char* kKind = "location";
  static constexpr const char* kIDPrefix = "invalid location ID: ";
  static constexpr const char* kSkip = "Location %s already analyzed. Use --force to re-analyze.";
  static constexpr const char* kGateKind = "Location";
  static constexpr const char* kGateSubject = "The place";
  // With true, the prompt registry is opened before the skip test, and its failure ends the run
  // even for a location that already has an analysis.
  static constexpr bool kRegistryBeforeSkip = true;
  static base::Result<std::string> parseID(const std::string& id) { return tools::common::ParseLocationID(id); }
  static base::Error load(const base::Context& ctx, analysisSession& s) {
    // Locations need one load more than characters do. The first failure ends the sequence, and
    // its message tells which of the three loads it was.
    if (base::Error err = s.registry->LoadLocations(ctx, *s.store))
      return base::Errorf("Execute: load locations: %w", err);
    if (base::Error err = s.registry->LoadCharacters(ctx, *s.store))
      return base::Errorf("Execute: load characters: %w", err);
    if (base::Error err = s.registry->LoadScenes(ctx, *s.store)) return base::Errorf("Execute: load scenes: %w", err);
    return {};
  }
  static auto options(const base::Context& ctx, const Dependencies& deps, const analysisFlags& flags,
                      std::shared_ptr<tools::bot::PromptRegistry> prompts, std::shared_ptr<logging::Logger> log,
                      const std::string& path) {
    return locationAnalyzerOptions(ctx, deps, flags, std::move(prompts), std::move(log), path);
  }
  // The analyzer reads the package from the session's base directory.
  static analyzers::LocationAnalyzer make(analysisSession& s,
                                          const std::vector<analyzers::LocationAnalyzerOption>& options) {
    analyzers::LocationAnalyzer a = analyzers::NewLocationAnalyzer(s.provider, s.registry, s.store.get(), options);
    // The base directory is a plain field set after construction, not one of the options, so it
    // has to be filled before the analyzer is returned.
    a.base_dir = s.baseDir;
    return a;
  }
  static AnalysisResult result(const base::Context& ctx, analysisSession& s,
                               std::shared_ptr<tools::bot::PromptRegistry> prompts, const std::string& path,
                               const Analysis& a, const std::string& id, const analyzers::ReadSceneAnalyses& read) {
    return locationAnalysisResult(ctx, s.provider.get(), prompts, path, a, id, &read);
  }
  static base::Error save(const base::Context& ctx, analysisSession& s, const Analysis& a) {
    return s.deps->MustSaveLocation(ctx, *s.store, a);
  }
  static void print(const Dependencies& deps, const Analysis& a) { deps.DoPrintLocation(a); }
};

// Saves into the run's graph (a failure is only a warning) and writes the
// document with its entity provenance.
template <class K>
base::Error persistAndAudit(const base::Context& ctx, analysisSession& s,
                            std::shared_ptr<tools::bot::PromptRegistry> prompts, logging::Logger& log,
                            const typename K::Analysis& analysis, const std::string& path, const std::string& id,
                            const analyzers::ReadSceneAnalyses& read) {
  // The provenance result is built before the save, and from the analysis itself, so a failed save
  // takes nothing away from the document. The error returned is that of the document write alone.
  AnalysisResult result = K::result(ctx, s, std::move(prompts), path, analysis, id, read);
  if (base::Error err = K::save(ctx, s, analysis)) {
    log.Warn(base::Sprintf("Failed to save analysis to graph: %v", err));
  }
  return writeAnalysisPayload(ctx, s.analysisStore, K::kKind, id, entityAnalysisPayload(result));
}

// The order of steps decides which error or result the user sees. A malformed ID is refused before
// the session opens, an analysed entity is skipped before the readiness gate, and the gate refuses
// before the decider is chosen and the analyzer runs.
template <class K>
base::Error runEntityAnalysis(const base::Context& ctx, const CommandContext& cc, const std::vector<std::string>& args,
                              const CommandOptions& options) {
  base::Result<analysisFlags> parsed = parseSingleAnalysisArgs(K::kCommand, args);
  if (!parsed.ok()) return parsed.error();
  analysisFlags flags = std::move(*parsed);
  // Both indexes rely on a successful parse having delivered a path and an ID, in that order.
  const std::string path = flags.Positionals[0];
  const std::string id = flags.Positionals[1];
  // The readiness gate, the evidence and the provenance each read the package.
  const tools::tolqpkg::KeptReads kept(path);
  std::shared_ptr<logging::Logger> log =
      commandLogger(&cc, K::kCommand, {{"entity_type", K::kKind}, {"entity_id", id}});
  if (flags.Verbose) log->SetLevel(logging::Level::kDebug);
  // Only the verdict is used. The parsed value is dropped, and the ID goes on exactly as it was
  // typed.
  if (base::Result<std::string> ok = K::parseID(id); !ok.ok()) {
    return errors::NewBotError(errors::kCodeInvalidEntity, K::kIDPrefix + ok.error().message());
  }
  base::Result<std::unique_ptr<analysisSession>> opened = openAnalysisSession(ctx, &cc, flags, path);
  if (!opened.ok()) return opened.error();
  // A reference into the object that opened owns, so opened has to stay in place for the rest of
  // the function.
  analysisSession& session = **opened;
  // The story ID is known only once the session is open, so lines logged before this point do not
  // carry it.
  log = log->With({{"story_id", session.storyID}, {"provider", flags.Provider}, {"model", flags.Model}});
  if (base::Error err = K::load(ctx, session)) return err;
  std::shared_ptr<tools::bot::PromptRegistry> prompts;
  // Called at one of the two places below, chosen by the kind's constant. Whichever it is, prompts
  // is filled before the gate and the analyzer options use it.
  auto openPrompts = [&]() -> base::Error {
    base::Result<std::shared_ptr<tools::bot::PromptRegistry>> r = session.deps->MustOpenRegistry();
    if (!r.ok()) return base::Errorf("Execute: %w", r.error());
    prompts = *r;
    return {};
  };
  if (K::kRegistryBeforeSkip) {
    if (base::Error err = openPrompts()) return err;
  }
  // Force is tested first, so a forced run does not look for the stored analysis at all. Any
  // failure to get that analysis, not just its absence, counts as not analysed and lets the run go
  // on. A skip also bypasses the readiness gate, so it works while scene analyses are missing or
  // stale.
  if (!options.Force && tools::tolqpkg::GetAnalysis(ctx, session.baseDir, K::kKind, id).ok()) {
    return handleSkip(ctx, cc, *log, session.analysisStore, K::kKind, id, base::Sprintf(K::kSkip, id),
                      flags.JSONOutput);
  }
  if (!K::kRegistryBeforeSkip) {
    if (base::Error err = openPrompts()) return err;
  }
  {
    RunDeps gate;
    gate.ScreenplayPath = path;
    gate.PromptRegistry = prompts;
    gate.Logger = log;
    gate.AllowIncomplete = flags.AllowIncomplete;
    // Returned without the "Execute: " prefix, unlike the failures that follow.
    if (base::Error err = requireScenesReady(gate, K::kGateKind, K::kGateSubject, "analysed")) return err;
  }
  auto analyzer_options = K::options(ctx, *session.deps, flags, prompts, log, path);
  if (!analyzer_options.ok()) return base::Errorf("Execute: %w", analyzer_options.error());
  // Filled by Analyze and then handed to persistAndAudit, so the provenance can draw on what this
  // run read. It is declared out here because the analyzer is a temporary that ends with the
  // statement below.
  analyzers::ReadSceneAnalyses read;
  base::Result<typename K::Analysis> analysis = K::make(session, *analyzer_options).Analyze(ctx, id, &read);
  if (!analysis.ok()) return base::Errorf("Execute: %w", analysis.error());
  // The document is stored before anything is printed, so output on the console or as JSON means
  // that the write succeeded.
  if (base::Error err = persistAndAudit<K>(ctx, session, prompts, *log, *analysis, path, id, read)) {
    return base::Errorf("Execute: %w", err);
  }
  if (flags.JSONOutput) {
    std::shared_ptr<logging::Writer> out = cc.Writer ? cc.Writer : processStdout();
    return writeAnalysisJSON(*out, tools::bot::RunID(), *analysis);
  }
  // The printer returns no error, so the command succeeds once the document is stored.
  K::print(*session.deps, *analysis);
  return {};
}

}  // namespace

base::Result<std::vector<analyzers::CharacterAnalyzerOption>> characterAnalyzerOptions(
    const base::Context& ctx, const Dependencies& deps, const analysisFlags& flags,
    std::shared_ptr<tools::bot::PromptRegistry> prompts, std::shared_ptr<logging::Logger> log,
    const std::string& path) {
  // The decider depends on the provider flag and is settled first, so its failure returns before
  // any option is built.
  auto decider = TieDecider(&deps, ctx, flags.Provider);
  if (!decider.ok()) return decider.error();
  std::vector<analyzers::CharacterAnalyzerOption> options = {
      analyzers::WithCharacterPromptRegistry(std::move(prompts)),
      analyzers::WithCharacterTiesReasoning(flags.ReasoningTokens),
      analyzers::WithCharacterTieDecider(*decider),
  };
  // A path that is a plain file or does not exist leaves the option out instead of failing, so the
  // list has three to five entries.
  if (isDirectory(path)) options.push_back(analyzers::WithCharacterTOLQPath(path));
  if (flags.Verbose)
    options.push_back(analyzers::WithCharacterVerbose(buildVerboseSink(std::move(log), nullptr), false));
  return options;
}

base::Result<std::vector<analyzers::LocationAnalyzerOption>> locationAnalyzerOptions(
    const base::Context& ctx, const Dependencies& deps, const analysisFlags& flags,
    std::shared_ptr<tools::bot::PromptRegistry> prompts, std::shared_ptr<logging::Logger> log,
    const std::string& path) {
  // The same TieDecider call as for characters, but its result serves here as the mention decider.
  // The path goes in without a directory test, and the reasoning budget is not passed on.
  auto decider = TieDecider(&deps, ctx, flags.Provider);
  if (!decider.ok()) return decider.error();
  std::vector<analyzers::LocationAnalyzerOption> options = {
      analyzers::WithLocationPromptRegistry(std::move(prompts)),
      analyzers::WithLocationTOLQPath(path),
      analyzers::WithLocationMentionDecider(*decider),
  };
  if (flags.Verbose)
    options.push_back(analyzers::WithLocationVerbose(buildVerboseSink(std::move(log), nullptr), false));
  return options;
}

// Both Execute methods only choose the kind. The arguments are passed by reference and parsed
// afresh on each call.
base::Error CharacterAnalysisCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  return runEntityAnalysis<characterKind>(ctx, cc_, args_, options);
}

base::Error LocationAnalysisCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  return runEntityAnalysis<locationKind>(ctx, cc_, args_, options);
}

}  // namespace tools::botcmd::commands
