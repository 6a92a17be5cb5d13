#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"

#include <re2/re2.h>

#include "base/casefold.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/reader.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::analyzers {
namespace {

using errors::kCodeGeneral;
using errors::kCodeMalformed;
using errors::NewBotError;
using errors::NewBotErrorWithCause;

constexpr std::string_view kDot = " \u00b7 ";

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool isLabel(std::string_view s) { return RE2::FullMatch(s, LabelPattern()); }

// The label and name of a label line; false for any other line.
bool labelLine(std::string_view line, std::string_view* label, std::string_view* name) {
  size_t gap = line.find("  ");
  if (gap == std::string_view::npos) return false;
  std::string_view head = line.substr(0, gap);
  if (!isLabel(head)) return false;
  std::string_view rest = line.substr(gap + 2);
  size_t dot = rest.find(kDot);
  *label = head;
  *name = dot == std::string_view::npos ? rest : rest.substr(0, dot);
  return true;
}

void flatten(const jsonschema::ValidationError& e, std::vector<ValidationIssue>* out) {
  if (!e.causes.empty()) {
    for (const jsonschema::ValidationError& c : e.causes) flatten(c, out);
    return;
  }
  const std::vector<std::string>& path = e.instance_location.empty() ? e.keyword_location : e.instance_location;
  out->push_back({base::Join(path, "."), e.message});
}

}  // namespace

std::string labeller::of(const std::string& key) {
  auto it = by_key.find(key);
  if (it != by_key.end()) return it->second;
  order.push_back(key);
  std::string label = prefix + std::to_string(order.size());
  by_key[key] = label;
  return label;
}

std::string labeller::find(const std::string& key) const {
  auto it = by_key.find(key);
  return it == by_key.end() ? std::string() : it->second;
}

bool sameName(std::string_view a, std::string_view b) {
  return base::EqualFold(base::TrimWhiteSpace(a), base::TrimWhiteSpace(b));
}

std::vector<std::string> strs(const tolq::JsonValue* v) {
  std::vector<std::string> out;
  if (v == nullptr || v->kind != tolq::JsonValue::Kind::kArray) return out;
  for (const tolq::JsonValue& e : v->array) {
    if (e.kind == tolq::JsonValue::Kind::kString && !base::TrimWhiteSpace(e.string).empty()) out.push_back(e.string);
  }
  return out;
}

std::vector<std::string> letterWords(std::string_view s, bool upper) {
  std::vector<std::string> out;
  std::string word;
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = base::DecodeRune(s.substr(i), &r);
    if (parser::IsLetter(r)) {
      word.append(s.substr(i, n));
    } else if (!word.empty()) {
      out.push_back(upper ? parser::ToUpper(word) : parser::ToLower(word));
      word.clear();
    }
    i += n;
  }
  if (!word.empty()) out.push_back(upper ? parser::ToUpper(word) : parser::ToLower(word));
  return out;
}

std::string squash(std::string_view s) {
  std::string kept;
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = base::DecodeRune(s.substr(i), &r);
    if (parser::IsLetter(r) || parser::IsDigit(r)) kept.append(s.substr(i, n));
    i += n;
  }
  return parser::ToLower(kept);
}

