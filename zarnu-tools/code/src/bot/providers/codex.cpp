/*
 * Turns one prompt and answer schema into a streamed request and returns the arguments of the
 * model's function call as the answer. CallObserved runs attempt under the retry executor; attempt
 * builds the request, hands body pieces to a new CodexStream and maps the result to a bot error.
 * CodexStream gathers lines into events, and dispatch acts on each event once a blank line closes
 * it. Finish must follow the last Feed, since it handles an ending without a newline or a closing
 * blank line. Usage and finish reason are kept even when the response fails, so an observer can
 * still see them.
 */
#include "zarnu-tools/code/src/bot/providers/codex.h"

#include "base/encoding.h"
#include "base/format.h"
#include "credentials/definitions.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/diagnostic.h"
#include "zarnu-tools/code/src/bot/providers/schema.h"
#include "zarnu-tools/code/src/bot/providers/stream.h"
#include "zarnu-tools/code/src/bot/providers/transport.h"

namespace tools::bot::providers {
namespace {

using errors::NewBotError;
using errors::NewBotErrorWithCause;
using providers::Value;

// One shared value, created on first use and never destroyed, so it stays usable during static
// destruction. dispatch returns it bare, or wraps it with a list of what the response held
// instead.
const base::Error& errNoArguments() {
  static const base::Error* e =
      new base::Error(base::Error::New("codex response completed without function arguments"));
  return *e;
}

// Both positions are inclusive, hence the + 1: for " [DONE] " b is 1 and e is 6, which gives 6
// characters. All-blank text gives an empty string.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A missing member and one of another type both read as empty, so callers can pass the result of
// Find without checking it.
std::string str(const Value* v) { return v != nullptr && v->is_string() ? v->text : ""; }

// A missing value, another type or a number ParseInt rejects counts as 0; odd usage figures
// therefore don't fail a response that is otherwise usable.
int64_t num(const Value* v) {
  if (v == nullptr || v->kind != Value::Kind::kNumber) return 0;
  base::Result<int64_t> n = jsonx::ParseInt(v->text, INT64_MIN, INT64_MAX);
  return n.ok() ? *n : 0;
}

}  // namespace

// Splits the token at its dots and reads the account from the middle part, which is
// base64url-encoded JSON. The first and last parts are counted but not looked at.
base::Result<std::string> CodexAccountID(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final part is stored too: "a.b" gives two
  // parts and is refused, while "a.b." gives three, the last one empty.
  for (size_t i = 0; i <= token.size(); ++i) {
    if (i == token.size() || token[i] == '.') {
      parts.push_back(token.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 3) return base::Error::New("invalid codex token");
  base::Result<std::string> payload = base::Base64URLDecode(parts[1]);
  if (!payload.ok()) return base::Error::New("invalid codex token payload");
  base::Result<Value> v = providers::ParseJSON(*payload);
  // A payload that isn't JSON takes the same path as a missing claim and ends in the "no account
  // ID" error.
  const Value* claim = v.ok() ? v->Find(kCodexAuthClaim) : nullptr;
  std::string id = claim != nullptr ? str(claim->Find("chatgpt_account_id")) : "";
  if (id.empty()) return base::Error::New("codex token has no account ID");
  return id;
}

// Pieces may be cut anywhere, so the line reader keeps the unfinished remainder between calls. The
// last callback turns false once the response has completed, which keeps later lines from changing
// the result.
base::Error CodexStream::Feed(std::string_view piece) {
  base::Error err = lines_.Feed(
      piece, [this](std::string_view l) { return line(l); }, [this] { return !finished_; });
  // The underlying error is not attached to a read failure.
  if (base::Is(err, ErrLineTooLong())) return base::Error::New("codex SSE read failed");
  return err;
}

base::Result<std::string> CodexStream::Finish() {
  // The body may end without a newline. The leftover text is handled as a line first, so that its
  // data belongs to the event dispatched below.
  if (std::string last = lines_.TakeRest(); !finished_ && !last.empty()) {
    if (base::Error err = line(last)) return err;
  }
  // Closes an event that had no blank line after it. With nothing pending, dispatch returns no
  // error and the missing completion is reported next.
  if (!finished_) {
    if (base::Error err = dispatch()) return err;
  }
  if (!finished_) return base::Error::New("codex SSE ended without response completion");
  return arguments_;
}

// Handles one line of the event stream. A blank line closes the event, "event:" replaces its name
// and "data:" adds to its data; other lines, such as comments or "id:", are ignored.
base::Error CodexStream::line(std::string_view l) {
  // Lines may end in CRLF; a carriage return left in place would become part of the data.
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (trim(l).empty()) return dispatch();
  if (l.substr(0, 6) == "event:") {
    event_ = trim(l.substr(6));
  } else if (l.substr(0, 5) == "data:") {
    std::string_view d = l.substr(5);
    if (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    // Data lines are joined with a newline. The flag is needed because the text can't tell "no
    // data line yet" from "an empty data line": "data:" followed by "data: x" gives a newline and
    // then x.
    if (has_data_) data_.push_back('\n');
    data_.append(d);
    has_data_ = true;
  }
  return base::Error();
}

// Checks only that the text is JSON, not that it fits the schema. A later call replaces the
// earlier arguments, and seen_ is what lets a completion event succeed.
base::Error CodexStream::setArguments(std::string_view text) {
  if (!providers::ParseJSON(text).ok()) return base::Error::New("invalid codex function arguments");
  arguments_ = std::string(text);
  seen_ = true;
  return base::Error();
}

// Acts on the event gathered so far. An error it returns ends the attempt; unknown events return
// no error, so the stream goes on.
base::Error CodexStream::dispatch() {
  const std::string n = std::move(event_);
  const std::string d = std::move(data_);
  // A moved-from string has no guaranteed content, so both are cleared explicitly. This comes
  // before the first return, or a rejected or ignored event would leak into the next one.
  event_.clear();
  data_.clear();
  has_data_ = false;
  // Without data only the event name is left to judge by. A completion name in this form is an
  // error even if arguments came earlier.
  if (d.empty()) {
    if (n == "error") return base::Error::New("codex SSE error");
    if (n == "response.failed" || n == "response.incomplete") return base::Error::New("codex response failed");
    if (n == "response.completed" || n == "response.done") return errNoArguments();
    return base::Error();
  }
  // This marker isn't JSON and has to be skipped before parsing. It doesn't count as completion
  // either.
  if (trim(d) == "[DONE]") return base::Error();
  base::Result<Value> v = providers::ParseJSON(d);
  if (!v.ok() || !v->is_object()) return base::Error::New("invalid codex SSE event");
  std::string t = str(v->Find("type"));
  // Either source may name the event; the type inside the data wins when both are present.
  if (t.empty()) t = n;
  // Matches the event line or the type in the data, so a failure named by just one of them is
  // still noticed.
  auto either = [&](std::initializer_list<const char*> names) {
    for (const char* x : names) {
      if (n == x || t == x) return true;
    }
    return false;
  };
  const Value* response = v->Find("response");
  if (response != nullptr && !response->is_object()) response = nullptr;
  // Runs before the failure checks below, so that a failed or incomplete response still reports
  // its tokens and finish reason.
  if (either({"response.done", "response.failed", "response.completed", "response.incomplete"}) && response) {
    if (const Value* u = response->Find("usage"); u != nullptr && u->is_object()) {
      usage_.prompt_tokens = num(u->Find("input_tokens"));
      usage_.completion_tokens = num(u->Find("output_tokens"));
      usage_.total_tokens = num(u->Find("total_tokens"));
      const Value* details = u->Find("output_tokens_details");
      usage_.completion_tokens_details =
          CompletionTokensDetails{details != nullptr ? num(details->Find("reasoning_tokens")) : 0};
    }
    // The specific reason is preferred over the plain status: a response with status "incomplete"
    // and reason "max_output_tokens" gets finish reason "max_output_tokens".
    const Value* inc = response->Find("incomplete_details");
    std::string reason = inc != nullptr ? str(inc->Find("reason")) : "";
    if (reason.empty()) reason = str(response->Find("status"));
    if (!reason.empty()) finish_reason_ = reason;
  }
  if (either({"error"})) return base::Error::New("codex SSE error");
  // The status is checked as well as the event name, because an event called "response.completed"
  // may carry a response whose status is "failed".
  const std::string status = response ? lower(str(response->Find("status"))) : "";
  if (either({"response.failed", "response.incomplete"}) || status == "failed" || status == "incomplete") {
    return base::Error::New("codex response failed");
  }
  if (t == "response.completed" || t == "response.done") {
    if (seen_) {
      finished_ = true;
      return base::Error();
    }
    // Completed without a function call: the error lists the other output items, for example a
    // message in which the model declined.
    std::string said = "no output items";
    if (!items_.empty()) {
      std::string joined;
      // Two items become one text such as: reasoning; message "hi".
      for (size_t i = 0; i < items_.size(); ++i) joined += (i ? "; " : "") + items_[i];
      said = DiagnosticField(joined, secret_);
    }
    return base::Errorf("%w; it returned: %s", errNoArguments(), said);
  }
  if (t == "response.output_item.done") {
    const Value* item = v->Find("item");
    if (item != nullptr && item->is_object()) {
      const std::string type = str(item->Find("type"));
      // A function call sets the answer and isn't added to items_, which is only read when no
      // arguments were seen.
      if (type == "function_call") return setArguments(str(item->Find("arguments")));
      std::string desc = type;
      if (const Value* content = item->Find("content"); content != nullptr && content->is_array()) {
        for (const Value& c : content->items) {
          std::string text = str(c.Find("text"));
          if (!text.empty()) desc += " " + base::Sprintf("%q", text);
        }
      }
      items_.push_back(desc);
    }
    return base::Error();
  }
  // Arguments can also arrive in an event of their own. Both paths go through setArguments, so the
  // last one in the stream counts.
  if (t == "response.function_call_arguments.done") return setArguments(str(v->Find("arguments")));
  return base::Error();
}

// Refuses a missing credential or URL at once, with setup errors. The form of the token isn't
// checked here; a malformed one fails in attempt.
base::Result<std::shared_ptr<OpenAICodexProvider>> OpenAICodexProvider::New(const ProviderConfig& config,
                                                                            std::chrono::milliseconds call_timeout) {
  if (config.api_key.empty()) return NewBotError(errors::kCodeSetup, "OpenAI Codex credential not provided");
  if (config.base_url.empty()) {
    return NewBotErrorWithCause(errors::kCodeSetup, "openai-codex",
                                base::Error::New("no chat URL: the catalog declares no chat_url for this provider"));
  }
  std::shared_ptr<OpenAICodexProvider> p(new OpenAICodexProvider());
  p->api_key_ = config.api_key;
  p->model_ = config.model;
  p->base_url_ = config.base_url;
  // Zero or a negative timeout means 900 seconds. The value limits each request and is also the
  // executor's budget.
  p->call_timeout_ = call_timeout.count() > 0 ? call_timeout : std::chrono::seconds(900);
  p->executor_ = std::make_shared<RetryExecutor>(config.retry_policy.value_or(RetryPolicy{3, 1000, 2.0, 30000}));
  p->executor_->SetProvider("openai-codex");
  p->executor_->SetBudget(p->call_timeout_);
  return p;
}

// A schema that can't be converted and one that yields no strict form both give an empty string;
// attempt treats the first as an error.
std::string OpenAICodexProvider::EffectiveSchema(std::string_view schema) const {
  base::Result<std::optional<std::string>> strict = StrictSchema(schema);
  return strict.ok() && strict->has_value() ? **strict : "";
}

// Makes one request. The outcome is filled in only after a 200 answer has started; earlier
// failures leave it as the caller set it.
base::Result<std::string> OpenAICodexProvider::attempt(const base::Context& ctx, std::string_view system_prompt,
                                                       std::string_view user_prompt, std::string_view schema,
                                                       CallOutcome* outcome) {
  auto prepare = [&](const base::Error& cause) {
    return NewBotErrorWithCause(errors::kCodeGeneral, "failed to prepare OpenAI Codex request", cause);
  };
  base::Result<std::string> account = CodexAccountID(api_key_);
  if (!account.ok()) return prepare(account.error());
  base::Result<std::string> originator = ::credentials::Originator("openai-codex");
  if (!originator.ok()) return prepare(base::Errorf("build Codex request: %w", originator.error()));
  base::Result<std::optional<std::string>> strict = StrictSchema(schema);
  if (!strict.ok()) return prepare(base::Errorf("build Codex request: %w", strict.error()));
  // A vector of pairs keeps the members in this order, and the test compares the body byte for
  // byte.
  std::vector<std::pair<std::string, Value>> body{
      {"model", Value::String(model_)},
      {"store", Value::Bool(false)},
      {"stream", Value::Bool(true)},
      {"instructions", Value::String(std::string(system_prompt))},
      {"input",
       Value::Array({Value::Object(
           {{"role", Value::String("user")},
            {"content", Value::Array({Value::Object({{"type", Value::String("input_text")},
                                                     {"text", Value::String(std::string(user_prompt))}})})}})})},
      {"tool_choice", Value::String("auto")},
      {"parallel_tool_calls", Value::Bool(true)}};
  if (strict->has_value()) {
    const std::string name = SchemaName(schema);
    base::Result<Value> params = providers::ParseJSON(**strict);
    body.emplace_back("tools",
                      Value::Array({Value::Object({{"type", Value::String("function")},
                                                   {"name", Value::String(name)},
                                                   {"description", Value::String("Return the structured " + name +
                                                                                 " result as the function arguments.")},
                                                   {"parameters", params.ok() ? *params : Value()},
                                                   {"strict", Value::Bool(true)}})}));
  }
  HTTPRequest req{base_url_,
                  {{"Authorization", "Bearer " + api_key_},
                   {"chatgpt-account-id", *account},
                   {"originator", *originator},
                   {"OpenAI-Beta", "responses=experimental"},
                   {"Accept", "text/event-stream"},
                   {"Content-Type", "application/json"},
                   {"User-Agent", *originator + "/" + kToolVersion}},
                  providers::ToJSON(Value::Object(std::move(body))),
                  call_timeout_};
  HTTPHead head;
  bool got_head = false;
  std::string error_body;
  CodexStream stream(api_key_);
  base::Error feed_err;
  base::Error err = Post(
      ctx, req,
      [&](const HTTPHead& h) {
        head = h;
        got_head = true;
        return true;
      },
      [&](std::string_view piece) {
        // The body of a refusal is kept as error text, not parsed as events, and cut at the limit:
        // with a limit of 10 and 8 bytes held, a piece of 5 adds 2. The next piece stops the
        // transfer.
        if (head.status != 200) {
          if (error_body.size() >= kMaxErrorBody) return false;
          error_body.append(piece.substr(0, kMaxErrorBody - error_body.size()));
          return true;
        }
        // The callback can only say whether to go on, so the stream's error is kept outside for
        // the checks after Post.
        feed_err = stream.Feed(piece);
        return !feed_err && !stream.finished();
      });
  auto copyOutcome = [&] {
    outcome->usage = stream.usage();
    outcome->finish_reason = stream.finish_reason();
  };
  if (!got_head) {
    return NewBotErrorWithCause(errors::kCodeCallFailed, "failed to call OpenAI Codex API",
                                err ? err : base::Error::New("no answer"));
  }
  // Judged before err, so that a transfer stopped at the limit is still reported by its status.
  if (head.status != 200) {
    std::string message = base::Sprintf("OpenAI Codex API returned status %d", head.status);
    const std::string diag = ProviderErrorDiagnostic(error_body, api_key_);
    if (!diag.empty()) message += ": " + diag;
    return errors::NewBotErrorWithStatus(errors::kCodeCallFailed, message, head.status, base::Error());
  }
  auto invalid = [&](const base::Error& cause) {
    copyOutcome();
    return NewBotErrorWithCause(errors::kCodeMalformed, "invalid JSON response from OpenAI Codex API", cause);
  };
  // Comes before err: a stream error makes the callback stop the transfer, and the general read
  // failure below would hide the real cause.
  if (feed_err) return invalid(feed_err);
  // Stopping the transfer after completion is the normal ending, not a failure. Cancellation and
  // deadlines are kept apart from broken streams because they say nothing about the answer's
  // format.
  if (err && !(base::Is(err, ErrStopped()) && stream.finished())) {
    if (base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded())) {
      copyOutcome();
      return NewBotErrorWithCause(errors::kCodeCallFailed, "failed to call OpenAI Codex API", err);
    }
    return invalid(base::Error::New("codex SSE read failed"));
  }
  base::Result<std::string> args = stream.Finish();
  if (!args.ok()) return invalid(args.error());
  // Must follow Finish, which may still process the final event and its usage.
  copyOutcome();
  return args;
}

base::Result<std::string> OpenAICodexProvider::Call(const base::Context& ctx, std::string_view system_prompt,
                                                    std::string_view user_prompt, std::string_view schema) {
  return CallObserved(ctx, system_prompt, user_prompt, schema, nullptr);
}

// Calls the observer, if there is one, exactly once on each path: with an empty outcome for a
// missing schema, otherwise with that of the last attempt.
base::Result<std::string> OpenAICodexProvider::CallObserved(const base::Context& ctx, std::string_view system_prompt,
                                                            std::string_view user_prompt, std::string_view schema,
                                                            const CallObserverFunc& observer) {
  if (schema.empty()) {
    if (observer) observer(CallOutcome{});
    return NewBotError(errors::kCodeGeneral, "OpenAI Codex response schema is required");
  }
  CallOutcome outcome;
  std::shared_ptr<RetryExecutor> executor = executor_;
  base::Result<std::string> r = executor->Execute<std::string>(ctx, [&]() {
    // Without this reset, a retry that fails before streaming would report the usage of the
    // attempt before it.
    outcome = CallOutcome{};
    return attempt(ctx, system_prompt, user_prompt, schema, &outcome);
  });
  if (observer) observer(outcome);
  // The outer error has the general call code; the attempt's own code and status stay reachable
  // through the wrapped cause.
  if (!r.ok()) return NewBotErrorWithCause(errors::kCodeCallFailed, "OpenAI Codex API call failed", r.error());
  return r;
}

}  // namespace tools::bot::providers
