// Job is one piece of long background work of the daemon (an analysis, an
// extraction, an ingest, an import, ...), as the job endpoints show it.
// Plain data: copy freely; a record held by the Registry changes only
// through Registry::Update.
#ifndef ZARNUD_INTERNAL_JOBS_JOB_H_
#define ZARNUD_INTERNAL_JOBS_JOB_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/raw.h"

namespace zarnud::jobs {

// The statuses of a job.
inline constexpr char kQueued[] = "queued";
inline constexpr char kRunning[] = "running";
inline constexpr char kCompleted[] = "completed";
inline constexpr char kFailed[] = "failed";
inline constexpr char kCanceled[] = "canceled";

// Whether status is completed, failed or canceled.
bool IsTerminal(const std::string& status);

struct SceneAnalysisState {
  std::string SceneID;               // "scene_id"
  int64_t Index = 0;                 // "index"
  std::string State;                 // "state": "stale", "current" or "none"
  std::vector<std::string> Reasons;  // "reasons", never null
  std::vector<std::string> Details;  // "details", never null
  static const jsonx::RecordDesc& JsonFields();
};

// Why an analysis could not start.
struct NotReady {
  std::string Message;                     // "message"
  std::vector<SceneAnalysisState> Scenes;  // "scenes", never null
  int64_t CharactersMissing = 0;           // "characters_missing"
  int64_t LocationsMissing = 0;            // "locations_missing"
  static const jsonx::RecordDesc& JsonFields();
};

// The pace of earlier runs of the same work.
struct UnitPace {
  int64_t MsPerUnit = 0;  // "msPerUnit"
  int64_t Runs = 0;       // "runs"
  static const jsonx::RecordDesc& JsonFields();
};

struct Job {
  std::string ID;
  std::string Type;    // "analyze", "extract", "ingest", "import", ...
  std::string Status;  // kQueued ... kCanceled
  std::string ProjectPath;
  jsonx::RawValue Params;  // an object; empty is null
  jsonx::RawValue Result;  // left out when empty
  std::string Error;
  base::Time CreatedAt;
  std::optional<base::Time> StartedAt;
  std::optional<base::Time> CompletedAt;
  std::optional<int64_t> ExitCode;
  std::string EngineType;  // "direct"
  std::string Feature;
  std::string Cause;
  std::optional<jobs::NotReady> NotReady;
  std::string FailureCode;
  std::optional<int64_t> Completed;
  std::optional<int64_t> Total;
  std::optional<base::Time> ProgressedAt;
  std::optional<int64_t> Skipped;
  std::optional<UnitPace> History;
  std::string Scope;
  std::optional<int64_t> ToDo;
  std::string Current;
};

// The job's JSON form, members in field order, optional ones left out when
// absent, times in RFC 3339 with fractional seconds.
base::Result<std::string> MarshalJob(const Job& job);

// A tool's standard output as a job's result: none when empty, the JSON
// verbatim, or text that is no JSON as a JSON string.
jsonx::RawValue OutputResult(const std::string& out);

// Whether the generic job endpoint accepts the type ("analyze", "ingest").
bool ValidJobType(const std::string& type);
// Whether scope is one of the seven analysis scopes.
bool ValidScope(const std::string& scope);
// The seven scopes in ascending byte order.
std::vector<std::string> DispatchableScopes();

}  // namespace zarnud::jobs

#endif  // ZARNUD_INTERNAL_JOBS_JOB_H_
