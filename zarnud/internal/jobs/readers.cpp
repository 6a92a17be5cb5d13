/*
 * Recognises lines of a child's output by a raw substring test, a decode into a small record
 * private to this file, and checks on the decoded fields; a line that fails at any step gives
 * nullopt. The substring test only saves decoding work, so the decoded fields are always checked
 * again. AnalysisProgress alone keeps state between lines: a plan line must come before progress
 * lines count, and Failure sums up what Read gathered. The other parsers look at one line at a
 * time. ExtractionSummary derives its result object and failure text from the optional fields of
 * the closing line, keeping an absent value apart from zero.
 */
#include "zarnud/internal/jobs/readers.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::jobs {

namespace {

// The decimal text of an integer is already valid JSON, so it can serve as a raw value without
// encoding.
jsonx::RawValue num(int64_t n) { return jsonx::RawValue{std::to_string(n)}; }

// Encoding takes care of quotes and control characters in s; should it fail, the value is an empty
// JSON string, so the surrounding record stays valid JSON.
jsonx::RawValue str(const std::string& s) {
  base::Result<std::string> q = jsonx::Marshal(s);
  return jsonx::RawValue{q.ok() ? *q : "\"\""};
}

// Unmarshal yields a true value on error, hence the inverted look of the test. Text that is no
// JSON simply becomes nullopt, which lets callers treat it as a line of another kind.
template <class T>
std::optional<T> decode(const std::string& line) {
  T v;
  if (jsonx::Unmarshal(line, &v)) return std::nullopt;
  return v;
}

// False for an absent number as well as a negative one, so callers may dereference n once this has
// returned true.
bool nonNegative(const std::optional<int64_t>& n) { return n && *n >= 0; }

// Shape shared by plan and progress events. to_run is optional so that a plan without it can be
// told from a plan for 0 units.
struct AnalysisEvent {
  std::string type, entity_type, entity_id, status, reason, error, failure_class;
  std::optional<int64_t> to_run;
  static const jsonx::RecordDesc& JsonFields() {
    // The description is built once, on first use, and deliberately never freed, so the returned
    // reference stays valid until the process ends. The other records here do the same.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &AnalysisEvent::type),
        jsonx::Field("entity_type", &AnalysisEvent::entity_type),
        jsonx::Field("entity_id", &AnalysisEvent::entity_id),
        jsonx::Field("status", &AnalysisEvent::status),
        jsonx::Field("reason", &AnalysisEvent::reason),
        jsonx::Field("error", &AnalysisEvent::error),
        jsonx::Field("failure_class", &AnalysisEvent::failure_class),
        jsonx::Field("to_run", &AnalysisEvent::to_run),
    });
    return *d;
  }
};

// Union of the fields used by the call-usage and extraction log lines; each parser demands only
// those it needs. The numbers are optional because a missing count must not pass for 0.
struct LogLine {
  std::string level, msg, scene_id, outcome;
  std::optional<int64_t> total, to_extract, index;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("level", &LogLine::level),
        jsonx::Field("msg", &LogLine::msg),
        jsonx::Field("scene_id", &LogLine::scene_id),
        jsonx::Field("outcome", &LogLine::outcome),
        jsonx::Field("total", &LogLine::total),
        jsonx::Field("to_extract", &LogLine::to_extract),
        jsonx::Field("index", &LogLine::index),
    });
    return *d;
  }
};

// Decoded form of the closing extraction line. Everything but msg is optional, and the values go
// unchanged into ExtractionSummary, where absent means unknown.
struct SummaryLine {
  std::string msg;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("msg", &SummaryLine::msg),
        jsonx::Field("total", &SummaryLine::total),
        jsonx::Field("succeeded", &SummaryLine::succeeded),
        jsonx::Field("characters_minted", &SummaryLine::characters_minted),
        jsonx::Field("characters_rejected", &SummaryLine::characters_rejected),
        jsonx::Field("objects_proposed", &SummaryLine::objects_proposed),
        jsonx::Field("object_failures", &SummaryLine::object_failures),
        jsonx::Field("package_stage_recorded", &SummaryLine::package_stage_recorded),
        jsonx::Field("failed", &SummaryLine::failed),
    });
    return *d;
  }
  std::optional<int64_t> total, succeeded, characters_minted, characters_rejected, objects_proposed, object_failures;
  std::optional<bool> package_stage_recorded;
  std::optional<std::vector<ExtractionFailure>> failed;
};

