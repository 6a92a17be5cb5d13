// One scene analysis run: the stale refusal, one render, up to three
// decodes, settling, validation with one repair, and the stamps.
#include "base/format.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analyzers/closure.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/validation/validation.h"

namespace tools::bot::analyzers {
namespace {

using errors::kCodeGeneral;
using errors::kCodeMalformed;
using errors::NewBotError;
using errors::NewBotErrorWithCause;

// Takes one scene from prompt to finished record, handling the model's answer as text until it is
// accepted. Analyze checks the earlier scenes, callLLMWithRetry fills a PromptRender and returns
// raw text that decodes, and validateWithRetry settles, decodes and validates that text, asking at
// most once for a repair. The same PromptRender then serves the settling, the repair prompt and
// the stamps, so it must be filled before they run. The record is decoded from the settled text
// rather than the raw one, and the settled text is also what the record keeps as its response.
std::shared_ptr<logging::Logger> logOf(const BaseAnalyzer& base) {
  return base.logger ? base.logger : logging::Default();
}

}  // namespace

// The order matters: the stale check comes before any model call, so a refused scene costs none,
// and the stamps come last because they need both the accepted answer and the filled render.
// Errors are wrapped with %w, which keeps the inner error's code readable by the caller.
base::Result<SceneAnalysis> SceneAnalyzer::Analyze(const base::Context& ctx, const std::string& scene_id) const {
  if (!base.registry) return base::Errorf("Analyze: %w", base::Error::New("no entity registry"));
  base::Result<SceneInfo> scene = base.registry->GetScene(scene_id);
  if (!scene.ok()) return base::Errorf("Analyze: %w", scene.error());
  if (base::Error err = refuseWhileEarlierSceneStale(ctx, *scene)) return base::Errorf("Analyze: %w", err);
  PromptRender render;
  // The call fills render as well as returning the text; everything below relies on that.
  base::Result<std::string> raw = callLLMWithRetry(ctx, scene_id, *scene, &render);
  if (!raw.ok()) return base::Errorf("Analyze: %w", raw.error());
  const ScenePosition position = ScenePositionOf(scene->index, base.registry->SceneCount());
  base::Result<validatedScene> accepted = validateWithRetry(ctx, scene_id, *raw, render, position);
  if (!accepted.ok()) return base::Errorf("Analyze: %w", accepted.error());
  // Only the record member is moved out here. The answer, suggestions and reviews in accepted are
  // still read further down.
  SceneAnalysis record = std::move(accepted->record);
  record.scene_index = scene->index;
  record.prompt_id = render.prompt_id;
  record.prompt_version = render.prompt_version;
  record.prompt_hash = render.prompt_hash;
  StampModelProvenance(&record, base.provider.get());
  const std::string& settled = accepted->answer;
  // Marshalled before the prompts and the response are put into the analysis map, so
  // parsed_response holds the record without copies of them. If marshalling fails the text stays
  // empty and the run goes on.
  std::string parsed_text;
  if (base::Result<std::string> parsed = jsonx::Marshal(record); parsed.ok()) parsed_text = std::move(*parsed);
  record.analysis["system_prompt"] = tolq::JsonValue::String(render.system_prompt);
  record.analysis["user_prompt"] = tolq::JsonValue::String(render.user_prompt);
  record.analysis["prompt_template"] = tolq::JsonValue::String(render.prompt_id);
  record.analysis["llm_response"] = tolq::JsonValue::String(settled);
  record.analysis["response_schema"] = tolq::JsonValue::String(std::string(kSceneSchemaID));
  record.analysis["parsed_response"] = tolq::JsonValue::String(parsed_text);
  // The same values are held twice, in the analysis map above and in these typed fields; a change
  // to one set has to be made in the other.
  record.prompt_template = render.prompt_id;
  record.system_prompt = render.system_prompt;
  record.user_prompt = render.user_prompt;
  record.llm_response = settled;
  record.response_schema = std::string(kSceneSchemaID);
  stampWhatWasRead(&record, accepted->suggestions, render);
  record.response_review = std::move(accepted->reviews);
  return record;
}

// Returns an empty error when the scene may be analysed. The first scene has nothing before it,
// and without a package path there is nothing to check against, so both pass at once. If staleness
// cannot be determined the scene is refused rather than let through.
base::Error SceneAnalyzer::refuseWhileEarlierSceneStale(const base::Context& ctx, const SceneInfo& scene) const {
  if (base.tolq_path.empty() || scene.index <= 0) return base::Error();
  // Only the earlier scenes' verdicts are asked for.
  base::Result<StalenessResult> staleness =
      SceneStalenessBefore(ctx, base.tolq_path, base.prompt_registry, scene.index);
  if (!staleness.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "cannot determine whether the earlier scenes are current",
                                staleness.error());
  }
  std::vector<std::string> stale;
  for (const SceneState& s : staleness->scenes) {
    // Keeps stale scenes strictly before this one, so a scene's own staleness never blocks its
    // re-analysis.
    if (!s.Stale() || s.index >= scene.index) continue;
    // Indexes count from 0 and messages from 1: index 0 is reported as scene 1. A stale scene
    // without details gets empty brackets.
    stale.push_back(base::Sprintf("scene %d (%s)", s.index + 1, s.details.empty() ? std::string() : s.details[0]));
  }
  if (stale.empty()) return base::Error();
  return NewBotError(kCodeGeneral, base::Sprintf("scene %d cannot be analysed yet: an earlier scene is stale: %s. "
                                                 "Re-analyse it first, so this scene is grounded in a current reading",
                                                 scene.index + 1, base::Join(stale, "; ")));
}