std::vector<size_t> evenPositions(size_t n, size_t k) {
  std::vector<size_t> out;
  if (n <= k) {
    for (size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  for (size_t i = 0; i < k; ++i) out.push_back(k == 1 ? 0 : (n - 1) * i / (k - 1));
  return out;
}

std::pair<std::string, bool> givenLabel(std::string_view request, std::string_view text) {
  std::string_view sought = base::TrimWhiteSpace(text);
  if (size_t blank = sought.find(' '); blank != std::string_view::npos && isLabel(sought.substr(0, blank))) {
    sought = sought.substr(0, blank);
  }
  for (std::string_view line : splitLines(request)) {
    std::string_view label, name;
    if (!labelLine(line, &label, &name)) continue;
    if (label == sought || (label[0] == 'C' && base::EqualFold(name, sought))) return {std::string(label), true};
  }
  return {"", false};
}

std::string requestName(std::string_view request, std::string_view label) {
  const std::string head = std::string(label) + "  ";
  for (std::string_view line : splitLines(request)) {
    if (line.substr(0, head.size()) != head) continue;
    std::string_view rest = line.substr(head.size());
    size_t dot = rest.find(kDot);
    return std::string(dot == std::string_view::npos ? rest : rest.substr(0, dot));
  }
  return "";
}

base::Result<prompts::TemplateVars> recordCall::BuildTemplateVars(const base::Context&, const std::string&) {
  prompts::TemplateVars vars;
  vars[parser::ToUpper(domain) + "_RECORD"] = tolq::JsonValue::String(record);
  return vars;
}

std::string recordCall::GetEntityLabel() const {
  std::string label = domain;
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label + " " + part;
}

std::string recordCall::GetPromptKey() const {
  for (const prompts::Job& j : prompts::Jobs()) {
    if (j.id == job) return j.prompt;
  }
  return "";
}

std::string recordCall::GetSystemPromptEntity() const { return domain + "-" + part; }

base::Result<std::shared_ptr<AnalysisAnswer>> recordCall::ParseResponse(const std::string&, const std::string&,
                                                                        std::string_view answer) {
  tolq::JsonValue v;
  base::Error err = v.UnmarshalJSON(answer, jsonx::Strict());
  if (!err && v.kind == tolq::JsonValue::Kind::kNull) {
    return NewBotError(kCodeMalformed, domain + " " + part + " answer is null");
  }
  if (!err && v.kind != tolq::JsonValue::Kind::kObject) {
    err = base::Error::New("the answer is a JSON value of another kind than an object");
  }
  if (err) return NewBotErrorWithCause(kCodeMalformed, domain + " " + part + " answer is not a JSON object", err);
  auto out = std::make_shared<RecordAnswer>();
  out->value = std::move(v);
  return std::shared_ptr<AnalysisAnswer>(std::move(out));
}

std::shared_ptr<const ValidationResult> recordCall::ValidateResponse(std::string_view answer) {
  validation::ValidationResult result;
  if (!schema) {
    result.AddError(part, "response schema is not initialized");
  } else if (base::Result<tolq::JsonValue> v = jsonschema::Decode(answer); !v.ok()) {
    result.AddError(part, "the answer is not valid JSON");
  } else if (base::Error err = schema->Validate(*v)) {
    for (const ValidationIssue& issue : schemaIssues(err)) result.AddError(issue.field, issue.message);
  }
  return std::make_shared<validationResultAdapter>(std::move(result));
}

recordCall newRecordCall(const std::string& domain, const std::string& part, std::string record) {
  recordCall c;
  c.domain = domain;
  c.part = part;
  c.job = domain + "-" + part;
  c.record = std::move(record);
  return c;
}

base::Error compileCallSchema(const BaseAnalyzer& base, const base::Context& ctx, recordCall* call) {
  const std::string label = call->GetEntityLabel();
  const std::string key = call->GetPromptKey();
  base::Result<std::string> text = base.prompt_registry
                                       ? base.prompt_registry->LoadSchemaJSON(ctx, key)
                                       : base::Result<std::string>(base::Error::New("no prompt registry"));
  if (!text.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("failed to load %s response schema", label), text.error());
  }
  base::Result<tolq::JsonValue> doc = jsonschema::Decode(*text);
  if (!doc.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("failed to decode %s response schema", label),
                                doc.error());
  }
  jsonschema::Compiler compiler;
  if (base::Error err = compiler.AddResource(key, std::move(*doc))) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("failed to register %s response schema", label), err);
  }
  base::Result<std::shared_ptr<const jsonschema::Schema>> compiled = compiler.Compile(key);
  if (!compiled.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("failed to compile %s response schema", label),
                                compiled.error());
  }
  call->schema = *compiled;
  return base::Error();
}

std::vector<ValidationIssue> schemaIssues(const base::Error& err) {
  std::vector<ValidationIssue> out;
  const jsonschema::ValidationError* tree = base::As<jsonschema::ValidationError>(err);
  if (tree == nullptr) return {{"", err.message()}};
  flatten(*tree, &out);
  if (out.empty()) out.push_back({"", tree->message});
  return out;
}

