// The pieces the character and location analyses share: the record call (a
// model call over one record text, the base analyzer's delegate for each of
// the six calls), the compilation of its answer schema and the flattening of
// schema findings into issues; the labeller that hands out record labels,
// the lookups of record lines by label or name, and the word forms the
// records and their checks read. Stateless apart from the labeller, which
// belongs to one record; safe from several threads otherwise.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_RECORDCALL_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_RECORDCALL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/jsonschema/jsonschema.h"

namespace tools::bot::analyzers {

// Hands out short labels (prefix and position from 1) in first-come order.
struct labeller {
  std::string prefix;
  std::map<std::string, std::string> by_key;
  std::vector<std::string> order;

  // The key's label, labelling it first when it has none.
  std::string of(const std::string& key);
  // The key's label; empty when it has none.
  std::string find(const std::string& key) const;
};

// A line of a record with the label of its scene.
struct labelledLine {
  std::string scene;
  std::string text;
};

// Whether the two texts are equal after trimming white space, under simple
// case folding.
bool sameName(std::string_view a, std::string_view b);

// The string elements of a list that hold something besides white space,
// as written; empty for anything else (or null).
std::vector<std::string> strs(const tolq::JsonValue* v);

// The maximal runs of letters (any L category) of s, lower-cased (or
// upper-cased) with the simple mappings; every other character separates.
std::vector<std::string> letterWords(std::string_view s, bool upper = false);

// s's letters and decimal digits, lower-cased; everything else dropped.
std::string squash(std::string_view s);

// Of n items, the positions of the k kept by even sampling: (n-1)*i/(k-1)
// for i = 0..k-1 (all n when n <= k).
std::vector<size_t> evenPositions(size_t n, size_t k);

// The label a text names among the request's label lines (a label heading a
// line exactly, or the name of a C line under case folding); empty and
// false when none.
std::pair<std::string, bool> givenLabel(std::string_view request, std::string_view text);

// The name on the first line that begins with the label and two blanks, up
// to the first " · "; empty when there is none.
std::string requestName(std::string_view request, std::string_view label);

// A decoded record answer: the JSON object as the model gave it. It takes
// no provenance stamp.
struct RecordAnswer : AnalysisAnswer {
  tolq::JsonValue value;
};

// One model call over one record text.
struct recordCall : AnalyzerDelegate {
  std::string domain;  // "character" or "location"
  std::string part;    // "story", "casting", "ties", "setting", "mentions"
  std::string record;  // the text handed to the prompt
  std::string job;     // the job of the prompt catalogue
  std::shared_ptr<const jsonschema::Schema> schema;  // absent: not compiled

  base::Result<prompts::TemplateVars> BuildTemplateVars(const base::Context& ctx,
                                                        const std::string& entity_id) override;
  std::string GetEntityLabel() const override;
  std::string GetPromptKey() const override;
  std::string GetSystemPromptEntity() const override;
  // Code 3002 "<domain> <part> answer is not a JSON object" (the reader's
  // error as cause) or "<domain> <part> answer is null".
  base::Result<std::shared_ptr<AnalysisAnswer>> ParseResponse(const std::string& entity_id,
                                                              const std::string& entity_name,
                                                              std::string_view answer) override;
  std::string PreprocessTemplate(std::string text) override { return text; }
  std::shared_ptr<const ValidationResult> ValidateResponse(std::string_view answer) override;
};

// A call of domain and part over record, its job "<domain>-<part>"; the
// schema is not compiled yet.
recordCall newRecordCall(const std::string& domain, const std::string& part, std::string record);

// Compiles the call's answer schema into call->schema: coded 2999 "failed to
// load %s response schema", "failed to decode ...", "failed to register
// ...", "failed to compile ..." with the call's label and the cause.
base::Error compileCallSchema(const BaseAnalyzer& base, const base::Context& ctx, recordCall* call);

// The issues of a validation failure: one per finding without causes, its
// field the instance location joined by "." (the keyword location for the
// whole answer); one issue of the error's text for any other error.
std::vector<ValidationIssue> schemaIssues(const base::Error& err);

// The scene index entry of an analysis: {"id", "number", "slugline"}.
tolq::JsonValue storedScene(const std::string& id, int64_t number, const std::string& slugline);

// JSON value helpers of the analyses.
tolq::JsonValue jsonString(std::string s);
tolq::JsonValue jsonStrings(const std::vector<std::string>& list);
// The member of an object, or null when absent or v is no object.
const tolq::JsonValue* member(const tolq::JsonValue& v, std::string_view key);
// The member as a text, trimmed; empty when absent or not a text.
std::string memberText(const tolq::JsonValue& v, std::string_view key);

// Typed reads of a decoded answer view: a member of the wrong type (null
// counts as absent) records the first problem and reads as empty.
struct answerReader {
  std::string problem;

  bool fail(const std::string& where, const char* want);
  std::string text(const tolq::JsonValue& obj, const char* name, const std::string& where);
  const std::vector<tolq::JsonValue>* list(const tolq::JsonValue& obj, const char* name, const std::string& where);
  const tolq::JsonValue* object(const tolq::JsonValue& obj, const char* name, const std::string& where);
  std::vector<std::string> texts(const tolq::JsonValue& obj, const char* name, const std::string& where);
  // The objects of a list member (null elements skipped).
  std::vector<const tolq::JsonValue*> objects(const tolq::JsonValue& obj, const char* name, const std::string& where);
};

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_RECORDCALL_H_
