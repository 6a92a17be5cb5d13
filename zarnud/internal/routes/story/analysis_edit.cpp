/*
 * Provides two endpoints on stored analyses: one patches values inside an analysis document, the
 * other reports which analyses are stale. An edit is validated, then the document is locked,
 * loaded, parsed, patched in memory by setNestedValue and written back whole. The staleness
 * handler runs the tool's query, decodes its output into the tools records, has stageReadiness
 * check the verdict of each stage, and converts the result into the answer's own types. Output
 * that does not decode gives an error, never a partial answer.
 */
#include "zarnud/internal/routes/story/analysis_edit.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/readers.h"
#include "zarnud/internal/routes/story/analysis_lock.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/analyses.h"

namespace zarnud::api {

using jsonx::Field;
using tolq::JsonValue;
using Kind = JsonValue::Kind;

namespace {

struct analysisEditRequest {
  std::string projectPath;
  std::string entityType;
  std::string entityId;
  // Keyed by path. The map is sorted, so patches apply in the order of their path text, not as
  // sent: with "a.b" set to 1 and "a" set to {}, "a" is written first and the result is
  // {"a":{"b":1}}.
  std::map<std::string, JsonValue> patches;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &analysisEditRequest::projectPath),
        Field("entityType", &analysisEditRequest::entityType),
        Field("entityId", &analysisEditRequest::entityId),
        Field("patches", &analysisEditRequest::patches),
    });
    return *d;
  }
};

struct editAnswer {
  bool ok = true;
  // Filled with the number of patches in the request, which includes paths that setNestedValue
  // could not follow.
  int64_t patched = 0;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("ok", &editAnswer::ok),
        Field("patched", &editAnswer::patched),
    });
    return *d;
  }
};

// What the tool says of one analysis.
struct toolsState {
  bool analyzed = false;
  bool stale = false;
  std::vector<std::string> reasons;
  std::vector<std::string> details;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("analyzed", &toolsState::analyzed),
        Field("stale", &toolsState::stale),
        Field("reasons", &toolsState::reasons),
        Field("details", &toolsState::details),
    });
    return *d;
  }
};

// The tool's staleness of one scene.
struct toolsSceneStaleness {
  std::string scene_id;
  int64_t index = 0;
  toolsState state;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("scene_id", &toolsSceneStaleness::scene_id),
        Field("index", &toolsSceneStaleness::index),
        jsonx::Embed(&toolsSceneStaleness::state),
    });
    return *d;
  }
};

// Serves characters and locations alike. The embedded state puts its members directly in the row,
// beside the id and name.
struct toolsEntityStaleness {
  std::string entity_id;
  std::string name;
  toolsState state;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("entity_id", &toolsEntityStaleness::entity_id),
        Field("name", &toolsEntityStaleness::name),
        jsonx::Embed(&toolsEntityStaleness::state),
    });
    return *d;
  }
};

// The optional members let stageReadiness tell an absent member from an empty list or a zero
// count, both of which are valid.
struct toolsNotReady {
  std::string code;
  std::string message;
  std::optional<std::vector<toolsSceneStaleness>> scenes;
  std::optional<int64_t> characters_missing;
  std::optional<int64_t> locations_missing;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("code", &toolsNotReady::code),
        Field("message", &toolsNotReady::message),
        Field("scenes", &toolsNotReady::scenes),
        Field("characters_missing", &toolsNotReady::characters_missing),
        Field("locations_missing", &toolsNotReady::locations_missing),
    });
    return *d;
  }
};

struct toolsStaleness {
  std::vector<toolsSceneStaleness> scenes;
  std::vector<toolsEntityStaleness> characters;
  std::vector<toolsEntityStaleness> locations;
  // The stages stay undecoded here, so that stageReadiness can tell a missing stage from one that
  // is null and name the stage in its error.
  std::optional<std::map<std::string, jsonx::RawValue>> readiness;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("scenes", &toolsStaleness::scenes),
        Field("characters", &toolsStaleness::characters),
        Field("locations", &toolsStaleness::locations),
        Field("readiness", &toolsStaleness::readiness),
    });
    return *d;
  }
};

// Differs from the tool's row in that the analyzed and stale flags are folded into one state text
// by jobs::AnalysisState.
struct entityAnalysisState {
  std::string entity_id;
  std::string name;
  std::string state;
  std::vector<std::string> reasons;
  std::vector<std::string> details;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("entity_id", &entityAnalysisState::entity_id),
        Field("name", &entityAnalysisState::name),
        Field("state", &entityAnalysisState::state),
        Field("reasons", &entityAnalysisState::reasons),
        Field("details", &entityAnalysisState::details),
    });
    return *d;
  }
};

