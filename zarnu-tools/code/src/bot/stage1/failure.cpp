/*
 * Records what a model call did and turns the attempt's error into one coded failure.
 * stageOneObservedProvider::Call keeps the reply, the outcome and the provider's error as members;
 * classifyStageOneFailure reads them afterwards, so it must run after the call it judges. The code
 * it picks is the key into rules(), which gives the two retry flags. The contract functions gather
 * shape faults on their own, and Describe prints that report when a failure carries one.
 */
#include "zarnu-tools/code/src/bot/stage1/failure.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/reader.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"

namespace tools::bot::stage1 {
namespace {

// The transparent comparator lets find take a string_view without building a std::string. The
// table is built on first use and never deleted, so it stays valid while other statics are being
// destroyed.
const std::map<std::string, stageOneFailureRule, std::less<>>& rules() {
  // The flags stand in the order retry_in_run, retryable: "provider_error" is {false, true}, so it
  // may be retried, but not within the run.
  static const auto* table = new std::map<std::string, stageOneFailureRule, std::less<>>{
      {"contract_violation", {true, true}},
      {"unparseable_response", {true, true}},
      {"empty_response", {true, true}},
      {"timeout", {true, true}},
      {"provider_error", {false, true}},
      {"provider_auth", {false, false}},
      {"refusal", {false, false}},
      {"processing_failed", {false, true}},
      {"inference_accounting_failed", {false, true}},
  };
  return *table;
}

}  // namespace

// A "contract_violation" that lacks a and b reads "contract violation, missing fields `a` `b`";
// wrong types and invalid values add one part each.
std::string StageOneFailure::Describe() const {
  std::string first = code;
  std::replace(first.begin(), first.end(), '_', ' ');
  std::vector<std::string> parts{first};
  if (contract) {
    for (const std::string& p : namedFields("missing field", contract->missing_fields)) parts.push_back(p);
    for (const std::string& p : namedFields("unexpected field", contract->unexpected_fields)) parts.push_back(p);
    for (const auto& w : contract->wrong_types) {
      parts.push_back(base::Sprintf("wrong type %#q (expected %s, got %s)", w.field, w.expected, w.actual));
    }
    for (const auto& v : contract->invalid_values) {
      parts.push_back(base::Sprintf("invalid value %#q (%s)", v.field, v.reason));
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

std::string StageOneFailure::Error() const {
  std::string text = Describe();
  if (err) text += ": " + err.message();
  return text;
}

base::Error StageOneFailure::ToError() const {
  std::vector<base::Error> causes;
  // An absent cause is left out, so the causes list holds no empty error.
  if (err) causes.push_back(err);
  return base::Error::WithPayload(Error(), *this, std::move(causes));
}

const StageOneFailure* AsStageOneFailure(const base::Error& err) { return base::As<StageOneFailure>(err); }

stageOneFailureRule stageOneFailureRules(std::string_view code) {
  auto it = rules().find(code);
  return it == rules().end() ? stageOneFailureRule{} : it->second;
}

bool isRefusalFinishReason(std::string_view reason) { return reason == "content_filter" || reason == "refusal"; }

bool stageOneContract::empty() const {
  return report.missing_fields.empty() && report.unexpected_fields.empty() && report.wrong_types.empty() &&
         report.invalid_values.empty();
}

void stageOneContract::wrongType(std::string field, std::string expected, std::string actual) {
  report.wrong_types.push_back({std::move(field), std::move(expected), std::move(actual)});
}

void stageOneContract::invalidValue(std::string field, std::string reason) {
  report.invalid_values.push_back({std::move(field), std::move(reason)});
}

// With prefix "s.", members {b, a, x}, allowed {x} and required {x, y}, the report gains
// unexpected "s.a" and "s.b" and missing "s.y".
void stageOneContract::keys(std::string_view prefix, const std::vector<std::string>& members,
                            const std::vector<std::string>& allowed, const std::vector<std::string>& required) {
  std::vector<std::string> unexpected;
  for (const std::string& m : members) {
    if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) unexpected.push_back(std::string(prefix) + m);
  }
  // Sorting makes the report independent of the member order in the reply. Only this call's names
  // are sorted; entries from earlier calls keep their place.
  std::sort(unexpected.begin(), unexpected.end());
  for (std::string& u : unexpected) report.unexpected_fields.push_back(std::move(u));
  for (const std::string& r : required) {
    if (std::find(members.begin(), members.end(), r) == members.end()) {
      report.missing_fields.push_back(std::string(prefix) + r);
    }
  }
}

std::vector<std::string> namedFields(std::string_view label, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string part(label);
  if (names.size() >= 2) part += "s";
  for (const std::string& n : names) part += " `" + n + "`";
  // All names share one part, so the result has at most one element.
  return {part};
}

// Only the first character after white space is looked at. Anything unmatched counts as "number",
// so the word is meaningful only for text already known to be JSON.
std::string jsonType(std::string_view raw) {
  size_t b = raw.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "nothing";
  switch (raw[b]) {
    case '"':
      return "string";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    case '{':
      return "object";
    default:
      return "number";
  }
}

modelAnswerText modelAnswer(std::string_view raw) {
  jsonx::Reader r(raw, jsonx::Strict());
  if (r.Peek() == jsonx::Token::kObject && r.BeginObject()) {
    std::string name;
    std::string text;
    int members = 0;
    bool string_value = false;
    while (r.NextMember(&name)) {
      ++members;
      // Only a first member can be the wrapped answer. Later ones are still read, so that a second
      // member, even a repeated "raw_response", raises the count and makes the whole reply the
      // answer.
      if (members == 1 && name == "raw_response" && r.Peek() == jsonx::Token::kString) {
        string_value = r.ReadString(&text);
      } else if (!r.Skip()) {
        break;
      }
    }
    if (!r.failed() && r.ExpectEnd() && members == 1 && string_value) return {text, true};
  }
  return {std::string(raw), false};
}

stageOneObservedProvider::stageOneObservedProvider(std::shared_ptr<providers::Provider> inner)
    : inner_(std::move(inner)) {}

base::Result<std::string> stageOneObservedProvider::Call(const base::Context& ctx, std::string_view system_prompt,
                                                         std::string_view user_prompt, std::string_view schema) {
  called_ = true;
  // Cleared first, so that a refusal reported by an earlier call cannot be taken for this one's
  // when the provider reports nothing.
  outcome_.reset();
  auto start = std::chrono::steady_clock::now();
  base::Result<std::string> raw = std::string();
  bool observed = false;
  if (auto* obs = dynamic_cast<providers::CallObserver*>(inner_.get())) {
    observed = true;
    raw = obs->CallObserved(ctx, system_prompt, user_prompt, schema,
                            [this](const providers::CallOutcome& o) { outcome_ = o; });
  } else {
    raw = inner_->Call(ctx, system_prompt, user_prompt, schema);
  }
  // A failed call leaves the reply empty, which makes answer() turn to the outcome's content.
  response_ = raw.ok() ? *raw : std::string();
  err_ = raw.ok() ? base::Error() : raw.error();
  StageOneCall call;
  if (outcome_) call.outcome = *outcome_;
  call.response_bytes = static_cast<int64_t>(response_.size());
  call.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // The provider's own error is stored here while the caller receives a wrapped one;
  // classification examines the stored one. calls_ grows with each call, but err_, response_ and
  // outcome_ describe only the latest.
  call.err = err_;
  calls_.push_back(std::move(call));
  if (!raw.ok()) {
    return base::Errorf(observed ? "observed Stage 1 provider call: %w" : "stage 1 provider call: %w", raw.error());
  }
  return raw;
}

base::Error stageOneObservedProvider::Close() { return inner_->Close(); }

std::string stageOneObservedProvider::answer() const {
  if (!response_.empty()) return modelAnswer(response_).text;
  if (outcome_) return outcome_->content;
  return "";
}

// The first matching branch wins. A refusal outranks even a failure already carried by err: finish
// reason "content_filter" with a contract violation gives "refusal". Then come the carried
// failure, timeout, auth and other provider errors. If the last call succeeded and nothing else
// matches, "processing_failed" stays.
std::optional<StageOneFailure> classifyStageOneFailure(const base::Error& err,
                                                       const stageOneObservedProvider& wrapper) {
  if (!err) return std::nullopt;
  StageOneFailure f{"processing_failed", std::nullopt, "", err};
  if (wrapper.outcome() && isRefusalFinishReason(wrapper.outcome()->finish_reason)) {
    f.code = "refusal";
    f.err = base::Errorf("finish reason %s", wrapper.outcome()->finish_reason);
  } else if (const StageOneFailure* decoded = AsStageOneFailure(err)) {
    // Takes over the whole carried value, including its contract report and cause.
    f = *decoded;
  } else if (wrapper.err() && retry::IsBudgetExpiry(wrapper.err())) {
    f.code = "timeout";
    f.err = wrapper.err();
  } else if (wrapper.err() && retry::FailureClass(wrapper.err()) == "auth") {
    f.code = "provider_auth";
    f.err = wrapper.err();
  } else if (wrapper.err()) {
    f.code = "provider_error";
    f.err = wrapper.err();
  }
  // Fills in the answer only where a carried failure brought none of its own.
  if (f.response.empty()) f.response = wrapper.answer();
  return f;
}

}  // namespace tools::bot::stage1