// Asks until an answer decodes and returns its raw text. The record decoded here is dropped,
// because settling rewrites the text and validateWithRetry decodes it again afterwards. Validity
// against the schema is not judged at this stage.
base::Result<std::string> SceneAnalyzer::callLLMWithRetry(const base::Context& ctx, const std::string& scene_id,
                                                          const SceneInfo& scene, PromptRender* render) const {
  // Rendered once, outside the loop, so every attempt sends the same prompt and the stamps
  // describe what was sent.
  if (base::Error err = renderScenePrompt(ctx, scene_id, scene, render)) return err;
  const ScenePosition position = ScenePositionOf(scene.index, base.registry->SceneCount());
  std::chrono::milliseconds wait(1000);
  base::Error last;
  for (int attempt = 1; attempt <= kParseAttempts; ++attempt) {
    base::Result<std::string> answer = base.callAndObserve(ctx, "scene", scene_id, scene.slugline, *render, attempt);
    // A failed call ends the run at once; this loop repeats only for answers that arrive but do
    // not decode.
    if (!answer.ok()) return base::Errorf("callLLMWithRetry: %w", answer.error());
    base::Result<SceneAnalysis> parsed = parseSceneResponse(scene_id, *answer);
    if (parsed.ok()) return answer;
    last = parsed.error();
    logOf(base)->Warn("scene llm parse retry failed", {{"scene_id", scene_id},
                                                       {"is_first", position.is_first},
                                                       {"is_last", position.is_last},
                                                       {"scene_progress", position.progress},
                                                       {"attempt", attempt},
                                                       {"max_attempts", kParseAttempts},
                                                       {"error", last}});
    // The wait doubles between attempts and is skipped after the last one: with three attempts the
    // waits are 1000 and 2000 ms. An error from the sleeper stops the run.
    if (attempt < kParseAttempts) {
      if (base::Error err = base.sleeper(ctx, wait)) return err;
      wait *= 2;
    }
  }
  return NewBotError(kCodeMalformed,
                     base::Sprintf("failed to parse LLM response after %d retries: %v", kParseAttempts, last));
}

// Used both on raw text, to see whether it decodes, and on settled text, to build the record that
// is kept. The id and time come from here, not from the model, so created_at is the moment of the
// decode whose record was accepted.
base::Result<SceneAnalysis> SceneAnalyzer::parseSceneResponse(const std::string& scene_id,
                                                              std::string_view answer) const {
  base::Result<LLMSceneAnalysis> decoded = ParseSceneAnalysisResponse(answer);
  if (!decoded.ok()) return NewBotErrorWithCause(kCodeMalformed, "failed to parse LLM response", decoded.error());
  SceneAnalysis record = ConvertToSceneAnalysis(&*decoded);
  record.scene_id = scene_id;
  record.created_at.time = base::Now();
  return record;
}

