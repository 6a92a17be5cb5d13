// The analyze-all engine: one loop that every analyze-all command runs over
// the scenes, characters or places of a package. A command hands it an
// entityConfig (what kind, how to load, analyse, save and describe one
// entity); the engine works out which entities already have an analysis
// document (so a stopped run resumes), reports stale ones, announces a plan,
// analyses the entities one after another with progress, skip and failure
// records, writes each result as the entity's analysis document, reports
// the run (a JSON array, a JSON summary line or a text summary) and ends
// with an error when any entity failed. One failed entity never stops the
// run. Everything runs on the caller's thread; the diagnostics writer and
// the live clock are the only other threads.
//
//   entityConfig cfg = sceneEntityConfig();
//   base::Error err = runAllEntities(ctx, *run, cfg);
#ifndef TOOLS_BOTCMD_COMMANDS_ANALYZEALL_H_
#define TOOLS_BOTCMD_COMMANDS_ANALYZEALL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/liveclock.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/entityanalysis.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/namerepair.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"

namespace tools::botcmd::commands {

// One entity of a run.
struct EntityRef {
  std::string ID;
  std::string Name;
};

// The analysis record of one entity: none, or the record of its kind.
using AnalysisRecord = std::variant<std::monostate, tools::bot::SceneAnalysis, tools::bot::CharacterAnalysis,
                                    tools::bot::LocationAnalysis>;

// What analysing one entity gives.
struct AnalysisResult {
  AnalysisRecord Analysis;
  std::string LLMResponse;                                       // the model's settled answer
  std::optional<tools::bot::AnalysisProvenance> Provenance;      // scenes
  std::optional<tools::bot::EntityProvenance> EntityProvenance;  // characters and places
  // The observed interactions of a scene, when the after-save step returned
  // a list (present but empty is written as []).
  std::optional<std::vector<tools::bot::SceneRelationship>> Relationships;
};

// An analysed entity whose recorded inputs no longer match.
struct staleEntity {
  std::string ID;
  int64_t Index = 0;  // 0-based position in the run's entity list
  std::string Label;
  std::string Reason;  // its first staleness reason
};

// One row of a run's result, member by member.
using resultRow = tools::bot::JSONMap;

// The per-kind configuration of the engine; hooks marked optional may be
// left empty.
struct entityConfig {
  std::string KindName;     // "scene", "character" or "location"
  std::string CommandName;  // "analyze-all-scenes", ...
  std::string DoneTitle;    // "Scene analysis complete", ...
  std::string PromptID;     // the prompt of the kind's job

  std::function<base::Result<std::vector<EntityRef>>(const base::Context&, RunDeps&)> LoadEntities;
  // index is 0-based.
  std::function<base::Result<AnalysisResult>(const base::Context&, RunDeps&, const std::string& id,
                                             const std::string& name, int64_t index, int64_t total)>
      AnalyzeEntity;
  // storage may be absent when the run has none.
  std::function<base::Error(const base::Context&, storage::Storage*, const AnalysisResult&)> SaveAnalysis;
  // Optional; may fill the result's Relationships.
  std::function<base::Error(const base::Context&, RunDeps&, AnalysisResult&)> AfterSave;
  // Optional: the document body with its provenance, or none.
  std::function<std::optional<tools::bot::JSONMap>(const AnalysisResult&)> BuildPayload;
  // Optional.
  std::function<std::vector<staleEntity>(RunDeps&, const std::vector<EntityRef>&)> StaleEntities;
  // Optional: extra members of a completed row.
  std::function<resultRow(const AnalysisResult&)> ResultFields;
  // Optional: one debug line about the result, with the entity's time in
  // milliseconds.
  std::function<void(logging::Logger&, const AnalysisResult&, int64_t ms)> DebugLine;
  // Optional: whether to skip the entity, and the detail.
  std::function<std::pair<bool, std::string>(RunDeps&, const std::string& id, const std::string& name)> ShouldSkip;

