#include "zarnu-tools/code/src/bot/stage1/storydata.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/jsonx/codec.h"
#include "tolqprotocol/jsonx/reader.h"
#include "zarnu-tools/code/src/bot/stage1/failure.h"

namespace tools::bot::stage1 {

const jsonx::RecordDesc& LLMSceneEntity::JsonFields() {
  static const jsonx::RecordDesc d({jsonx::Field("name", &LLMSceneEntity::name),
                                    jsonx::Field("entity_kind", &LLMSceneEntity::entity_kind),
                                    jsonx::Field("presence", &LLMSceneEntity::presence)});
  return d;
}

const jsonx::RecordDesc& StageOneObject::JsonFields() {
  static const jsonx::RecordDesc d({jsonx::Field("name", &StageOneObject::name),
                                    jsonx::Field("evidence_span_ids", &StageOneObject::evidence_span_ids)});
  return d;
}

const jsonx::RecordDesc& LLMSceneLocation::JsonFields() {
  static const jsonx::RecordDesc d({jsonx::Field("name", &LLMSceneLocation::name)});
  return d;
}

const jsonx::RecordDesc& StageOneRelation::JsonFields() {
  static const jsonx::RecordDesc d({jsonx::Field("from", &StageOneRelation::from),
                                    jsonx::Field("to", &StageOneRelation::to),
                                    jsonx::Field("relation", &StageOneRelation::relation),
                                    jsonx::Field("evidence_span_ids", &StageOneRelation::evidence_span_ids)});
  return d;
}

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The members of a JSON object text with their raw values, or none when it
// is no object.
std::optional<Members> objectMembers(std::string_view raw) {
  jsonx::Reader r(raw, jsonx::Strict());
  if (r.Peek() != jsonx::Token::kObject || !r.BeginObject()) return std::nullopt;
  Members out;
  std::string name;
  while (r.NextMember(&name)) {
    std::string_view value;
    if (!r.ReadRaw(&value)) return std::nullopt;
    out.emplace_back(name, std::string(value));
  }
  if (r.failed() || !r.ExpectEnd()) return std::nullopt;
  return out;
}

// The reader's word for a value found where another was expected.
std::string readerWord(std::string_view raw) {
  std::string t = jsonType(raw);
  return t == "boolean" ? "bool" : t;
}

std::vector<std::string> names(const Members& m) {
  std::vector<std::string> out;
  for (const auto& [n, v] : m) out.push_back(n);
  return out;
}

bool has(const Members& m, std::string_view name) {
  for (const auto& [n, v] : m) {
    if (n == name) return true;
  }
  return false;
}

// A type mismatch of one member: its path below the element, the expected
// and the actual word.
struct mismatch {
  std::string field;
  std::string expected;
  std::string actual;
};

// Reads a text member; null reads as empty.
std::optional<mismatch> readText(const std::string& name, std::string_view raw, std::string* out) {
  std::string t = jsonType(raw);
  if (t == "null") return std::nullopt;
  if (t != "string") return mismatch{name, "string", readerWord(raw)};
  jsonx::Reader r(raw, jsonx::Strict());
  r.ReadString(out);
  return std::nullopt;
}

// Reads a list of texts; null reads as empty, a null element as "".
std::optional<mismatch> readTexts(const std::string& name, std::string_view raw, std::vector<std::string>* out) {
  std::string t = jsonType(raw);
  if (t == "null") return std::nullopt;
  if (t != "array") return mismatch{name, "array", readerWord(raw)};
  jsonx::Reader r(raw, jsonx::Strict());
  r.BeginArray();
  for (size_t i = 0; r.NextElement(); ++i) {
    std::string_view el;
    r.ReadRaw(&el);
    std::string s;
    if (auto m = readText(base::Sprintf("%s[%d]", name, i), el, &s)) return m;
    out->push_back(std::move(s));
  }
  return std::nullopt;
}

template <class T>
struct element {
  T value;
  std::string path;
  Members members;
};

using memberReader = std::function<std::optional<mismatch>(const std::string&, std::string_view)>;

// The elements of one array, each checked for its members and decoded.
template <class T>
std::vector<element<T>> decodeStageOneElements(stageOneContract& report, const std::string& path, std::string_view raw,
                                               const std::vector<std::string>& required,
                                               const std::function<memberReader(T*)>& reader) {
  std::vector<element<T>> out;
  if (jsonType(raw) != "array") {
    report.wrongType(path, "array", jsonType(raw));
    return out;
  }
  const std::vector<std::string> allowed = jsonFieldNames<T>();
  jsonx::Reader r(raw, jsonx::Strict());
  r.BeginArray();
  for (size_t i = 0; r.NextElement(); ++i) {
    std::string_view el;
    if (!r.ReadRaw(&el)) break;
    std::string el_path = base::Sprintf("%s[%d]", path, i);
    std::optional<Members> members = objectMembers(el);
    if (!members) {
      report.wrongType(el_path, "object", jsonType(el));
      continue;
    }
    report.keys(el_path + ".", names(*members), allowed, required);
    element<T> e{T{}, el_path, *members};
    memberReader read = reader(&e.value);
    std::optional<mismatch> bad;
    for (const auto& [n, v] : *members) {
      if (std::find(allowed.begin(), allowed.end(), n) == allowed.end()) continue;
      if ((bad = read(n, v))) break;
    }
    if (bad) {
      report.wrongType(el_path + "." + bad->field, bad->expected, bad->actual);
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

memberReader entityReader(LLMSceneEntity* e) {
  return [e](const std::string& n, std::string_view v) -> std::optional<mismatch> {
    if (n == "name") return readText(n, v, &e->name);
    if (n == "entity_kind") return readText(n, v, &e->entity_kind);
    return readText(n, v, &e->presence);
  };
}

memberReader objectReader(StageOneObject* o) {
  return [o](const std::string& n, std::string_view v) -> std::optional<mismatch> {
    if (n == "name") return readText(n, v, &o->name);
    return readTexts(n, v, &o->evidence_span_ids);
  };
}

memberReader locationReader(LLMSceneLocation* l) {
  return [l](const std::string& n, std::string_view v) { return readText(n, v, &l->name); };
}

memberReader relationReader(StageOneRelation* rel) {
  return [rel](const std::string& n, std::string_view v) -> std::optional<mismatch> {
    if (n == "from") return readText(n, v, &rel->from);
    if (n == "to") return readText(n, v, &rel->to);
    if (n == "relation") return readText(n, v, &rel->relation);
    return readTexts(n, v, &rel->evidence_span_ids);
  };
}

void checkSceneStoryDataValues(stageOneContract& report, const std::vector<element<LLMSceneEntity>>& entities,
                               const std::vector<element<StageOneObject>>& objects,
                               const std::vector<element<LLMSceneLocation>>& locations) {
  for (const auto& e : entities) {
    if (has(e.members, "name") && e.value.name.empty()) report.invalidValue(e.path + ".name", "must not be empty");
    if (has(e.members, "entity_kind") && e.value.entity_kind != "individual" && e.value.entity_kind != "group") {
      report.invalidValue(e.path + ".entity_kind", "must be one of individual, group");
    }
    if (has(e.members, "presence") && e.value.presence != "present" && e.value.presence != "absent") {
      report.invalidValue(e.path + ".presence", "must be one of present, absent");
    }
  }
  for (const auto& o : objects) {
    if (has(o.members, "name") && o.value.name.empty()) report.invalidValue(o.path + ".name", "must not be empty");
    if (has(o.members, "evidence_span_ids") && o.value.evidence_span_ids.empty()) {
      report.invalidValue(o.path + ".evidence_span_ids", "must cite at least one clause");
    }
  }
  for (const auto& l : locations) {
    if (has(l.members, "name") && l.value.name.empty()) report.invalidValue(l.path + ".name", "must not be empty");
  }
}

std::string_view trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

bool validJSON(std::string_view text) {
  jsonx::Reader r(text, jsonx::Strict());
  return r.Skip() && r.ExpectEnd() && !r.failed();
}

base::Error failure(std::string code, std::string response,
                    std::optional<tolq::StageOneContractViolation> contract = std::nullopt) {
  return StageOneFailure{std::move(code), std::move(contract), std::move(response), base::Error()}.ToError();
}

template <class T>
std::vector<T> values(std::vector<element<T>> elements) {
  std::vector<T> out;
  for (auto& e : elements) out.push_back(std::move(e.value));
  return out;
}

}  // namespace

base::Result<SceneStoryData> DecodeSceneStoryData(std::string_view response) {
  modelAnswerText answer = modelAnswer(response);
  if (trimmed(answer.text).empty()) return failure("empty_response", answer.text);
  if (answer.passed_through) return failure("unparseable_response", answer.text);
  if (trimmed(answer.text) == "null") return failure("empty_response", answer.text);
  if (!validJSON(response)) return failure("unparseable_response", answer.text);

  stageOneContract report;
  std::optional<Members> top;
  if (!trimmed(response).empty() && trimmed(response)[0] == '{') top = objectMembers(response);
  if (!top) {
    report.wrongType("$", "object", jsonType(response));
    return failure("contract_violation", std::string(response), report.report);
  }
  const std::vector<std::string> members{"entities", "objects", "locations", "relations"};
  report.keys("", names(*top), members, members);
  auto raw = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : *top) {
      if (n == name) return v;
    }
    return std::nullopt;
  };
  std::vector<element<LLMSceneEntity>> entities;
  std::vector<element<StageOneObject>> objects;
  std::vector<element<LLMSceneLocation>> locations;
  std::vector<element<StageOneRelation>> relations;
  if (auto v = raw("entities")) {
    entities = decodeStageOneElements<LLMSceneEntity>(report, "entities", *v, {"name", "entity_kind", "presence"},
                                                      entityReader);
  }
  if (auto v = raw("objects")) {
    objects =
        decodeStageOneElements<StageOneObject>(report, "objects", *v, {"name", "evidence_span_ids"}, objectReader);
  }
  if (auto v = raw("locations")) {
    locations = decodeStageOneElements<LLMSceneLocation>(report, "locations", *v, {"name"}, locationReader);
  }
  if (auto v = raw("relations")) {
    relations = decodeStageOneElements<StageOneRelation>(report, "relations", *v, {}, relationReader);
  }
  checkSceneStoryDataValues(report, entities, objects, locations);
  if (!report.empty()) return failure("contract_violation", std::string(response), report.report);
  SceneStoryData out;
  out.entities = values(std::move(entities));
  out.objects = values(std::move(objects));
  out.locations = values(std::move(locations));
  out.relations = values(std::move(relations));
  return out;
}

}  // namespace tools::bot::stage1