struct stalenessAnswer {
  std::vector<jobs::SceneAnalysisState> scenes;
  std::vector<entityAnalysisState> characters;
  std::vector<entityAnalysisState> locations;
  // Stage to verdict, null for a ready stage.
  std::map<std::string, std::optional<jobs::NotReady>> readiness;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("scenes", &stalenessAnswer::scenes),
        Field("characters", &stalenessAnswer::characters),
        Field("locations", &stalenessAnswer::locations),
        Field("readiness", &stalenessAnswer::readiness),
    });
    return *d;
  }
};

// Used for the main scene list and for the scenes inside a not-ready verdict, so that both appear
// in the same form.
jobs::SceneAnalysisState sceneState(const toolsSceneStaleness& s) {
  return jobs::SceneAnalysisState{s.scene_id, s.index, jobs::AnalysisState(s.state.analyzed, s.state.stale),
                                  s.state.reasons, s.state.details};
}

entityAnalysisState entityState(const toolsEntityStaleness& e) {
  return entityAnalysisState{e.entity_id, e.name, jobs::AnalysisState(e.state.analyzed, e.state.stale), e.state.reasons,
                             e.state.details};
}

// The index of "name[i]" ("]" optional), or none when it is no integer.
std::optional<int64_t> parseIndex(const std::string& text) {
  // For "scenes[2]" the caller passes "2]", which gives 2; "2x" gives none. A minus sign is
  // accepted, so the caller has to check the range.
  std::string_view digits = text;
  if (digits.ends_with("]")) digits.remove_suffix(1);
  // std::from_chars takes no leading plus, so it is removed first.
  if (digits.starts_with("+")) digits.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The end check refuses trailing text, and the error code covers text without digits and numbers
  // too large for 64 bits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

// Walks a dotted path from the document's root and sets the value at its end. Missing named
// members are created along the way, but lists are never created or extended. A path that cannot
// be followed returns without an error, so callers cannot tell that it was dropped. For
// "scenes[1].title", the second element of the existing list "scenes" gets its "title" set.
void setNestedValue(tolq::JsonValue& doc, const std::string& path, const tolq::JsonValue& value) {
  std::vector<std::string> segments;
  // At least one segment always results: a path without dots is a single segment, and "a..b" gives
  // "a", "" and "b".
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  JsonValue* cur = &doc;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (cur->kind != Kind::kObject) return;
    const std::string& seg = segments[i];
    const bool last = i + 1 == segments.size();
    size_t bracket = seg.find('[');
    if (bracket == std::string::npos) {
      // The lookup inserts the member when it is absent, which is how a patch can add new names.
      JsonValue& next = cur->object[seg];
      if (last) {
        next = value;
        return;
      }
      // A value in the middle of the path that is no object is replaced by an empty one: "a.b" set
      // to 1 on {"a":5} gives {"a":{"b":1}}.
      if (next.kind != Kind::kObject) next = JsonValue::Object({});
      cur = &next;
      continue;
    }
    // Looked up with find so that a missing list is not inserted as a side effect.
    auto list = cur->object.find(seg.substr(0, bracket));
    std::optional<int64_t> index = parseIndex(seg.substr(bracket + 1));
    // The order matters: the list is known to exist before its kind is read, and the index to be
    // present before it is compared. A list of three elements accepts 0 to 2.
    if (list == cur->object.end() || list->second.kind != Kind::kArray || !index || *index < 0 ||
        *index >= static_cast<int64_t>(list->second.array.size())) {
      return;
    }
    JsonValue& element = list->second.array[static_cast<size_t>(*index)];
    if (last) {
      element = value;
      return;
    }
    // Unlike a named member, a list element that is no object is left as it is, and the patch ends
    // here.
    if (element.kind != Kind::kObject) return;
    cur = &element;
  }
}

// Requires all three stages to be present and returns an error at the first that is missing or
// malformed. A stage given as null is ready, and its verdict in the result stays empty.
base::Result<StageVerdicts> stageReadiness(const std::optional<std::map<std::string, jsonx::RawValue>>& readiness) {
  if (!readiness) return base::Error::New("readiness is missing");
  StageVerdicts out;
  // Each name is paired with a pointer to its place in out, so one loop fills all three; a new
  // stage needs a row here and a member in StageVerdicts.
  const std::pair<const char*, std::optional<jobs::NotReady>*> stages[] = {
      {"characters", &out.characters}, {"locations", &out.locations}, {"coverage", &out.coverage}};
  for (const auto& [stage, slot] : stages) {
    auto it = readiness->find(stage);
    if (it == readiness->end() || it->second.empty()) return base::Errorf("readiness.%s is missing", stage);
    if (it->second.text == "null") continue;
    toolsNotReady v;
    if (base::Error err = jsonx::Unmarshal(it->second.text, &v)) return base::Errorf("readiness.%s: %w", stage, err);
    // The optional members are tested for presence before the counts are dereferenced. An empty
    // scene list and counts of zero pass; an empty message or a negative count does not.
    if (v.code != "not_ready" || v.message.empty() || !v.scenes || !v.characters_missing || !v.locations_missing ||
        *v.characters_missing < 0 || *v.locations_missing < 0) {
      return base::Errorf("readiness.%s is not a whole not_ready verdict", stage);
    }
    jobs::NotReady verdict;
    verdict.Message = v.message;
    for (const toolsSceneStaleness& s : *v.scenes) verdict.Scenes.push_back(sceneState(s));
    verdict.CharactersMissing = *v.characters_missing;
    verdict.LocationsMissing = *v.locations_missing;
    *slot = std::move(verdict);
  }
  return out;
}

