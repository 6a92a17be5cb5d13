/*
 * Shortens scene references inside a JSON answer by two functions that call each other: one walks
 * objects and lists, the other decides by key whether a member is cut or walked further. The edits
 * are made in place before encoding.
 */
#include "zarnu-tools/code/src/bot/analyzers/scenerefs.h"

#include <re2/re2.h>

#include "zarnu-tools/code/src/bot/analyzers/tables.h"

namespace tools::bot::analyzers {
namespace {

using Kind = tolq::JsonValue::Kind;

void cut(tolq::JsonValue* text) {
  if (text->kind != Kind::kString) return;
  std::string label;
  // Text without a match stays whole, and a bare "S3" yields itself, so repeating the cut changes
  // nothing.
  if (RE2::PartialMatch(text->string, SceneReferencePattern(), &label)) text->string = label;
}

}  // namespace

void labelledRef(const std::string& key, tolq::JsonValue* value) {
  if (key == "scenes" && value->kind == Kind::kArray) {
    for (tolq::JsonValue& e : value->array) cut(&e);
    return;
  }
  if (key == "scene" && value->kind == Kind::kString) {
    cut(value);
    return;
  }
  walkSceneRefs(value);
}

void walkSceneRefs(tolq::JsonValue* value) {
  if (value->kind == Kind::kObject) {
    // The reference binding makes the cut reach the stored member, not a copy.
    for (auto& [key, member] : value->object) labelledRef(key, &member);
  } else if (value->kind == Kind::kArray) {
    for (tolq::JsonValue& e : value->array) walkSceneRefs(&e);
  }
}

base::Error labelSceneRefs(tolq::JsonValue* value, std::string* json) {
  walkSceneRefs(value);
  return value->MarshalJSON(json);
}

}  // namespace tools::bot::analyzers