  // The monotonic time of the run's timings; empty: the steady clock.
  MonotonicClock Now;
  // The ticker of each entity's live clock; empty: real 5-second ticks.
  std::function<std::unique_ptr<clockTicker>()> Ticker;
};

// What the engine works out once before the loop.
struct resumeState {
  std::set<std::string> done;
  int64_t doneCount = 0;
  int64_t firstNotDone = 0;  // the entity count when every entity is done
  std::vector<staleEntity> stale;

  // The resume line, the stale report, the analysis-flag report and the
  // undetermined-staleness notes, on the run's logger.
  void report(RunDeps& run, int64_t total, const entityConfig& cfg) const;
  void reportStale(RunDeps& run, const entityConfig& cfg) const;
};

// The whole run. Errors: "runAllEntities: %w" around a load failure, the
// output's write failure, "%d of %d %ss failed; see the run's output for
// each failure".
base::Error runAllEntities(const base::Context& ctx, RunDeps& run, const entityConfig& cfg);

// One entity: its row, whether it was skipped and whether it failed.
struct entityOutcome {
  resultRow row;
  bool skipped = false;
  bool failed = false;
};
entityOutcome analyzeOneEntity(const base::Context& ctx, RunDeps& run, const std::string& id, const std::string& name,
                               int64_t index, int64_t total, const entityConfig& cfg, bool done);

resumeState resumeStateFor(const base::Context& ctx, RunDeps& run, const std::vector<EntityRef>& entities,
                           const entityConfig& cfg);

// One warning "  %s" per note of the run's StalenessUndetermined.
void reportStalenessUndetermined(RunDeps& run);

// A progress line (JSON progress), a bar redraw (a terminal) or nothing.
void emitProgress(RunDeps& run, const std::string& kind, const std::string& id, const std::string& status,
                  int64_t current, int64_t total, const std::string& detail, const std::string& reason,
                  std::chrono::nanoseconds elapsed, const std::string& failure_class);

// The completed row: kind_id, "status", "result_file", the record's prompt
// fields when not empty, "run_id" when not empty.
resultRow completedResultRow(const std::string& kind, const std::string& id, const std::string& run_id,
                             const AnalysisRecord& analysis);

// "%d %s" per skip reason in order of first appearance, joined by ", "; a
// missing or empty reason counts as "unspecified"; "already analyzed" with
// no skipped row.
std::string skipReasonBreakdown(const std::vector<resultRow>& rows);

// The run's report: the rows as a JSON array on the output stream (--json),
// the summary line through the diagnostics writer (JSON progress), or the
// text summary on the output stream. Before it writes to the output stream
// it lets the queued diagnostics reach the error stream
// (RunDeps::flushDiagnostics), so a terminal shows the bar's line first.
base::Error outputRunResults(RunDeps& run, const std::vector<resultRow>& rows, int64_t total, int64_t skipped,
                             int64_t failed, const entityConfig& cfg);

// The entity's document: the payload hook's body, else the parsed answer,
// else the record, which carries the result's provenance when it has one
// (the package refuses a document without). "write %s analysis %s: %w".
base::Error writeAnalysisArtifact(const base::Context& ctx, RunDeps& run, const std::string& id,
                                  const std::string& name, const AnalysisResult& result, const entityConfig& cfg);

// Writes payload as the analysis document of kind and id. Errors: "write %s
// analysis %s: the model response is not a JSON object, so its provenance
// cannot be recorded" without a payload; "write %s analysis %s: %w".
base::Error writeAnalysisPayload(const base::Context& ctx, const tools::bot::AnalysisStore& store,
                                 const std::string& kind, const std::string& id,
                                 const std::optional<tools::bot::JSONMap>& payload);

// The kind with a capital initial and "s": "Scenes".
std::string pluralLabel(const std::string& kind);

// A JSON text of a value for a row or a payload member.
jsonx::RawValue rawText(const std::string& text);
jsonx::RawValue rawBool(bool value);
jsonx::RawValue rawStrings(const std::vector<std::string>& texts);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_ANALYZEALL_H_
