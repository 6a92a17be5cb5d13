/*
 * Turns job records into JSON, checks job types and scopes, and converts a tool's output into a
 * result value. MarshalJob copies a job into a private mirror struct whose field table sets key
 * names and which empty values are left out; the small nested records bring tables of their own.
 * The functions keep no state apart from those tables, which are built on first use.
 */
#include "zarnud/internal/jobs/job.h"

#include <algorithm>

#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::jobs {

namespace {

// The one list behind both ValidScope and DispatchableScopes, so a scope added here is accepted
// and listed at once.
const char* const kScopes[] = {"all-scenes", "all-characters", "all-locations", "scene",
                               "character",  "location",       "ingest"};

// An unset time stays unset, so the field table can leave its key out instead of writing a zero
// date.
std::optional<std::string> timeText(const std::optional<base::Time>& t) {
  if (!t) return std::nullopt;
  return base::FormatRFC3339Nano(*t);
}

// The JSON form of a job.
struct Wire {
  // A new job field has to be added in three places to reach the JSON: here, in the table below
  // and in MarshalJob. Optional members keep "not set" apart from zero.
  std::string id, type, status, projectPath;
  jsonx::RawValue params, result;
  std::string error, createdAt;
  std::optional<std::string> startedAt, completedAt;
  std::optional<int64_t> exitCode;
  std::string engineType, feature, cause;
  std::optional<NotReady> notReady;
  std::string failureCode;
  std::optional<int64_t> completed, total;
  std::optional<std::string> progressedAt;
  std::optional<int64_t> skipped;
  std::optional<UnitPace> history;
  std::string scope;
  std::optional<int64_t> toDo;
  std::string current;

  static const jsonx::RecordDesc& JsonFields() {
    using jsonx::Field;
    using jsonx::kOmitEmpty;
    // Built once, on the first call, and deliberately not freed, so the reference stays valid even
    // while other static objects are destroyed at exit.
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &Wire::id),
        Field("type", &Wire::type),
        Field("status", &Wire::status),
        Field("projectPath", &Wire::projectPath),
        Field("params", &Wire::params),
        Field("result", &Wire::result, kOmitEmpty),
        Field("error", &Wire::error, kOmitEmpty),
        Field("createdAt", &Wire::createdAt),
        Field("startedAt", &Wire::startedAt, kOmitEmpty),
        Field("completedAt", &Wire::completedAt, kOmitEmpty),
        Field("exitCode", &Wire::exitCode, kOmitEmpty),
        Field("engineType", &Wire::engineType, kOmitEmpty),
        Field("feature", &Wire::feature, kOmitEmpty),
        Field("cause", &Wire::cause, kOmitEmpty),
        Field("notReady", &Wire::notReady, kOmitEmpty),
        Field("failureCode", &Wire::failureCode, kOmitEmpty),
        Field("completed", &Wire::completed, kOmitEmpty),
        Field("total", &Wire::total, kOmitEmpty),
        Field("progressedAt", &Wire::progressedAt, kOmitEmpty),
        Field("skipped", &Wire::skipped, kOmitEmpty),
        Field("history", &Wire::history, kOmitEmpty),
        Field("scope", &Wire::scope, kOmitEmpty),
        Field("toDo", &Wire::toDo, kOmitEmpty),
        Field("current", &Wire::current, kOmitEmpty),
    });
    return *d;
  }
};

}  // namespace

// Any status other than these three, an unknown one included, counts as not finished.
bool IsTerminal(const std::string& status) { return status == kCompleted || status == kFailed || status == kCanceled; }

const jsonx::RecordDesc& SceneAnalysisState::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("scene_id", &SceneAnalysisState::SceneID),
      jsonx::Field("index", &SceneAnalysisState::Index),
      jsonx::Field("state", &SceneAnalysisState::State),
      jsonx::Field("reasons", &SceneAnalysisState::Reasons),
      jsonx::Field("details", &SceneAnalysisState::Details),
  });
  return *d;
}

// The keys are in snake case, like those of the tool's refusal line, although the job around them
// uses camel case.
const jsonx::RecordDesc& NotReady::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("message", &NotReady::Message),
      jsonx::Field("scenes", &NotReady::Scenes),
      jsonx::Field("characters_missing", &NotReady::CharactersMissing),
      jsonx::Field("locations_missing", &NotReady::LocationsMissing),
  });
  return *d;
}

const jsonx::RecordDesc& UnitPace::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("msPerUnit", &UnitPace::MsPerUnit),
      jsonx::Field("runs", &UnitPace::Runs),
  });
  return *d;
}

base::Result<std::string> MarshalJob(const Job& j) {
  Wire w;
  w.id = j.ID;
  w.type = j.Type;
  w.status = j.Status;
  w.projectPath = j.ProjectPath;
  w.params = j.Params;
  w.result = j.Result;
  w.error = j.Error;
  // CreatedAt is not optional, so it is formatted without a check and its key is present in every
  // job.
  w.createdAt = base::FormatRFC3339Nano(j.CreatedAt);
  w.startedAt = timeText(j.StartedAt);
  w.completedAt = timeText(j.CompletedAt);
  w.exitCode = j.ExitCode;
  w.engineType = j.EngineType;
  w.feature = j.Feature;
  w.cause = j.Cause;
  w.notReady = j.NotReady;
  w.failureCode = j.FailureCode;
  w.completed = j.Completed;
  w.total = j.Total;
  w.progressedAt = timeText(j.ProgressedAt);
  w.skipped = j.Skipped;
  w.history = j.History;
  w.scope = j.Scope;
  w.toDo = j.ToDo;
  w.current = j.Current;
  return jsonx::Marshal(w);
}

// Narrower than the set of types the executor handles: "extract", for one, gets analysis failure
// fields there but is turned down here.
bool ValidJobType(const std::string& type) { return type == "analyze" || type == "ingest"; }

// Compares whole strings with case, so an empty scope or "Scene" is refused.
bool ValidScope(const std::string& scope) {
  return std::find(std::begin(kScopes), std::end(kScopes), scope) != std::end(kScopes);
}

// Sorts a copy, so the order of kScopes does not matter to callers: "all-characters" comes first
// and "scene" last.
std::vector<std::string> DispatchableScopes() {
  std::vector<std::string> out(std::begin(kScopes), std::end(kScopes));
  std::sort(out.begin(), out.end());
  return out;
}

// Valid JSON is returned with its text unchanged, so {"analyzed":8} stays as it is. Other output
// is encoded as a JSON string: not json becomes "not json", quotes included. Empty output gives an
// empty value, which the executor does not store as a result.
jsonx::RawValue OutputResult(const std::string& out) {
  if (out.empty()) return {};
  jsonx::RawValue raw;
  // The decoded value is not used; decoding serves purely as the test for valid JSON.
  if (!jsonx::Unmarshal(out, &raw)) return jsonx::RawValue{out};
  base::Result<std::string> text = jsonx::Marshal(out);
  return text.ok() ? jsonx::RawValue{*text} : jsonx::RawValue{};
}

}  // namespace zarnud::jobs