// One scene inside a refusal. Its two flags are folded into a single state by AnalysisState, and
// absent lists become empty ones in ParseRefusal.
struct SceneStaleness {
  std::string scene_id;
  int64_t index = 0;
  bool analyzed = false, stale = false;
  std::optional<std::vector<std::string>> reasons, details;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("scene_id", &SceneStaleness::scene_id),
        jsonx::Field("index", &SceneStaleness::index),
        jsonx::Field("analyzed", &SceneStaleness::analyzed),
        jsonx::Field("stale", &SceneStaleness::stale),
        jsonx::Field("reasons", &SceneStaleness::reasons),
        jsonx::Field("details", &SceneStaleness::details),
    });
    return *d;
  }
};

// Serves both ParseRefusal and ParseImportRefusal, which tell their lines apart by code. An import
// refusal needs just type, code and message, so the remaining fields are optional.
struct RefusalLine {
  std::string type, code, message;
  std::optional<std::vector<SceneStaleness>> scenes;
  std::optional<int64_t> characters_missing, locations_missing;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &RefusalLine::type),
        jsonx::Field("code", &RefusalLine::code),
        jsonx::Field("message", &RefusalLine::message),
        jsonx::Field("scenes", &RefusalLine::scenes),
        jsonx::Field("characters_missing", &RefusalLine::characters_missing),
        jsonx::Field("locations_missing", &RefusalLine::locations_missing),
    });
    return *d;
  }
};

}  // namespace

// Used in both directions: for decoding the failed list of a summary line and for encoding it
// again in Payload, so a changed name here alters the job's result too.
const jsonx::RecordDesc& ExtractionFailure::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("scene_id", &ExtractionFailure::SceneID),
      jsonx::Field("class", &ExtractionFailure::Class),
      jsonx::Field("reason", &ExtractionFailure::Reason),
      jsonx::Field("budget_source", &ExtractionFailure::BudgetSource, jsonx::kOmitEmpty),
  });
  return *d;
}

// A plan sets the total and restarts done_; later events either report the unit in work or count a
// finished one. Lines that give nullopt leave all counts untouched.
std::optional<Progress> AnalysisProgress::Read(const std::string& line) {
  if (line.find("\"type\"") == std::string::npos) return std::nullopt;
  std::optional<AnalysisEvent> ev = decode<AnalysisEvent>(line);
  if (!ev) return std::nullopt;
  if (ev->type == "plan") {
    // A plan without a usable count is ignored before any state changes, so planned_ keeps its
    // earlier value.
    if (!nonNegative(ev->to_run)) return std::nullopt;
    planned_ = true;
    total_ = *ev->to_run;
    done_ = 0;
    entity_type_ = ev->entity_type;
    return Progress{{"completed", num(0)},
                    {"total", num(total_)},
                    {"current", str("")},
                    {"reason", str(base::Sprintf("analysing %d %ss", total_, entity_type_))},
                    {"toDo", num(total_)}};
  }
  // Without a plan total_ is not known, so earlier progress events are dropped rather than
  // reported against a total of 0.
  if (ev->type != "progress" || !planned_) return std::nullopt;
  const std::string& status = ev->status;
  // A unit that has just started is not yet done: with done_ 0 and total_ 10 the record keeps
  // completed at 0 while the text says 1 of 10.
  if (status == "analyzing") {
    return Progress{{"completed", num(done_)},
                    {"total", num(total_)},
                    {"current", str(ev->entity_id)},
                    {"reason", str(base::Sprintf("analysing %s %d of %d", ev->entity_type, done_ + 1, total_))}};
  }
  // Units skipped because they were analysed before do not advance the count. This has to stay
  // ahead of the increment below; a skip for any other reason does count.
  if (status == "skipped" && ev->reason == "already analyzed") return std::nullopt;
  // Unknown statuses must leave before done_ moves, or completed would run ahead of the finished
  // units.
  if (status != "completed" && status != "skipped" && status != "failed") return std::nullopt;
  done_++;
  std::string outcome = status == "completed" ? "analyzed" : status;
  Progress p{{"completed", num(done_)},
             {"total", num(total_)},
             {"current", str("")},
             {"reason", str(base::Sprintf("%s %s: %s", ev->entity_type, ev->entity_id, outcome))},
             {"outcome", str(outcome)}};
  if (status == "failed") {
    failed_++;
    // The class is that of the first failure, even if empty, whereas the error is the first one
    // with text. The two can therefore stem from different units: a failure with class auth and no
    // error, then one with class timeout and error "bad key", leaves auth and "bad key".
    if (failed_ == 1) first_class_ = ev->failure_class;
    if (first_error_.empty()) first_error_ = ev->error;
    // Replaces the general reason set above with one that carries the error; a failure without
    // text keeps the form "scene s3: failed".
    if (!ev->error.empty()) {
      p["error"] = str(ev->error);
      p["reason"] = str(base::Sprintf("%s %s failed: %s", ev->entity_type, ev->entity_id, ev->error));
    }
  }
  return p;
}

