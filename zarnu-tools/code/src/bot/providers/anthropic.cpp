#include "zarnu-tools/code/src/bot/providers/anthropic.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/diagnostic.h"
#include "zarnu-tools/code/src/bot/providers/extract.h"
#include "zarnu-tools/code/src/bot/providers/schema.h"
#include "zarnu-tools/code/src/bot/providers/transport.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"

namespace tools::bot::providers {
namespace {

using errors::kCodeCallFailed;
using errors::kCodeMalformed;
using errors::kCodeSetup;
using errors::NewBotError;
using errors::NewBotErrorWithCause;
using providers::Value;

Value* member(Value& v, std::string_view key) {
  for (auto& [k, m] : v.members) {
    if (k == key) return &m;
  }
  return nullptr;
}

void set(Value& v, const std::string& key, Value value) {
  if (Value* m = member(v, key)) {
    *m = std::move(value);
  } else {
    v.members.emplace_back(key, std::move(value));
  }
}

void erase(Value& v, std::initializer_list<std::string_view> keys) {
  std::erase_if(v.members, [&](const auto& m) {
    for (std::string_view k : keys) {
      if (m.first == k) return true;
    }
    return false;
  });
}

void sanitiseProperties(Value& node);

void sanitiseProperty(Value& p) {
  erase(p, {"minLength", "maxLength", "minimum", "maximum", "maxItems", "multipleOf"});
  if (Value* min = member(p, "minItems")) {
    bool keep = false;
    if (min->kind == Value::Kind::kNumber) {
      base::Result<double> n = jsonx::ParseFloat(min->text);
      keep = n.ok() && *n <= 1;
    }
    if (!keep) erase(p, {"minItems"});
  }
  if (Value* type = member(p, "type"); type != nullptr && type->is_array()) {
    for (const Value& t : type->items) {
      if (t.is_string() && t.text != "null") {
        Value chosen = t;
        *type = std::move(chosen);
        break;
      }
    }
  }
  if (const Value* type = member(p, "type"); type != nullptr && type->is_string() && type->text == "object") {
    set(p, "additionalProperties", Value::Bool(false));
    sanitiseProperties(p);
  }
  if (Value* items = member(p, "items"); items != nullptr && items->is_object()) sanitiseProperty(*items);
}

void sanitiseProperties(Value& node) {
  if (Value* props = member(node, "properties"); props != nullptr && props->is_object()) {
    for (auto& [name, p] : props->members) {
      if (p.is_object()) sanitiseProperty(p);
    }
  }
}

// The sanitised schema of a structured-output call, or none.
std::optional<Value> outputSchema(std::string_view schema) {
  if (schema.empty()) return std::nullopt;
  base::Result<Value> v = providers::ParseJSON(schema);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  const Value* props = v->Find("properties");
  if (props == nullptr || !props->is_object() || props->members.empty()) return std::nullopt;
  Value root = std::move(*v);
  set(root, "additionalProperties", Value::Bool(false));
  erase(root, {"$schema", "$id", "title", "description", "version", "entity_type", "source", "migrated_date",
               "compatible_prompt_versions", "metadata"});
  sanitiseProperties(root);
  return root;
}

// A token count, or 0 when absent or not a whole number.
int64_t count(const Value* v) {
  if (v == nullptr || v->kind != Value::Kind::kNumber) return 0;
  base::Result<int64_t> n = jsonx::ParseInt(v->text, 0, INT64_MAX);
  return n.ok() ? *n : 0;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

base::Result<std::string> textJSON(std::string_view text, bool prefill) {
  const std::string cleaned = StripThinkTags(text);
  std::string candidate = ExtractFromCodeFences(cleaned);
  if (prefill && trimmed(candidate).rfind('{', 0) != 0) candidate = "{" + candidate;
  base::Result<Value> v = providers::ParseJSON(candidate);
  if (v.ok()) return SortedJSON(std::move(*v));
  const std::string object = ExtractFirstJSONObject(cleaned);
  if (!object.empty()) {
    base::Result<Value> second = providers::ParseJSON(object);
    if (second.ok()) return SortedJSON(std::move(*second));
  }
  return NewBotErrorWithCause(kCodeMalformed, "malformed Anthropic response: no JSON object in the text", v.error());
}

}  // namespace

base::Result<std::shared_ptr<AnthropicProvider>> AnthropicProvider::New(const ProviderConfig& config,
                                                                        std::chrono::milliseconds call_timeout,
                                                                        std::string provider_type, bool use_oauth,
                                                                        std::string default_model,
                                                                        const OutputBudgets* budgets) {
  if (config.api_key.empty()) return NewBotError(kCodeSetup, "Anthropic credential not provided");
  std::string model = config.model.empty() ? default_model : config.model;
  if (model.empty()) {
    return NewBotError(kCodeSetup,
                       "Anthropic model not resolved (set --model or a defaultModel in provider-config.json)");
  }
  const OutputBudgets& b = budgets ? *budgets : ProcessBudgets();
  int64_t max_tokens = config.max_tokens > 0 ? config.max_tokens : b.CatalogOutputCap(provider_type, model);
  if (config.base_url.empty()) {
    return NewBotErrorWithCause(kCodeSetup, provider_type,
                                base::Error::New("no chat URL: the catalog declares no chat_url for this provider"));
  }
  if (max_tokens <= 0) {
    return NewBotErrorWithCause(
        kCodeSetup, provider_type + "/" + model,
        base::Error::New(
            "output limit unknown: the catalog has no max_output_tokens or max_output_limit for this model"));
  }
  std::shared_ptr<AnthropicProvider> p(new AnthropicProvider());
  p->api_key_ = config.api_key;
  p->provider_name_ = std::move(provider_type);
  p->use_oauth_ = use_oauth;
  p->model_ = std::move(model);
  p->max_tokens_ = max_tokens;
  p->base_url_ = config.base_url;
  p->call_timeout_ = call_timeout.count() > 0 ? call_timeout : std::chrono::seconds(900);
  p->budgets_ = &b;
  p->executor_ = std::make_shared<RetryExecutor>(config.retry_policy.value_or(RetryPolicy{3, 1000, 2.0, 30000}));
  p->executor_->SetProvider(p->provider_name_);
  p->executor_->SetBudget(p->call_timeout_);
  return p;
}

std::string AnthropicProvider::EffectiveSchema(std::string_view schema) const {
  std::optional<Value> s = outputSchema(schema);
  return s ? SortedJSON(std::move(*s)) : "";
}

std::string AnthropicProvider::FormatPrompt(std::string_view system_prompt, std::string_view user_prompt) const {
  if (system_prompt.empty()) return std::string(user_prompt);
  if (user_prompt.empty()) return std::string(system_prompt);
  return std::string(system_prompt) + "\n\n" + std::string(user_prompt);
}

base::Error AnthropicProvider::ValidateRequest(std::string_view system_prompt, std::string_view user_prompt,
                                               std::string_view schema) const {
  if (system_prompt.empty() && user_prompt.empty()) {
    return NewBotError(kCodeSetup, "both system and user prompts are empty");
  }
  if (!schema.empty()) {
    if (base::Result<Value> v = providers::ParseJSON(schema); !v.ok()) {
      return NewBotErrorWithCause(kCodeSetup, "invalid response schema JSON", v.error());
    }
  }
  return base::Error();
}

base::Error AnthropicProvider::ValidateResponse(std::string_view answer, std::string_view schema) const {
  if (answer.empty()) return NewBotError(kCodeMalformed, "empty response from LLM");
  base::Result<Value> v = providers::ParseJSON(answer);
  if (!v.ok()) return NewBotErrorWithCause(kCodeMalformed, "response is not valid JSON", v.error());
  if (!schema.empty() && !v->is_object()) {
    return NewBotErrorWithCause(kCodeMalformed, "response should be a JSON object",
                                base::Error::New("json: the answer is not an object"));
  }
  return base::Error();
}

base::Result<std::string> AnthropicProvider::ParseResponse(std::string_view text) const {
  const std::string json = ExtractJSONResponse(text);
  base::Result<Value> v = providers::ParseJSON(json);
  if (!v.ok()) return RawResponseEnvelope(text);
  return SortedJSON(std::move(*v));
}

base::Result<std::string> AnthropicProvider::RequestBody(std::string_view system_prompt, std::string_view user_prompt,
                                                         std::string_view schema) const {
  std::vector<Value> messages;
  if (!user_prompt.empty()) {
    messages.push_back(
        Value::Object({{"role", Value::String("user")}, {"content", Value::String(std::string(user_prompt))}}));
  }
  std::optional<Value> output = outputSchema(schema);
  if (!output && !schema.empty()) {
    messages.push_back(Value::Object({{"role", Value::String("assistant")}, {"content", Value::String("{")}}));
  }
  std::vector<std::pair<std::string, Value>> body{{"model", Value::String(model_)},
                                                  {"max_tokens", Value::Int(max_tokens_)}};
  if (!system_prompt.empty()) body.emplace_back("system", Value::String(std::string(system_prompt)));
  body.emplace_back("messages", Value::Array(std::move(messages)));
  std::string text = providers::ToJSON(Value::Object(std::move(body)));
  if (output) {
    // The schema's members are sorted; the envelope keeps its order.
    text.pop_back();
    text += R"(,"output_config":{"format":{"type":"json_schema","schema":)" + SortedJSON(std::move(*output)) + "}}}";
  }
  return text;
}

base::Error AnthropicProvider::errorFor(int status, const HTTPHead& head, std::string_view body) const {
  std::string detail(body);
  if (base::Result<Value> v = providers::ParseJSON(body); v.ok() && v->is_object()) {
    if (const Value* e = v->Find("error"); e != nullptr && e->is_object()) {
      const Value* m = e->Find("message");
      const Value* t = e->Find("type");
      if (m != nullptr && m->is_string() && !m->text.empty()) {
        detail = (t != nullptr && t->is_string() && !t->text.empty()) ? t->text + ": " + m->text : m->text;
      }
    }
  }
  detail = DiagnosticField(detail, api_key_);
  std::vector<std::string> notes;
  if (std::string id = head.Header("request-id"); !id.empty())
    notes.push_back("request-id " + DiagnosticField(id, api_key_));
  if (std::string ra = head.Header("retry-after"); !ra.empty())
    notes.push_back("retry-after " + DiagnosticField(ra, api_key_));
  if (!notes.empty()) {
    detail += " (";
    for (size_t i = 0; i < notes.size(); ++i) detail += (i ? ", " : "") + notes[i];
    detail += ")";
  }
  int code = kCodeCallFailed;
  std::string message;
  if (status == 400) {
    code = kCodeSetup;
    message = "Anthropic API bad request: " + detail;
  } else if (status == 401) {
    code = kCodeSetup;
    message = "Anthropic API authentication failed: " + detail;
  } else if (status == 429) {
    message = "Anthropic API rate limited: " + detail;
  } else {
    message = base::Sprintf("Anthropic API returned status %d: %s", status, detail);
  }
  return errors::NewBotErrorWithStatus(code, message, status, base::Error());
}

base::Result<std::string> AnthropicProvider::attempt(const base::Context& ctx, std::string_view system_prompt,
                                                     std::string_view user_prompt, std::string_view schema,
                                                     CallOutcome* outcome) {
  *outcome = CallOutcome{};
  base::Result<std::string> body = RequestBody(system_prompt, user_prompt, schema);
  if (!body.ok()) return NewBotErrorWithCause(kCodeCallFailed, "failed to marshal Anthropic request", body.error());
  const bool structured = outputSchema(schema).has_value();
  const bool prefill = !structured && !schema.empty();
  HTTPRequest req{base_url_, {{"Content-Type", "application/json"}}, *body, call_timeout_};
  if (use_oauth_) {
    req.headers.emplace_back("Authorization", "Bearer " + api_key_);
    req.headers.emplace_back("anthropic-beta", "oauth-2025-04-20");
  } else {
    req.headers.emplace_back("x-api-key", api_key_);
  }
  req.headers.emplace_back("anthropic-version", "2023-06-01");
  auto call = [&]() -> base::Result<std::string> {
    HTTPAnswer answer;
    if (base::Error err = PostAndRead(ctx, req, kMaxErrorBody, &answer)) {
      if (!answer.got_head) {
        const retry::URLError* u = base::As<retry::URLError>(err);
        return NewBotErrorWithCause(
            kCodeCallFailed,
            u != nullptr && u->timeout ? "Anthropic API call timed out" : "failed to call Anthropic API", err);
      }
      if (answer.head.status == 200) {
        return NewBotErrorWithCause(kCodeCallFailed, "failed to read Anthropic response", err);
      }
    }
    if (answer.head.status != 200) return errorFor(answer.head.status, answer.head, answer.body);
    base::Result<Value> v = providers::ParseJSON(answer.body);
    const Value* content = v.ok() && v->is_object() ? v->Find("content") : nullptr;
    if (!v.ok() || !v->is_object() || (content != nullptr && !content->is_null() && !content->is_array())) {
      return NewBotErrorWithCause(kCodeCallFailed, "failed to parse Anthropic response",
                                  v.ok() ? base::Error::New("json: not an Anthropic response") : v.error());
    }
    if (const Value* u = v->Find("usage"); u != nullptr && u->is_object()) {
      const Value* in = u->Find("input_tokens");
      const Value* out = u->Find("output_tokens");
      outcome->usage.prompt_tokens = count(in);
      outcome->usage.completion_tokens = count(out);
      outcome->usage.total_tokens = outcome->usage.prompt_tokens + outcome->usage.completion_tokens;
    }
    if (const Value* s = v->Find("stop_reason"); s != nullptr && s->is_string()) outcome->finish_reason = s->text;
    if (content == nullptr || content->is_null() || content->items.empty()) {
      return NewBotError(kCodeMalformed, "no content blocks in Anthropic response");
    }
    if (outcome->finish_reason == "max_tokens") {
      return NewBotError(
          errors::kCodeTruncated,
          base::Sprintf("Anthropic response truncated: stop_reason=max_tokens at max_tokens=%d (used %d output "
                        "tokens); this model's configured budget wasn't enough for this response — raise its token "
                        "budget rather than retrying at the same one. %s",
                        max_tokens_, outcome->usage.completion_tokens,
                        budgets_->BudgetProvenance(provider_name_, model_)));
    }
    std::string text;
    if (const Value* t = content->items[0].Find("text"); t != nullptr && t->is_string()) text = t->text;
    if (structured) {
      base::Result<Value> parsed = providers::ParseJSON(text);
      if (!parsed.ok()) {
        return NewBotErrorWithCause(kCodeMalformed, "structured output response is not valid JSON", parsed.error());
      }
      return SortedJSON(std::move(*parsed));
    }
    base::Result<std::string> extracted = textJSON(text, prefill);
    if (!extracted.ok()) return base::Errorf("executeRequest: %w", extracted.error());
    return extracted;
  };
  base::Result<std::string> answer = call();
  if (!answer.ok()) return base::Errorf("call anthropic API: %w", answer.error());
  if (base::Error err = ValidateResponse(*answer, schema)) {
    return NewBotErrorWithCause(kCodeMalformed, "response validation failed", err);
  }
  return answer;
}

base::Result<std::string> AnthropicProvider::Call(const base::Context& ctx, std::string_view system_prompt,
                                                  std::string_view user_prompt, std::string_view schema) {
  return CallObserved(ctx, system_prompt, user_prompt, schema, nullptr);
}

base::Result<std::string> AnthropicProvider::CallObserved(const base::Context& ctx, std::string_view system_prompt,
                                                          std::string_view user_prompt, std::string_view schema,
                                                          const CallObserverFunc& observer) {
  CallOutcome outcome;
  std::shared_ptr<RetryExecutor> executor = executor_;
  base::Result<std::string> r =
      executor->Execute<std::string>(ctx, [&]() { return attempt(ctx, system_prompt, user_prompt, schema, &outcome); });
  if (observer) observer(outcome);
  if (!r.ok()) return NewBotErrorWithCause(kCodeCallFailed, "Anthropic API call failed after retries", r.error());
  return r;
}

}  // namespace tools::bot::providers