// Rewrites the answer in steps, each working on the text the step before produced: labels,
// character names, closure, milestones. With no stage1 data the label and name steps are skipped
// and the guards start from the answer as given. Any step's failure fails the whole settling.
base::Result<settledAnswer> settleResponse(std::string_view answer, const ScenePosition& position,
                                           const PromptRender& render) {
  settledAnswer out;
  out.answer = std::string(answer);
  std::vector<ResponseReview> names;
  if (render.stage1) {
    // Reads the answer as the model wrote it, before ResolveResponse replaces the labels.
    base::Result<std::vector<SuggestionReview>> suggestions = stage1::ReviewPendingSuggestions(*render.stage1, answer);
    if (!suggestions.ok()) return base::Errorf("review the suggestions: %w", suggestions.error());
    out.suggestions = std::move(*suggestions);
    base::Result<std::string> resolved = stage1::ResolveResponse(*render.stage1, answer);
    if (!resolved.ok()) return base::Errorf("resolve the labels: %w", resolved.error());
    base::Result<stage1::CanonicalNames> canonical = stage1::CanonicalCharacterNames(*render.stage1, *resolved);
    if (!canonical.ok()) return base::Errorf("settle the character names: %w", canonical.error());
    out.answer = std::move(canonical->answer);
    names = std::move(canonical->reviews);
  }
  base::Result<guardedAnswer> closure =
      guardClosure(out.answer, render.stage1.get(), position.is_first, position.is_last, render.closure_threads);
  if (!closure.ok()) return closure.error();
  // Takes the closure guard's text, not out.answer; otherwise the closure changes would be lost.
  base::Result<guardedAnswer> milestones = guardArcMilestones(closure->answer, position.is_first, position.is_last);
  if (!milestones.ok()) return milestones.error();
  out.answer = std::move(milestones->answer);
  // Reviews are kept in the order of the steps: names, closure, milestones. Callers see them in
  // this order in response_review.
  out.reviews = std::move(names);
  out.reviews.insert(out.reviews.end(), closure->reviews.begin(), closure->reviews.end());
  out.reviews.insert(out.reviews.end(), milestones->reviews.begin(), milestones->reviews.end());
  return out;
}