Endpoint AnalysisEditHandler() {
  return Methods({"POST"}, "use POST", [](server::ResponseWriter& w, server::Request& r) {
    analysisEditRequest req;
    BodyOptions options;
    options.case_blind = true;
    options.first_value = true;
    if (!DecodeRequest(w, r, &req, options)) return;
    // The order of the checks decides which refusal a client sees: missing names come first, then
    // the package, then empty patches, then the entity type.
    if (req.projectPath.empty() || req.entityType.empty() || req.entityId.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "projectPath, entityType, and entityId are required");
      return;
    }
    if (!RequirePackage(w, r, req.projectPath)) return;
    if (req.patches.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "patches must not be empty");
      return;
    }
    if (req.entityType != "character" && req.entityType != "scene" && req.entityType != "location") {
      server::WriteError(w, 400, "INVALID_REQUEST", "entityType must be character, scene, or location");
      return;
    }
    // Held until the handler returns, so it spans the load, the patching and the write. Taken any
    // later, a second edit of the same analysis could load the old text and overwrite this one.
    AnalysisDocumentLock hold(req.projectPath, req.entityType, req.entityId);
    base::Result<std::string> doc = tolqdata::Analysis(r.ctx, req.projectPath, req.entityType, req.entityId);
    if (!doc.ok()) {
      server::WriteError(w, 404, "NOT_FOUND", "analysis file not found");
      return;
    }
    JsonValue tree;
    // The root must be an object, because setNestedValue would otherwise skip every patch and the
    // document would be written back unchanged.
    if (tree.UnmarshalJSON(*doc, jsonx::Strict()) || tree.kind != Kind::kObject) {
      server::WriteError(w, 500, "PARSE_FAILED", "failed to parse analysis file");
      return;
    }
    // Patches touch only the tree in memory. The stored document is replaced once, after encoding
    // has succeeded, so an encoding failure leaves it as it was.
    for (const auto& [path, value] : req.patches) setNestedValue(tree, path, value);
    std::string encoded;
    if (base::Error err = tree.MarshalJSON(&encoded)) {
      server::WriteError(w, 500, "MARSHAL_FAILED", err.message());
      return;
    }
    if (base::Error err = tolqdata::ReplaceAnalysis(r.ctx, req.projectPath, req.entityType, req.entityId, encoded)) {
      server::WriteError(w, 500, "WRITE_FAILED", err.message());
      return;
    }
    server::WriteEncoded(w, 200, jsonx::Marshal(editAnswer{true, static_cast<int64_t>(req.patches.size())}));
  });
}

// The runner is borrowed and captured as a bare pointer, so it must outlive the endpoint.
Endpoint AnalysisStalenessHandler(query::Runner* runner) {
  return Methods({"GET"}, "use GET", [runner](server::ResponseWriter& w, server::Request& r) {
    std::string root = requireProjectPath(w, r);
    // An empty path means that requireProjectPath has already refused the request.
    if (root.empty()) return;
    base::Result<std::string> out = runner->SceneStaleness(r.ctx, root);
    if (!out.ok()) {
      server::WriteError(w, 500, "QUERY_FAILED", out.error().message());
      return;
    }
    toolsStaleness tool;
    base::Error err = jsonx::Unmarshal(*out, &tool);
    // A decoding error and a bad verdict end up in the same result, so one branch answers both;
    // stageReadiness runs only when decoding succeeded.
    base::Result<StageVerdicts> verdicts = err ? base::Result<StageVerdicts>(err) : stageReadiness(tool.readiness);
    if (!verdicts.ok()) {
      server::WriteError(w, 500, "QUERY_FAILED", "decode zarnu-tools staleness: " + verdicts.error().message());
      return;
    }
    stalenessAnswer answer;
    for (const toolsSceneStaleness& s : tool.scenes) answer.scenes.push_back(sceneState(s));
    for (const toolsEntityStaleness& e : tool.characters) answer.characters.push_back(entityState(e));
    for (const toolsEntityStaleness& e : tool.locations) answer.locations.push_back(entityState(e));
    // All three stages are always listed, and an empty verdict is written as null for a ready one.
    answer.readiness = {
        {"characters", verdicts->characters}, {"locations", verdicts->locations}, {"coverage", verdicts->coverage}};
    server::WriteEncoded(w, 200, jsonx::Marshal(answer));
  });
}

}  // namespace zarnud::api