std::optional<std::pair<std::string, std::string>> AnalysisProgress::Failure() const {
  // Decided by the count and not by the stored texts, since a unit can fail without giving an
  // error or a class.
  if (failed_ == 0) return std::nullopt;
  std::string text = base::Sprintf("%d of %d %ss were not analysed", failed_, total_, entity_type_);
  if (!first_error_.empty()) text += ". First: " + first_error_;
  return std::make_pair(text, first_class_);
}

std::optional<std::pair<std::string, std::string>> ParseCallUsage(const std::string& line) {
  if (line.find(" call end (") == std::string::npos) return std::nullopt;
  std::optional<LogLine> l = decode<LogLine>(line);
  // The raw search may hit text in any field, so the message itself is checked again. rfind with
  // position 0 tests for a prefix, which admits "<- " and turns away "-> ".
  if (!l || l->msg.rfind("<- ", 0) != 0 || l->msg.find(" call end (") == std::string::npos) return std::nullopt;
  return std::make_pair(l->level, l->msg);
}

std::optional<Progress> ParseExtractionPlan(const std::string& line) {
  static const std::string kMarker = "entity extraction plan";
  if (line.find(kMarker) == std::string::npos) return std::nullopt;
  std::optional<LogLine> l = decode<LogLine>(line);
  // Requiring 0 <= to_extract <= total also proves total non-negative. A plan of 4 out of 3 is
  // refused.
  if (!l || l->msg != kMarker || !l->total || !l->to_extract || *l->to_extract < 0 || *l->to_extract > *l->total) {
    return std::nullopt;
  }
  return Progress{
      {"completed", num(0)},
      {"total", num(*l->total)},
      {"toDo", num(*l->to_extract)},
      {"reason", str(base::Sprintf("extracting entities from %d of %d scenes", *l->to_extract, *l->total))}};
}

std::optional<Progress> ParseExtractionProgress(const std::string& line) {
  static const std::string kMarker = "entity extraction progress";
  if (line.find(kMarker) == std::string::npos) return std::nullopt;
  std::optional<LogLine> l = decode<LogLine>(line);
  // index is reported directly as the completed count, so nothing is tallied here and a repeated
  // line gives the same record again.
  if (!l || l->msg != kMarker || !nonNegative(l->index) || !nonNegative(l->total)) return std::nullopt;
  std::string reason = l->scene_id.empty()
                           ? base::Sprintf("extracted entities from scene %d of %d", *l->index, *l->total)
                           : base::Sprintf("extracted entities from %s (%d of %d)", l->scene_id, *l->index, *l->total);
  Progress p{{"completed", num(*l->index)}, {"total", num(*l->total)}, {"reason", str(reason)}};
  // An unfamiliar outcome drops only this member; the progress itself is still reported.
  if (l->outcome == "extracted" || l->outcome == "skipped" || l->outcome == "failed") p["outcome"] = str(l->outcome);
  return p;
}

