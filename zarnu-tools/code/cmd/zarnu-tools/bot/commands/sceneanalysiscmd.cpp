/*
 * Runs one scene through the analyzer and stores and prints what comes back. Execute goes from
 * cheap refusals to costly work: arguments and id first, then provider and storage, then the check
 * for an existing document, and only then the model call. The scene's inputs are read just before
 * that call and handed on to persistAndAudit, which builds the provenance from them. Printing
 * comes last, after the document has been written. The logDebug helpers add output only under
 * Verbose.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/sceneanalysiscmd.h"

#include <chrono>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/singlesteps.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/verbosesink.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/common/logging/redact.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::botcmd::commands {

namespace errors = tools::bot::errors;
namespace analyzers = tools::bot::analyzers;
using tools::bot::SceneAnalysis;

namespace {

constexpr const char* kCommand = "analyze-scene";

void logDebugPreamble(logging::Logger& log, const std::string& story, const std::string& scene,
                      const analysisFlags& f) {
  log.Debug("=== SCENE ANALYSIS DEBUG ===");
  log.Debug(base::Sprintf("Story ID: %s", story));
  log.Debug(base::Sprintf("Scene ID: %s", scene));
  log.Debug(base::Sprintf("Provider: %s", f.Provider));
  log.Debug(base::Sprintf("Model: %s", f.Model));
}

void logDebugError(logging::Logger& log, const base::Error& err, const analysisFlags& f) {
  log.Error("=== ANALYSIS ERROR ===");
  log.Error(base::Sprintf("Error: %v", err));
  log.Debug(base::Sprintf("Troubleshooting: check if LLM provider (%s) is available and responsive", f.Provider));
  if (f.Provider == "ollama") log.Debug("Try: curl http://127.0.0.1:11434/api/tags");
}

// The answer re-indented with sorted keys when it parses, else as it is.
std::string readableResponse(const std::string& text) {
  // Unmarshal returns an error that tests true on failure, so the indented form is tried only
  // after a clean parse; plain text, or a value that cannot be encoded again, is returned
  // untouched.
  tolq::JsonValue v;
  if (!jsonx::Unmarshal(text, &v)) {
    base::Result<std::string> pretty = jsonx::MarshalIndent(v, "  ");
    if (pretty.ok()) return *pretty;
  }
  return text;
}

void logDebugResult(logging::Logger& log, int64_t ms, const SceneAnalysis& a) {
  log.Debug("=== ANALYSIS COMPLETE ===");
  log.Debug(base::Sprintf("Duration: %dms", ms));
  log.Debug(base::Sprintf("Mood: %s", a.mood));
  log.Debug(base::Sprintf("Pacing: %s", a.pacing));
  log.Debug(base::Sprintf("Theme: %s", a.theme));
  log.Debug(base::Sprintf("Turning Point: %v", a.turning_point));
  auto it = a.analysis.find("llm_response");
  // The response is optional in the analysis map: a missing key, a value that is not a string or
  // an empty string ends the output here, before the heading is logged.
  if (it == a.analysis.end() || it->second.kind != tolq::JsonValue::Kind::kString || it->second.string.empty()) return;
  log.Debug("=== FULL LLM RESPONSE ===");
  // Redaction runs last, on the very text that is logged, so re-indenting cannot change it
  // afterwards.
  log.Debug(logging::RedactSensitive(readableResponse(it->second.string)));
}

}  // namespace

base::Error persistAndAudit(const base::Context& ctx, analysisSession& session, logging::Logger& log,
                            const SceneAnalysis& analysis, const std::string& path, const std::string& scene_id,
                            const sceneInputsRead& reading) {
  // Execute looked up the position before the model ran; it is looked up again here, ahead of both
  // writes, so a scene no longer in the order leaves neither a graph entry nor a document.
  if (base::Result<int64_t> index = sceneIndex(path, scene_id); !index.ok()) {
    return base::Errorf("persistAndAudit: %w", index.error());
  }
  AnalysisResult result;
  result.Analysis = analysis;
  result.LLMResponse = analysis.llm_response;
  // The provenance takes the inputs from reading instead of fetching them again, which ties the
  // document to what was read before the analysis.
  result.Provenance = sceneAnalysisProvenance(session.provider.get(), path, reading, analysis);
  std::optional<tools::bot::JSONMap> payload = sceneAnalysisPayload(result);
  // A failed graph save only warns and the document is still written, so the returned error speaks
  // for the document alone.
  if (base::Error err = session.deps->MustSaveScene(ctx, *session.store, analysis)) {
    log.Warn(base::Sprintf("Failed to save analysis to graph: %v", err));
  }
  return writeAnalysisPayload(ctx, session.analysisStore, "scene", scene_id, payload);
}

base::Error SceneAnalysisCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  base::Result<analysisFlags> parsed = parseSingleAnalysisArgs(kCommand, args_);
  if (!parsed.ok()) return parsed.error();
  analysisFlags flags = std::move(*parsed);
  // The package path comes first and the scene id second; both reads need a parse that fails for
  // fewer than two positionals.
  const std::string path = flags.Positionals[0];
  const std::string scene_id = flags.Positionals[1];
  // The stale check, the render and the provenance each read the package.
  const tools::tolqpkg::KeptReads kept(path);
  std::shared_ptr<logging::Logger> log =
      commandLogger(&cc_, kCommand, {{"entity_type", "scene"}, {"entity_id", scene_id}});
  // A malformed id is refused before a provider or storage is opened, so nothing has to be
  // released.
  if (base::Result<std::string> ok = tools::common::ParseSceneID(scene_id); !ok.ok()) {
    return errors::NewBotError(errors::kCodeInvalidEntity, "invalid scene ID: " + ok.error().message());
  }
  base::Result<std::unique_ptr<analysisSession>> opened = openAnalysisSession(ctx, &cc_, flags, path);
  if (!opened.ok()) return opened.error();
  // The session stays owned by opened, so every return below closes the storage and then the
  // provider through its destructor.
  analysisSession& session = **opened;
  // The logger is extended only now because the story id comes from the opened storage, and
  // opening the session may have filled in an empty model.
  log = log->With({{"story_id", session.storyID}, {"provider", flags.Provider}, {"model", flags.Model}});
  if (base::Error err = session.registry->LoadAll(ctx, *session.store)) return base::Errorf("Execute: %w", err);
  base::Result<int64_t> index = sceneIndex(path, scene_id);
  if (!index.ok()) return base::Errorf("Execute: %w", index.error());
  // Force is tested first, so a forced run does not look for a document at all. It is taken from
  // options, since the flag parser accepts --force but does not keep it.
  if (!options.Force && tools::tolqpkg::GetAnalysis(ctx, session.baseDir, "scene", scene_id).ok()) {
    return handleSkip(ctx, cc_, *log, session.analysisStore, "scene", scene_id,
                      base::Sprintf("Scene %s already analyzed. Use --force to re-analyze.", scene_id),
                      flags.JSONOutput);
  }
  // The clock also covers opening the prompt registry and reading the inputs, not just the model
  // call.
  const auto start = std::chrono::steady_clock::now();
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> prompts = session.deps->MustOpenRegistry();
  if (!prompts.ok()) return base::Errorf("Execute: %w", prompts.error());
  // What the analysis is given, read now: the stored "scene_text_sha256"
  // must be that of the text the model saw, whatever is imported meanwhile.
  const sceneInputsRead reading = sceneInputs(path, *index);
  if (options.Verbose) logDebugPreamble(*log, session.storyID, scene_id, flags);
  // The analyzer gets the storage as a raw pointer; it is declared after opened and therefore
  // destroyed before the session that owns that storage.
  analyzers::SceneAnalyzer analyzer =
      analyzers::NewSceneAnalyzer(session.provider, session.registry, session.store.get(),
                                  {analyzers::WithScenePromptRegistry(*prompts), analyzers::WithSceneTOLQPath(path),
                                   analyzers::WithSceneReasoning(flags.ReasoningTokens),
                                   analyzers::WithSceneVerbose(buildVerboseSink(log, nullptr), false)});
  base::Result<SceneAnalysis> analysis = analyzer.Analyze(ctx, scene_id);
  if (!analysis.ok()) {
    if (options.Verbose) logDebugError(*log, analysis.error(), flags);
    return base::Errorf("Execute: %w", analysis.error());
  }
  // The cast truncates, so 1999.9 ms is logged as 1999ms.
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (options.Verbose) logDebugResult(*log, ms, *analysis);
  // A failure here returns before any output, so a printed analysis is one whose document write
  // reported success.
  if (base::Error err = persistAndAudit(ctx, session, *log, *analysis, path, scene_id, reading)) {
    return base::Errorf("Execute: %w", err);
  }
  if (flags.JSONOutput) {
    // Without a writer in the command context the JSON goes to standard output, and a failed write
    // becomes the command's error.
    std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
    return writeAnalysisJSON(*out, tools::bot::RunID(), *analysis);
  }
  session.deps->DoPrintScene(*analysis);
  return {};
}

}  // namespace tools::botcmd::commands
