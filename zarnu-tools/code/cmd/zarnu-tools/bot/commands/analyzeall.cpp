/*
 * Drives the analysis of a list of entities of one kind, with what is specific to the kind
 * supplied by the callbacks of entityConfig. runAllEntities loads the list, works out which
 * entities are already recorded, and hands each in turn to analyzeOneEntity, which either skips it
 * or analyses and stores it, and returns a result row. A failed entity becomes a row and a count,
 * and the loop goes on. The rows and counts then feed outputRunResults, which flushes the
 * diagnostics before it writes to the output stream.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analysisflag.h"
#include "zarnu-tools/code/src/bot/nameresolution.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"
#include "zarnu-tools/code/src/common/ux/events.h"
#include "zarnu-tools/code/src/common/ux/format.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/cast.h"

namespace tools::botcmd::commands {

namespace {

using Clock = std::chrono::steady_clock;

// A configuration may supply its own clock. The default is the steady clock, so a change of the
// system time cannot distort a duration.
Clock::time_point nowOf(const entityConfig& cfg) { return cfg.Now ? cfg.Now() : Clock::now(); }

// Changes a first letter from a to z and nothing else: "scene" becomes "Scene", and an empty
// string stays empty.
std::string capitalised(const std::string& kind) {
  std::string out = kind;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::shared_ptr<logging::Writer> outWriter(RunDeps& run) { return run.Out ? run.Out : processStdout(); }

// Truncates, so 1,999,999 ns gives 1 ms.
int64_t wholeMillis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Leaves empty fields out, so a key in the row means that the record held a value. It serves any
// record type that has these three members.
template <class Record>
void promptFields(const Record& r, resultRow& row) {
  if (!r.prompt_id.empty()) row["prompt_id"] = rawText(r.prompt_id);
  if (!r.prompt_version.empty()) row["prompt_version"] = rawText(r.prompt_version);
  if (!r.prompt_hash.empty()) row["prompt_hash"] = rawText(r.prompt_hash);
}

// The id's key is built from the kind, so "scene" gives "scene_id".
resultRow baseRow(const std::string& kind, const std::string& id, const std::string& status) {
  resultRow row;
  row[kind + "_id"] = rawText(id);
  row["status"] = rawText(status);
  return row;
}

void addRunID(resultRow& row) {
  const std::string run_id = tools::bot::RunID();
  if (!run_id.empty()) row["run_id"] = rawText(run_id);
}

// The detail is the wording for the log and the progress message, while the reason is the short
// form kept in the row, where skipReasonBreakdown counts it. The index is 0-based and is shown as
// index + 1.
entityOutcome recordSkip(RunDeps& run, logging::Logger& log, const std::string& kind, const std::string& id,
                         int64_t index, int64_t total, const std::string& detail, const std::string& reason) {
  log.Info(base::Sprintf("Skipping (%s)", detail));
  emitProgress(run, kind, id, "skipped", index + 1, total, detail, reason, {}, "");
  entityOutcome out;
  out.row = baseRow(kind, id, "skipped");
  out.row["reason"] = rawText(reason);
  addRunID(out.row);
  out.skipped = true;
  return out;
}

// Turns the error into a row and an outcome and does not return it, so the caller's loop can go
// on. The failure class goes into the progress event but not into the row.
entityOutcome recordFailure(RunDeps& run, logging::Logger& log, const std::string& kind, const std::string& id,
                            int64_t index, int64_t total, const base::Error& err, std::chrono::nanoseconds took) {
  log.Error(base::Sprintf("Analysis failed after %s: %v", ux::FormatElapsed(took), err.message()));
  emitProgress(run, kind, id, "failed", index + 1, total, err.message(), "", took,
               tools::bot::retry::FailureClass(err));
  entityOutcome out;
  out.row = baseRow(kind, id, "failed");
  out.row["error"] = rawText(err.message());
  addRunID(out.row);
  out.failed = true;
  return out;
}

// The answer parsed as a JSON object, a failure for any other JSON value,
// or none when the answer is empty or not JSON.
std::optional<base::Result<tools::bot::JSONMap>> parsedAnswer(const std::string& answer) {
  if (answer.empty()) return std::nullopt;
  jsonx::RawValue any;
  // Decoding to any value first separates two cases: text that is not JSON returns none, so the
  // caller can fall back to the record, while [1] is JSON but no object and becomes an error at
  // the second decoding.
  if (jsonx::Unmarshal(answer, &any, jsonx::Lenient())) return std::nullopt;
  tools::bot::JSONMap object;
  if (base::Error err = jsonx::Unmarshal(answer, &object, jsonx::Lenient())) {
    return base::Result<tools::bot::JSONMap>(
        base::Errorf("WriteAnalysisResult: decode the result as an analysis artifact: %w", err));
  }
  return base::Result<tools::bot::JSONMap>(std::move(object));
}

// The record passes through its own JSON text to become a map, so the keys are those of its
// encoding, and "_provenance" replaces a key of that name. The caller must have checked that
// provenance holds a value.
template <class Record>
std::optional<tools::bot::JSONMap> recordBody(Record record, const std::optional<jsonx::RawValue>& provenance) {
  base::Result<std::string> encoded = jsonx::Marshal(record);
  tools::bot::JSONMap body;
  if (!encoded.ok() || jsonx::Unmarshal(*encoded, &body)) return std::nullopt;
  body["_provenance"] = *provenance;
  return body;
}

// The record as the document body with the result's provenance, so that the
// package, which refuses a document without one, keeps the record of an
// answer that is not a JSON object. None without a provenance.
std::optional<tools::bot::JSONMap> recordWithProvenance(const std::string& root, const AnalysisResult& result) {
  // The scene provenance takes precedence. If it is present but cannot be encoded, the entity
  // provenance is not tried and the function returns none.
  std::optional<jsonx::RawValue> provenance;
  if (result.Provenance) {
    base::Result<std::string> p = jsonx::Marshal(*result.Provenance);
    if (p.ok()) provenance = jsonx::RawValue{*p};
  } else if (result.EntityProvenance) {
    base::Result<std::string> p = jsonx::Marshal(*result.EntityProvenance);
    if (p.ok()) provenance = jsonx::RawValue{*p};
  }
  if (!provenance) return std::nullopt;
  // Scene and character records are resolved against the cast on a copy, because the result is
  // const and its record is still read for the result row. If the cast cannot be loaded, the
  // record is kept unresolved.
  base::Result<std::vector<tools::tolqpkg::CastMember>> cast = tools::tolqpkg::LoadCast(root);
  if (auto* s = std::get_if<tools::bot::SceneAnalysis>(&result.Analysis)) {
    tools::bot::SceneAnalysis record = *s;
    if (cast.ok()) tools::bot::ResolveSceneAnalysis(*cast, &record);
    return recordBody(std::move(record), provenance);
  }
  if (auto* c = std::get_if<tools::bot::CharacterAnalysis>(&result.Analysis)) {
    tools::bot::CharacterAnalysis record = *c;
    if (cast.ok()) tools::bot::ResolveCharacterAnalysis(*cast, &record);
    return recordBody(std::move(record), provenance);
  }
  if (auto* l = std::get_if<tools::bot::LocationAnalysis>(&result.Analysis)) return recordBody(*l, provenance);
  return std::nullopt;
}

}  // namespace

std::string pluralLabel(const std::string& kind) { return capitalised(kind) + "s"; }

// Encodes the text with its quotes and escapes, since a raw value must already be JSON. The
// fallback is an empty JSON string, which keeps the row valid.
jsonx::RawValue rawText(const std::string& text) {
  base::Result<std::string> json = jsonx::Marshal(text);
  return jsonx::RawValue{json.ok() ? *json : "\"\""};
}

jsonx::RawValue rawBool(bool value) { return jsonx::RawValue{value ? "true" : "false"}; }

// An encoding failure gives an empty array, so the value remains a JSON array.
jsonx::RawValue rawStrings(const std::vector<std::string>& texts) {
  base::Result<std::string> json = jsonx::Marshal(texts);
  return jsonx::RawValue{json.ok() ? *json : "[]"};
}

void reportStalenessUndetermined(RunDeps& run) {
  if (!run.Logger) return;
  for (const std::string& note : run.StalenessUndetermined) run.Logger->Warn(base::Sprintf("  %s", note));
}

void resumeState::reportStale(RunDeps& run, const entityConfig& cfg) const {
  if (stale.empty() || !run.Logger) return;
  // The flag picks only the wording here. Whether stale entities run again was decided in
  // resumeStateFor from the same flag.
  const char* verdict =
      run.RefreshStale ? "are stale and will be re-analysed" : "are stale and will NOT be re-analysed";
  run.Logger->Warn(base::Sprintf("%d %ss %s", static_cast<int64_t>(stale.size()), cfg.KindName, verdict));
  for (const staleEntity& s : stale) {
    run.Logger->Warn(base::Sprintf("  %s %d %s — %s", cfg.KindName, s.Index + 1, s.Label, s.Reason));
  }
  if (!run.RefreshStale) {
    run.Logger->Warn("Re-analyse them with --refresh-stale, or inspect with: zarnu-tools bot staleness");
  }
}

// Stale entities due for a refresh are not in doneCount. With five recorded scenes of which the
// second and fourth are stale, a refreshing run reports "Resuming: 3 of 5 scenes already analyzed,
// continuing from scene 2".
void resumeState::report(RunDeps& run, int64_t total, const entityConfig& cfg) const {
  if (run.Logger && doneCount > 0) {
    if (doneCount == total) {
      run.Logger->Info(base::Sprintf("All %d %ss are already analyzed; nothing to do (use --force to re-analyze)",
                                     total, cfg.KindName));
    } else {
      run.Logger->Info(base::Sprintf("Resuming: %d of %d %ss already analyzed, continuing from %s %d", doneCount, total,
                                     cfg.KindName, cfg.KindName, firstNotDone + 1));
    }
  }
  reportStale(run, cfg);
  reportAnalysisFlag(&run, static_cast<int64_t>(stale.size()));
  reportStalenessUndetermined(run);
}

// Counts an entity as done when it has a recorded analysis and is not a stale one due for a
// refresh. Staleness alone does not reopen an entity: without RefreshStale it is reported but
// still counts as done.
resumeState resumeStateFor(const base::Context& ctx, RunDeps& run, const std::vector<EntityRef>& entities,
                           const entityConfig& cfg) {
  resumeState state;
  // Starts past the end, where it stays if no open entity is found. The early return below also
  // leaves it there, with nothing done, and report then does not use it.
  state.firstNotDone = static_cast<int64_t>(entities.size());
  if (run.Force || run.AnalysisStore.root.empty()) return state;
  if (cfg.StaleEntities) state.stale = cfg.StaleEntities(run, entities);
  std::set<std::string> rerun;
  if (run.RefreshStale) {
    for (const staleEntity& s : state.stale) rerun.insert(s.ID);
  }
  bool first_found = false;
  for (size_t i = 0; i < entities.size(); ++i) {
    const std::string& id = entities[i].ID;
    // The rerun test comes first, so no analysis is looked up for an entity that will be redone
    // anyway.
    const bool done =
        !rerun.count(id) && tools::tolqpkg::GetAnalysis(ctx, run.AnalysisStore.root, cfg.KindName, id).ok();
    if (done) {
      state.done.insert(id);
      ++state.doneCount;
    } else if (!first_found) {
      // Marks the first gap only. Later entities may still be done, so the loop goes on to fill
      // the set.
      first_found = true;
      state.firstNotDone = static_cast<int64_t>(i);
    }
  }
  return state;
}

// Sends a JSON event or redraws the progress bar, never both. Without JSON progress and without a
// terminal it writes nothing, which keeps carriage returns out of redirected logs.
void emitProgress(RunDeps& run, const std::string& kind, const std::string& id, const std::string& status,
                  int64_t current, int64_t total, const std::string& detail, const std::string& reason,
                  std::chrono::nanoseconds elapsed, const std::string& failure_class) {
  if (run.JSONProgress) {
    ux::ProgressEvent e;
    e.entity_type = kind;
    e.entity_id = id;
    e.status = status;
    e.current = current;
    e.total = total;
    // A zero duration means that none was measured, so the field keeps its default.
    if (elapsed > std::chrono::nanoseconds::zero()) e.elapsed_ms = wholeMillis(elapsed);
    e.error = detail;
    e.failure_class = failure_class;
    if (status == "skipped") {
      e.message = detail;
      e.reason = reason;
    }
    ux::WriteProgressJSON(*run.diagWriter(), e);
    return;
  }
  // The bar begins with a carriage return and has no newline of its own, so each call draws over
  // the one before. runAllEntities writes the newline after the last entity.
  if (!run.diagIsTerminal()) return;
  (void)run.diagWriter()->Write(
      base::Sprintf("\r%s", ux::ProgressWithElapsed(pluralLabel(kind), current, total, elapsed)));
}

resultRow completedResultRow(const std::string& kind, const std::string& id, const std::string& run_id,
                             const AnalysisRecord& analysis) {
  resultRow row = baseRow(kind, id, "completed");
  row["result_file"] = rawText(tolq::AnalysisDocumentPath("", kind, id));
  // The variant holds one type at a time, so at most one of these three tests succeeds and adds
  // the prompt fields.
  if (const auto* s = std::get_if<tools::bot::SceneAnalysis>(&analysis)) promptFields(*s, row);
  if (const auto* c = std::get_if<tools::bot::CharacterAnalysis>(&analysis)) promptFields(*c, row);
  if (const auto* l = std::get_if<tools::bot::LocationAnalysis>(&analysis)) promptFields(*l, row);
  if (!run_id.empty()) row["run_id"] = rawText(run_id);
  return row;
}

// Needs run.Logger and cfg.AnalyzeEntity to be set; most other callbacks are optional. Force
// overrides the skip of a recorded entity but not a skip that cfg.ShouldSkip asks for. Failures
// come back as an outcome, so the caller has no error to handle.
entityOutcome analyzeOneEntity(const base::Context& ctx, RunDeps& run, const std::string& id, const std::string& name,
                               int64_t index, int64_t total, const entityConfig& cfg, bool done) {
  const Clock::time_point start = nowOf(cfg);
  std::shared_ptr<logging::Logger> log =
      run.Logger->With({{"entity_type", cfg.KindName}, {"entity_id", id}, {"index", index + 1}, {"total", total}});
  if (done && !run.Force) {
    return recordSkip(run, *log, cfg.KindName, id, index, total, "already analyzed, use --force to re-analyze",
                      "already analyzed");
  }
  if (cfg.ShouldSkip) {
    auto [skip, detail] = cfg.ShouldSkip(run, id, name);
    if (skip) return recordSkip(run, *log, cfg.KindName, id, index, total, detail, "no evidence");
  }
  emitProgress(run, cfg.KindName, id, "analyzing", index + 1, total, "", "", {}, "");
  // The clock runs while the analysis does and is stopped as soon as it returns, so the time taken
  // excludes saving and writing.
  liveClock clock(liveClockWriter(run), pluralLabel(cfg.KindName), index + 1, total, std::chrono::seconds(5),
                  cfg.Ticker ? cfg.Ticker() : nullptr, cfg.Now);
  base::Result<AnalysisResult> analysed = cfg.AnalyzeEntity(ctx, run, id, name, index, total);
  const std::chrono::nanoseconds took = clock.stopClock();
  // Recorded before the result is examined, so failed analyses count in the statistics too.
  if (run.Stats) run.Stats->recordEntityDuration(cfg.KindName, took);
  if (!analysed.ok()) return recordFailure(run, *log, cfg.KindName, id, index, total, analysed.error(), took);
  AnalysisResult& result = *analysed;
  log->Info(base::Sprintf("Analyzed in %s", ux::FormatElapsed(took)));
  // Errors from saving and from the hook after it are only warnings. The artifact written further
  // down decides between completed and failed, because that is the store in which resumeStateFor
  // looks on the next run.
  if (base::Error err = cfg.SaveAnalysis ? cfg.SaveAnalysis(ctx, run.Store.get(), result) : base::Error()) {
    log->Warn(base::Sprintf("Failed to save %s analysis: %v", cfg.KindName, err.message()));
  }
  if (cfg.AfterSave) {
    if (base::Error err = cfg.AfterSave(ctx, run, result)) {
      log->Warn(base::Sprintf("Post-save hook failed: %v", err.message()));
    }
  }
  // This time runs from the start of the function, so unlike the one logged above it includes the
  // skip check, the saving and the hook.
  if (run.Verbose && cfg.DebugLine) cfg.DebugLine(*log, result, wholeMillis(nowOf(cfg) - start));
  // The artifact must be written before "completed" is announced, or a failed write would be
  // reported as both completed and failed.
  if (base::Error err = writeAnalysisArtifact(ctx, run, id, name, result, cfg)) {
    return recordFailure(run, *log, cfg.KindName, id, index, total, err, took);
  }
  emitProgress(run, cfg.KindName, id, "completed", index + 1, total, "", "", took, "");
  entityOutcome out;
  out.row = completedResultRow(cfg.KindName, id, tools::bot::RunID(), result.Analysis);
  // These fields are added last, so a key that the row already has is overwritten.
  if (cfg.ResultFields) {
    for (auto& [k, v] : cfg.ResultFields(result)) out.row[k] = v;
  }
  return out;
}

// Groups the skipped rows by reason. Rows with "already analyzed", "no evidence" and "already
// analyzed" give "2 already analyzed, 1 no evidence". The vector keeps the order of first
// appearance, which the sorted map would lose.
std::string skipReasonBreakdown(const std::vector<resultRow>& rows) {
  std::vector<std::string> order;
  std::map<std::string, int64_t> counts;
  // Row values are encoded JSON, so the comparison needs the encoded form with its quotes and not
  // the bare word.
  const jsonx::RawValue skipped = rawText("skipped");
  for (const resultRow& row : rows) {
    auto status = row.find("status");
    if (status == row.end() || !(status->second == skipped)) continue;
    std::string reason;
    auto r = row.find("reason");
    // A reason that cannot be decoded is treated like a missing one and counted as "unspecified".
    if (r != row.end() && jsonx::Unmarshal(r->second.text, &reason)) reason.clear();
    if (reason.empty()) reason = "unspecified";
    // The increment yields the old count, so the reason joins the order only when first met.
    if (counts[reason]++ == 0) order.push_back(reason);
  }
  if (order.empty()) return "already analyzed";
  std::string out;
  for (const std::string& reason : order) {
    if (!out.empty()) out += ", ";
    out += base::Sprintf("%d %s", counts[reason], reason);
  }
  return out;
}

base::Error outputRunResults(RunDeps& run, const std::vector<resultRow>& rows, int64_t total, int64_t skipped,
                             int64_t failed, const entityConfig& cfg) {
  // Each row is skipped, failed or analysed, so the last number follows from the others: 10 rows
  // with 3 skipped and 2 failed leave 5.
  const int64_t analysed = static_cast<int64_t>(rows.size()) - skipped - failed;
  const uint64_t dropped = run.diagWriter()->Dropped();
  // JSON output takes precedence over JSON progress: with both set, the rows are written and no
  // summary event is sent.
  if (run.JSONOutput) {
    base::Result<std::string> text = jsonx::MarshalIndent(rows, "  ");
    if (!text.ok()) return text.error();
    text->push_back('\n');
    (void)run.flushDiagnostics();  // the progress first, as for the summary below
    if (base::Error err = outWriter(run)->Write(*text)) return err;
    // The warning goes to the logger, so the output stays a single JSON document.
    if (dropped > 0 && run.Logger) {
      run.Logger->Warn(
          base::Sprintf("%d diagnostic line(s) were dropped this run because stderr was not draining", dropped));
    }
    return {};
  }
  if (run.JSONProgress) {
    ux::WriteSummaryJSON(*run.diagWriter(), "summary", total, analysed, skipped, failed, dropped);
    return {};
  }
  if (run.Verbose && run.Logger) run.Logger->Debug("=== ANALYSIS COMPLETE ===");
  std::vector<ux::Metric> metrics{{"Total", base::Sprintf("%d", total)}, {"Analyzed", base::Sprintf("%d", analysed)}};
  if (skipped > 0) metrics.push_back({"Skipped", base::Sprintf("%d (%s)", skipped, skipReasonBreakdown(rows))});
  if (failed > 0) metrics.push_back({"Failed", base::Sprintf("%d", failed)});
  if (dropped > 0) metrics.push_back({"Diagnostics dropped", base::Sprintf("%d (stderr was not draining)", dropped)});
  // A terminal shows both streams on one screen: the bar's line, ended by
  // the newline queued after the last entity, and every record before it
  // reach the error stream before the summary is written.
  (void)run.flushDiagnostics();
  return outWriter(run)->Write(base::Sprintf("\n%s\n", ux::Summary(cfg.DoneTitle, metrics)));
}

// Picks the document body from the first source that has one: the configured payload, the answer
// as a JSON object, the record with provenance, the bare record, and last an empty object. An
// answer that is JSON but not an object fails the write and does not fall through to the record.
base::Error writeAnalysisArtifact(const base::Context& ctx, RunDeps& run, const std::string& id, const std::string&,
                                  const AnalysisResult& result, const entityConfig& cfg) {
  const std::string& kind = cfg.KindName;
  base::Result<std::string> written = std::string();
  std::optional<tools::bot::JSONMap> payload;
  if (cfg.BuildPayload) payload = cfg.BuildPayload(result);
  if (payload) {
    written = run.AnalysisStore.WriteAnalysisResult(ctx, kind, id, *payload);
  } else if (std::optional<base::Result<tools::bot::JSONMap>> parsed = parsedAnswer(result.LLMResponse)) {
    // The value is a result inside an optional, so the first star opens the optional and the
    // second the result.
    written = parsed->ok() ? run.AnalysisStore.WriteAnalysisResult(ctx, kind, id, **parsed)
                           : base::Result<std::string>(parsed->error());
  } else if (std::optional<tools::bot::JSONMap> body = recordWithProvenance(run.AnalysisStore.root, result)) {
    written = run.AnalysisStore.WriteAnalysisResult(ctx, kind, id, *body);
  } else if (const auto* s = std::get_if<tools::bot::SceneAnalysis>(&result.Analysis)) {
    written = run.AnalysisStore.WriteAnalysisResult(ctx, kind, id, *s);
  } else if (const auto* c = std::get_if<tools::bot::CharacterAnalysis>(&result.Analysis)) {
    written = run.AnalysisStore.WriteAnalysisResult(ctx, kind, id, *c);
  } else if (const auto* l = std::get_if<tools::bot::LocationAnalysis>(&result.Analysis)) {
    written = run.AnalysisStore.WriteAnalysisResult(ctx, kind, id, *l);
  } else {
    written = run.AnalysisStore.WriteAnalysisResult(ctx, kind, id, tools::bot::JSONMap{});
  }
  if (!written.ok()) return base::Errorf("write %s analysis %s: %w", kind, id, written.error());
  return {};
}

// Has no fallback to the record, unlike writeAnalysisArtifact: a missing payload is an error and
// nothing is written.
base::Error writeAnalysisPayload(const base::Context& ctx, const tools::bot::AnalysisStore& store,
                                 const std::string& kind, const std::string& id,
                                 const std::optional<tools::bot::JSONMap>& payload) {
  if (!payload) {
    return base::Errorf(
        "write %s analysis %s: the model response is not a JSON object, so its provenance cannot be recorded", kind,
        id);
  }
  base::Result<std::string> written = store.WriteAnalysisResult(ctx, kind, id, *payload);
  if (!written.ok()) return base::Errorf("write %s analysis %s: %w", kind, id, written.error());
  return {};
}

// Needs run.Logger to be set. A failure to load the list ends the run at once. Later failures are
// collected, and the error that counts them is returned after the results are written, so the
// caller gets the rows of a partly failed run.
base::Error runAllEntities(const base::Context& ctx, RunDeps& run, const entityConfig& cfg) {
  base::Result<std::vector<EntityRef>> loaded = cfg.LoadEntities(ctx, run);
  if (!loaded.ok()) return base::Errorf("runAllEntities: %w", loaded.error());
  const std::vector<EntityRef>& entities = *loaded;
  const int64_t total = static_cast<int64_t>(entities.size());
  run.Logger->Info(base::Sprintf("Analyzing %d %ss...", total, cfg.KindName));
  if (run.Verbose) {
    run.Logger->Debug("=== ALL " + capitalised(cfg.KindName) + "S ANALYSIS DEBUG ===");
    run.Logger->Debug(base::Sprintf("Story ID: %s", run.StoryID));
    run.Logger->Debug(base::Sprintf("Total: %d", total));
  }
  const resumeState state = resumeStateFor(ctx, run, entities, cfg);
  state.report(run, total, cfg);
  // The last number is the work still open: 10 entities with 4 done give 6. Entities that
  // cfg.ShouldSkip turns away later are still included in it.
  if (run.JSONProgress) ux::WritePlanJSON(*run.diagWriter(), "plan", cfg.KindName, total, total - state.doneCount);
  std::vector<resultRow> rows;
  int64_t skipped = 0, failed = 0;
  // Entities run one after another in list order. Scenes rely on this, because a scene's analysis
  // consumes those of earlier scenes.
  for (int64_t i = 0; i < total; ++i) {
    const EntityRef& e = entities[static_cast<size_t>(i)];
    entityOutcome out = analyzeOneEntity(ctx, run, e.ID, e.Name, i, total, cfg, state.done.count(e.ID) > 0);
    if (out.skipped) ++skipped;
    if (out.failed) ++failed;
    rows.push_back(std::move(out.row));
  }
  // Ends the line that the progress bar kept redrawing. With JSON progress it is left out, since
  // it would put a blank line among the events.
  if (total > 0 && !run.JSONProgress) (void)run.diagWriter()->Write("\n");
  if (run.Verbose && run.Stats) {
    const std::string summary = run.Stats->Summary();
    if (!summary.empty()) (void)run.diagWriter()->Write(summary);
  }
  // Comes after the loop because the check must see the analyses just recorded. It also runs when
  // entities failed, and the check then decides whether the flag stays.
  clearAnalysisFlagIfCurrent(ctx, &run);
  if (base::Error err = outputRunResults(run, rows, total, skipped, failed, cfg)) return err;
  // Reached only when the results were written, so an output error takes the place of this one.
  if (failed > 0) {
    return base::Errorf("%d of %d %ss failed; see the run's output for each failure", failed, total, cfg.KindName);
  }
  return {};
}

}  // namespace tools::botcmd::commands