std::optional<Progress> ParseExtractionStart(const std::string& line) {
  static const std::string kMarker = "entity extraction scene started";
  if (line.find(kMarker) == std::string::npos) return std::nullopt;
  std::optional<LogLine> l = decode<LogLine>(line);
  // Only the first scene announces the start. A record for a later scene would set completed back
  // to 0 in the middle of the run.
  if (!l || l->msg != kMarker || !l->index || *l->index != 1 || !nonNegative(l->total)) return std::nullopt;
  return Progress{{"completed", num(0)},
                  {"total", num(*l->total)},
                  {"reason", str(base::Sprintf("extracting entities from %d scenes", *l->total))}};
}

std::optional<ExtractionSummary> ParseExtractionSummary(const std::string& line) {
  static const std::string kMarker = "entity extraction complete";
  if (line.find(kMarker) == std::string::npos) return std::nullopt;
  std::optional<SummaryLine> l = decode<SummaryLine>(line);
  if (!l || l->msg != kMarker) return std::nullopt;
  // An absent count is accepted and stays unknown, but a single negative one rejects the whole
  // line.
  for (const auto* n : {&l->total, &l->succeeded, &l->characters_minted, &l->characters_rejected, &l->objects_proposed,
                        &l->object_failures}) {
    if (*n && **n < 0) return std::nullopt;
  }
  ExtractionSummary s;
  s.Total = l->total;
  s.Succeeded = l->succeeded;
  s.CharactersMinted = l->characters_minted;
  s.CharactersRejected = l->characters_rejected;
  s.ObjectsProposed = l->objects_proposed;
  s.ObjectFailures = l->object_failures;
  s.PackageStageRecorded = l->package_stage_recorded;
  s.Failed = l->failed;
  return s;
}

// Three answers: one positive count is enough for true, false needs both counts present and not
// positive, and anything else is unknown. With 0 characters minted and no objects_proposed the
// result is nullopt.
std::optional<bool> ExtractionSummary::PackageChanged() const {
  if ((CharactersMinted && *CharactersMinted > 0) || (ObjectsProposed && *ObjectsProposed > 0)) return true;
  if (CharactersMinted && ObjectsProposed) return false;
  return std::nullopt;
}

std::optional<std::string> ExtractionSummary::FailureReason() const {
  // An absent list and an empty list both mean there is no failure to report.
  if (!Failed || Failed->empty()) return std::nullopt;
  int64_t n = static_cast<int64_t>(Failed->size());
  std::string text = Total ? base::Sprintf("%d of %d scenes failed", n, *Total) : base::Sprintf("%d scenes failed", n);
  text += ": ";
  for (size_t i = 0; i < Failed->size(); i++) {
    if (i > 0) text += "; ";
    text += (*Failed)[i].SceneID + ": " + (*Failed)[i].Reason;
  }
  return text;
}