bool answerReader::fail(const std::string& where, const char* want) {
  if (problem.empty()) problem = base::Sprintf("%s is not %s", where, want);
  return false;
}
std::string answerReader::text(const tolq::JsonValue& obj, const char* name, const std::string& where) {
  const tolq::JsonValue* v = member(obj, name);
  if (v == nullptr || v->kind == tolq::JsonValue::Kind::kNull) return "";
  if (v->kind != tolq::JsonValue::Kind::kString) {
    fail(where + "." + name, "a text");
    return "";
  }
  return v->string;
}
const std::vector<tolq::JsonValue>* answerReader::list(const tolq::JsonValue& obj, const char* name, const std::string& where) {
  const tolq::JsonValue* v = member(obj, name);
  if (v == nullptr || v->kind == tolq::JsonValue::Kind::kNull) return nullptr;
  if (v->kind != tolq::JsonValue::Kind::kArray) {
    fail(where + "." + name, "a list");
    return nullptr;
  }
  return &v->array;
}
const tolq::JsonValue* answerReader::object(const tolq::JsonValue& obj, const char* name, const std::string& where) {
  const tolq::JsonValue* v = member(obj, name);
  if (v == nullptr || v->kind == tolq::JsonValue::Kind::kNull) return nullptr;
  if (v->kind != tolq::JsonValue::Kind::kObject) {
    fail(where + "." + name, "an object");
    return nullptr;
  }
  return v;
}
std::vector<std::string> answerReader::texts(const tolq::JsonValue& obj, const char* name, const std::string& where) {
  std::vector<std::string> out;
  const std::vector<tolq::JsonValue>* l = list(obj, name, where);
  if (l == nullptr) return out;
  for (const tolq::JsonValue& e : *l) {
    if (e.kind == tolq::JsonValue::Kind::kString) {
      out.push_back(e.string);
    } else if (e.kind != tolq::JsonValue::Kind::kNull) {
      fail(where + "." + name, "a list of texts");
    }
  }
  return out;
}
// The objects of a list member (null elements skipped).
std::vector<const tolq::JsonValue*> answerReader::objects(const tolq::JsonValue& obj, const char* name, const std::string& where) {
  std::vector<const tolq::JsonValue*> out;
  const std::vector<tolq::JsonValue>* l = list(obj, name, where);
  if (l == nullptr) return out;
  for (const tolq::JsonValue& e : *l) {
    if (e.kind == tolq::JsonValue::Kind::kObject) {
      out.push_back(&e);
    } else if (e.kind != tolq::JsonValue::Kind::kNull) {
      fail(where + "." + name, "a list of objects");
    }
  }
  return out;
}

tolq::JsonValue storedScene(const std::string& id, int64_t number, const std::string& slugline) {
  return tolq::JsonValue::Object({{"id", tolq::JsonValue::String(id)},
                                  {"number", tolq::JsonValue::Number(static_cast<double>(number))},
                                  {"slugline", tolq::JsonValue::String(slugline)}});
}

tolq::JsonValue jsonString(std::string s) { return tolq::JsonValue::String(std::move(s)); }

tolq::JsonValue jsonStrings(const std::vector<std::string>& list) {
  std::vector<tolq::JsonValue> out;
  for (const std::string& s : list) out.push_back(tolq::JsonValue::String(s));
  return tolq::JsonValue::Array(std::move(out));
}

const tolq::JsonValue* member(const tolq::JsonValue& v, std::string_view key) {
  if (v.kind != tolq::JsonValue::Kind::kObject) return nullptr;
  auto it = v.object.find(std::string(key));
  return it == v.object.end() ? nullptr : &it->second;
}

std::string memberText(const tolq::JsonValue& v, std::string_view key) {
  const tolq::JsonValue* m = member(v, key);
  if (m == nullptr || m->kind != tolq::JsonValue::Kind::kString) return "";
  return std::string(base::TrimWhiteSpace(m->string));
}

}  // namespace tools::bot::analyzers
