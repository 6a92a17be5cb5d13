#include "zarnu-tools/code/src/bot/providers/completion.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/extract.h"

namespace tools::bot::providers {
namespace {

using providers::Value;

// The string member key of v: empty when absent or null, an error for another type.
base::Error stringMember(const Value& v, std::string_view key, std::string* out) {
  const Value* m = v.Find(key);
  if (m == nullptr || m->is_null()) return base::Error();
  if (!m->is_string()) return base::Errorf("json: %s is not a string", key);
  *out = m->text;
  return base::Error();
}

}  // namespace

base::Result<Usage> UsageFromValue(const Value& v) {
  Usage u;
  base::Error err = jsonx::Unmarshal(providers::ToJSON(v), &u, jsonx::Lenient());
  if (err) return err;
  return u;
}

base::Result<CompletionResponse> ParseCompletionBody(std::string_view provider, std::string_view body) {
  auto fail = [](const base::Error& cause) {
    return errors::NewBotErrorWithCause(errors::kCodeCallFailed, "failed to parse response", cause);
  };
  base::Result<Value> v = providers::ParseJSON(body);
  if (!v.ok()) return fail(v.error());
  if (!v->is_object()) return fail(base::Error::New("json: the answer is not an object"));
  CompletionResponse out;
  if (base::Error err = stringMember(*v, "provider", &out.served_by)) return fail(err);
  if (const Value* u = v->Find("usage"); u != nullptr && !u->is_null()) {
    base::Result<Usage> usage = UsageFromValue(*u);
    if (!usage.ok()) return fail(usage.error());
    out.usage = *usage;
  }
  const Value* choices = v->Find("choices");
  if (choices != nullptr && !choices->is_null() && !choices->is_array()) {
    return fail(base::Error::New("json: choices is not a list"));
  }
  if (choices == nullptr || choices->items.empty()) {
    return errors::NewBotError(errors::kCodeCallFailed, base::Sprintf("%s returned no choices", provider));
  }
  const Value& first = choices->items[0];
  if (!first.is_object()) return fail(base::Error::New("json: a choice is not an object"));
  if (base::Error err = stringMember(first, "finish_reason", &out.finish_reason)) return fail(err);
  std::string content;
  if (const Value* message = first.Find("message"); message != nullptr && message->is_object()) {
    if (base::Error err = stringMember(*message, "content", &content)) return fail(err);
    if (const Value* calls = message->Find("tool_calls");
        calls != nullptr && calls->is_array() && !calls->items.empty()) {
      if (const Value* fn = calls->items[0].Find("function"); fn != nullptr && fn->is_object()) {
        std::string args;
        if (base::Error err = stringMember(*fn, "arguments", &args)) return fail(err);
        if (!args.empty()) content = args;
      }
    }
  }
  out.content = ExtractJSONResponse(content);
  return out;
}

}  // namespace tools::bot::providers