// Unknown values are left out rather than written as 0 or null. The map orders the keys by bytes,
// so equal summaries give the same text whatever the order of insertion.
std::string ExtractionSummary::Payload() const {
  std::map<std::string, jsonx::RawValue> out;
  // The condition tests whether the answer is known, not whether it is true; a known false is
  // written as false.
  if (std::optional<bool> changed = PackageChanged())
    out["package_changed"] = jsonx::RawValue{*changed ? "true" : "false"};
  if (Failed) {
    // Should the list fail to encode, only this member is missing and the counts are still
    // delivered.
    base::Result<std::string> f = jsonx::Marshal(*Failed);
    if (f.ok()) out["failed"] = jsonx::RawValue{*f};
  }
  const std::pair<const char*, const std::optional<int64_t>*> counts[] = {{"total", &Total},
                                                                          {"succeeded", &Succeeded},
                                                                          {"characters_minted", &CharactersMinted},
                                                                          {"characters_rejected", &CharactersRejected},
                                                                          {"objects_proposed", &ObjectsProposed},
                                                                          {"object_failures", &ObjectFailures}};
  for (const auto& [key, value] : counts) {
    if (*value) out[key] = num(**value);
  }
  if (PackageStageRecorded) out["package_stage_recorded"] = jsonx::RawValue{*PackageStageRecorded ? "true" : "false"};
  base::Result<std::string> text = jsonx::Marshal(out);
  return text.ok() ? *text : "{}";
}

// stale takes precedence, so a scene that is both analysed and stale is reported as "stale".
std::string AnalysisState(bool analyzed, bool stale) {
  if (stale) return "stale";
  return analyzed ? "current" : "none";
}

std::optional<NotReady> ParseRefusal(const std::string& line) {
  if (line.find("\"refusal\"") == std::string::npos) return std::nullopt;
  std::optional<RefusalLine> l = decode<RefusalLine>(line);
  // The scenes list must be present but may be empty, and both missing counts are required. Once
  // these tests pass, the dereferences below are valid.
  if (!l || l->type != "refusal" || l->code != "not_ready" || l->message.empty() || !l->scenes ||
      !nonNegative(l->characters_missing) || !nonNegative(l->locations_missing)) {
    return std::nullopt;
  }
  NotReady nr;
  nr.Message = l->message;
  nr.CharactersMissing = *l->characters_missing;
  nr.LocationsMissing = *l->locations_missing;
  for (const SceneStaleness& s : *l->scenes) {
    // Lists absent from the line become empty vectors, which keeps the promise of
    // SceneAnalysisState that they are never null.
    nr.Scenes.push_back(SceneAnalysisState{s.scene_id, s.index, AnalysisState(s.analyzed, s.stale),
                                           s.reasons.value_or(std::vector<std::string>{}),
                                           s.details.value_or(std::vector<std::string>{})});
  }
  return nr;
}

bool ImportRefusal::Unavailable() const {
  return Code == "CONVERSION_FAILED" || Code == "SERVICE_UNREACHABLE" || Code == "SERVICE_BUSY";
}

// Accepts just the codes listed, compared exactly. "not_ready" is not among them, so a given
// refusal line is taken by at most one of the two refusal parsers.
std::optional<ImportRefusal> ParseImportRefusal(const std::string& line) {
  static const char* const kCodes[] = {"NOT_A_PDF",         "TOO_LARGE",           "TOO_MANY_PAGES",
                                       "ENCRYPTED",         "UNREADABLE_PDF",      "NO_TEXT",
                                       "CONVERSION_FAILED", "SERVICE_UNREACHABLE", "SERVICE_BUSY"};
  if (line.find("\"refusal\"") == std::string::npos) return std::nullopt;
  std::optional<RefusalLine> l = decode<RefusalLine>(line);
  if (!l || l->type != "refusal" || l->message.empty()) return std::nullopt;
  for (const char* c : kCodes) {
    if (l->code == c) return ImportRefusal{l->code, l->message};
  }
  return std::nullopt;
}

// Anything not named here, the empty class included, falls through to "unexpected".
std::string CauseFor(const std::string& c) {
  if (c == "auth") return "failing";
  if (c == "timeout" || c == "rate_limited" || c == "provider_unavailable") return "unavailable";
  return "unexpected";
}

// Extraction names its classes differently from analysis: "provider_auth" here matches "auth" in
// CauseFor. A class passed to the wrong one of the two mostly ends as "unexpected"; "timeout" is
// known to both.
std::string CauseForExtraction(const std::string& c) {
  if (c == "provider_auth") return "failing";
  if (c == "timeout" || c == "provider_error") return "unavailable";
  return "unexpected";
}

}  // namespace zarnud::jobs
