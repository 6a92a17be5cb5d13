#include "zarnu-tools/code/src/bot/providers/contract.h"

#include <map>

#include "zarnu-tools/code/src/bot/providers/jsontree.h"

namespace tools::bot::providers {

using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

const jsonx::RecordDesc& CompletionTokensDetails::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("reasoning_tokens", &CompletionTokensDetails::reasoning_tokens),
  });
  return *d;
}

const jsonx::RecordDesc& Usage::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("prompt_tokens", &Usage::prompt_tokens),
      jsonx::Field("completion_tokens", &Usage::completion_tokens),
      jsonx::Field("total_tokens", &Usage::total_tokens),
      jsonx::Field("cost", &Usage::cost, kOmitEmpty),
      jsonx::Field("completion_tokens_details", &Usage::completion_tokens_details, kOmitEmpty),
  });
  return *d;
}

int64_t Usage::ReasoningTokens() const {
  return completion_tokens_details ? completion_tokens_details->reasoning_tokens : 0;
}

const jsonx::RecordDesc& Reasoning::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("enabled", &Reasoning::enabled),
      jsonx::Field("max_tokens", &Reasoning::max_tokens, kOmitZero),
  });
  return *d;
}

std::string RawResponseEnvelope(std::string_view text) {
  std::map<std::string, std::string> envelope{{"raw_response", std::string(text)}};
  base::Result<std::string> out = jsonx::Marshal(envelope);
  // A map of one string always encodes; keep the contract's shape regardless.
  return out.ok() ? *out : std::string("{\"raw_response\":\"\"}");
}

std::optional<std::string> RawResponseText(std::string_view json) {
  base::Result<providers::Value> v = providers::ParseJSON(json);
  if (!v.ok() || !v->is_object() || v->members.size() != 1) return std::nullopt;
  const providers::Value* raw = v->Find("raw_response");
  if (raw == nullptr || !raw->is_string()) return std::nullopt;
  return raw->text;
}

}  // namespace tools::bot::providers
