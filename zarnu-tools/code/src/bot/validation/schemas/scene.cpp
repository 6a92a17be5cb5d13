/*
 * Checks a scene answer in separate passes that report findings as a list. ValidateSceneAnalysis
 * parses raw bytes and looks for required members, while the other two take an already decoded
 * object and judge its content. Those two pass over members of an unexpected kind, so they can run
 * on an incomplete answer.
 */
#include "zarnu-tools/code/src/bot/validation/schemas/scene.h"

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot::validation::schemas {
namespace {

using Kind = tolq::JsonValue::Kind;

// The result points into o, so it is usable only while o lives unchanged.
const tolq::JsonValue* member(const tolq::JsonObject& o, const std::string& key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// An explicit null counts as missing, but an empty string or list counts as present.
bool absent(const tolq::JsonObject& o, const std::string& key) {
  const tolq::JsonValue* v = member(o, key);
  return v == nullptr || v->kind == Kind::kNull;
}

}  // namespace

std::vector<ValidationError> ValidateSceneAnalysis(std::string_view answer) {
  tolq::JsonValue any;
  // Parsing into a free value first separates malformed bytes from valid JSON of the wrong shape,
  // such as "[]", which fails only at the second decode.
  if (any.UnmarshalJSON(answer, jsonx::Strict())) return {{"root", "invalid JSON format"}};
  tolq::JsonObject root;
  if (base::Error err = jsonx::Unmarshal(answer, &root)) {
    return {{"root", base::Sprintf("JSON parsing error: %v", err)}};
  }
  std::vector<ValidationError> issues;
  for (const char* key :
       {"title", "summary", "narrative", "pacing", "speaking_characters", "character_interactions", "arc_moments"}) {
    if (absent(root, key)) issues.push_back({key, "missing required field"});
  }
  // A null narrative is found here too, so it yields both the missing finding and the wrong type
  // one; a narrative left out yields only the first.
  if (const tolq::JsonValue* narrative = member(root, "narrative")) {
    if (narrative->kind == Kind::kObject) {
      for (const char* key : {"themes", "plot_beats", "emotional_tone", "story_role"}) {
        if (absent(narrative->object, key))
          issues.push_back({base::Sprintf("%s.%s", "narrative", key), "missing required field"});
      }
    } else {
      issues.push_back({"narrative", "expected object, got wrong type"});
    }
  }
  return issues;
}

std::vector<ValidationError> CheckInteractionPlausibility(const tolq::JsonObject& answer) {
  const tolq::JsonValue* speakers = member(answer, "speaking_characters");
  const tolq::JsonValue* interactions = member(answer, "character_interactions");
  if (speakers == nullptr || interactions == nullptr || speakers->kind != Kind::kArray ||
      interactions->kind != Kind::kArray) {
    return {};
  }
  // Counts entries whatever they hold, so two empty objects are two speakers.
  if (speakers->array.size() > 1 && interactions->array.empty()) {
    return {{"character_interactions",
             base::Sprintf("empty, but %d characters speak in this scene \u2014 report what passes between them, "
                           "including physical action, or explain nothing does",
                           speakers->array.size())}};
  }
  return {};
}

std::vector<ValidationError> CheckEmptyNames(const tolq::JsonObject& answer) {
  std::vector<ValidationError> issues;
  for (const auto& [list, name] : {std::pair<std::string, std::string>{"speaking_characters", "name"},
                                   std::pair<std::string, std::string>{"arc_moments", "character"}}) {
    const tolq::JsonValue* entries = member(answer, list);
    if (entries == nullptr || entries->kind != Kind::kArray) continue;
    for (size_t i = 0; i < entries->array.size(); ++i) {
      const tolq::JsonValue& entry = entries->array[i];
      if (entry.kind != Kind::kObject) continue;
      const tolq::JsonValue* value = member(entry.object, name);
      // A value that is not a string, such as the number 3, is treated like a blank name.
      if (value == nullptr || value->kind != Kind::kString || base::TrimWhiteSpace(value->string).empty()) {
        // Entries are numbered from one, and skipped ones still count.
        issues.push_back({list, base::Sprintf("entry %d has an empty %s, so it identifies nothing", i + 1, name)});
      }
    }
  }
  return issues;
}

}  // namespace tools::bot::validation::schemas