// Runs the settle, decode and validate sequence up to kValidationAttempts times. Errors on the
// last attempt fail the run, while warnings alone are accepted there. For example, with two
// attempts, a warning followed by a repair that still warns yields the repaired answer, but a
// warning followed by a repair with errors fails, since the first answer is not kept as a
// fallback.
base::Result<validatedScene> SceneAnalyzer::validateWithRetry(const base::Context& ctx, const std::string& scene_id,
                                                              const std::string& answer, const PromptRender& render,
                                                              const ScenePosition& position) const {
  std::string current = answer;
  std::string problem;
  for (int attempt = 1; attempt <= kValidationAttempts; ++attempt) {
    // Settled anew on each attempt, because a repaired answer comes back as raw model text with
    // its labels unresolved.
    base::Result<settledAnswer> settled = settleResponse(current, position, render);
    if (!settled.ok()) return base::Errorf("validateWithRetry: %w", settled.error());
    base::Result<SceneAnalysis> record = parseSceneResponse(scene_id, settled->answer);
    if (!record.ok()) return base::Errorf("validateWithRetry: %w", record.error());
    validation::ValidationResult result = validation::SceneAnalysisValidator{}.Validate(settled->answer);
    const bool clean = result.IsValid() && !result.HasWarnings();
    if (base.verbose && base.verbose->on_validation) {
      ValidationEvent ev;
      ev.entity_type = "scene";
      ev.entity_id = scene_id;
      ev.attempt = attempt;
      ev.valid = result.IsValid();
      for (const validation::ValidationError& e : result.errors) ev.issues.push_back({e.field, e.message});
      for (const validation::ValidationError& e : result.warnings) ev.issues.push_back({e.field, e.message});
      // Set before the repair call is made, so it is true even when that call then fails.
      ev.repair_attempted = !clean && attempt == 1;
      base.verbose->on_validation(ev);
    }
    // Moves out of this attempt's record and settled answer, so it may run only once and must be
    // followed by a return.
    auto accept = [&]() -> validatedScene {
      return validatedScene{std::move(*record), std::move(settled->answer), std::move(settled->suggestions),
                            std::move(settled->reviews)};
    };
    if (clean) return accept();
    if (!result.IsValid()) {
      // Also kept for the final error, which quotes the problem of the last attempt.
      problem = result.ErrorString();
    } else if (attempt == kValidationAttempts) {
      logOf(base)->Warn("scene analysis accepted with warnings",
                        {{"scene_id", scene_id}, {"warnings", result.WarningString()}});
      return accept();
    } else {
      problem = result.WarningString();
    }
    logOf(base)->Warn(
        "scene llm validation retry failed",
        {{"scene_id", scene_id}, {"attempt", attempt}, {"max_attempts", kValidationAttempts}, {"error", problem}});
    if (attempt == 1) {
      base::Result<std::string> repaired = requestSceneRepair(ctx, scene_id, result, problem, 2, render);
      if (!repaired.ok()) {
        logOf(base)->Warn("failed to call llm during scene validation retry", {{"scene_id", scene_id},
                                                                               {"attempt", 1},
                                                                               {"max_attempts", kValidationAttempts},
                                                                               {"error", repaired.error()}});
        // The next attempt checks the unchanged answer again, without a wait. An answer with
        // warnings only is accepted by that second pass, so a failed repair call does not lose it;
        // one with errors fails.
        continue;
      }
      if (base::Error err = base.sleeper(ctx, std::chrono::milliseconds(1000))) return err;
      current = std::move(*repaired);
    }
  }
  return NewBotError(kCodeMalformed, base::Sprintf("scene analysis validation failed after %d attempts: %s",
                                                   kValidationAttempts, problem));
}

// Sends the scene prompt again with the list of issues appended. Errors take precedence: warnings
// are listed only when there are no errors.
base::Result<std::string> SceneAnalyzer::requestSceneRepair(const base::Context& ctx, const std::string& scene_id,
                                                            const validation::ValidationResult& result,
                                                            const std::string& error_text, int attempt,
                                                            const PromptRender& render) const {
  std::vector<ValidationIssue> issues;
  for (const validation::ValidationError& e : result.errors) issues.push_back({e.field, e.message});
  if (issues.empty()) {
    for (const validation::ValidationError& e : result.warnings) issues.push_back({e.field, e.message});
  }
  // A copy, so the caller's render keeps the unextended prompt. The record's user_prompt is
  // therefore the scene prompt, even when a repaired answer was accepted.
  PromptRender repair = render;
  repair.user_prompt = render.user_prompt + "\n\n" + buildRepairInstruction("scene", issues, error_text);
  base::Result<std::string> answer = base.callAndObserve(ctx, "scene", scene_id, "", repair, attempt);
  if (!answer.ok()) return base::Errorf("requestSceneRepair: %w", answer.error());
  return answer;
}

// Records the inputs the answer rested on. The optional fields stay unset when there was no stage1
// data or no earlier scene was selected, which keeps nothing read distinct from an empty list.
void stampWhatWasRead(SceneAnalysis* record, const std::vector<SuggestionReview>& suggestions,
                      const PromptRender& render) {
  if (render.stage1) {
    record->story_data = tolq::AnalysisStoryData{render.stage1->change_id, HashText(render.stage1->block)};
    record->pending_suggestions = suggestions;
  }
  if (!render.selected_scenes.empty()) {
    std::vector<std::string> ids;
    for (const SelectedScene& s : render.selected_scenes) ids.push_back(s.id);
    record->prior_scene_ids = std::move(ids);
    std::vector<std::string> fingerprints = render.selected_fingerprints;
    // Ids and fingerprints are paired by position, so the lists must be equally long. Two scenes
    // with one fingerprint give an empty string for the second; surplus fingerprints are cut.
    fingerprints.resize(render.selected_scenes.size());
    record->prior_scene_fingerprints = std::move(fingerprints);
  }
}

}  // namespace tools::bot::analyzers
