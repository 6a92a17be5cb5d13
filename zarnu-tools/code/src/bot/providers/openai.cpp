/*
 * Turns a pair of prompts into one chat-completions exchange, or several when tries fail or an
 * answer is cut off, and hands back JSON text. Call goes through CallObserved to Complete, which
 * runs attempt under the retry executor; attempt builds the body anew for each try and sends it
 * through onePiece or streamed, depending on the idle limit. Answers with a status other than 200
 * end in httpError on both paths, so their wording agrees. The methods here only read the
 * configuration once the constructor is done, and WithSampling changes a copy instead.
 */
#include "zarnu-tools/code/src/bot/providers/openai.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/diagnostic.h"
#include "zarnu-tools/code/src/bot/providers/schema.h"
#include "zarnu-tools/code/src/bot/providers/stream.h"
#include "zarnu-tools/code/src/bot/providers/transport.h"
#include "zarnu-tools/code/src/bot/providers/watchdog.h"

namespace tools::bot::providers {
namespace {

using errors::kCodeCallFailed;
using errors::NewBotError;
using errors::NewBotErrorWithCause;
using providers::Value;

constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(900);

// Value has no factory for doubles, so the node is filled by hand; its text is what goes on the
// wire.
Value number(double v) {
  Value out;
  out.kind = Value::Kind::kNumber;
  out.text = base::FormatFloat(v);
  return out;
}

// substr clamps to the length of s, so a shorter s compares unequal instead of throwing. A
// Content-Type of "text/event-stream; charset=utf-8" matches its bare form.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Sums usage over the completions of one call.
struct UsageSum {
  Usage total;
  int completions = 0;
  int with_cost = 0;
  double cost = 0;
  int64_t reasoning = 0;

  // The cost is gathered apart from total, which keeps its own cost unset until Result decides
  // whether the sum is complete.
  void Add(const Usage& u) {
    ++completions;
    total.prompt_tokens += u.prompt_tokens;
    total.completion_tokens += u.completion_tokens;
    total.total_tokens += u.total_tokens;
    reasoning += u.ReasoningTokens();
    if (u.cost) {
      ++with_cost;
      cost += *u.cost;
    }
  }
  // A failed completion counts without a cost, which makes Result withhold the sum: one completion
  // at 0.02 and then a failure give completions 2 and with_cost 1, so no cost is reported rather
  // than one that is too low.
  void AddFailed() { ++completions; }
  Usage Result() const {
    Usage u = total;
    if (reasoning > 0) u.completion_tokens_details = CompletionTokensDetails{reasoning};
    if (completions > 0 && with_cost == completions) u.cost = cost;
    return u;
  }
};

}  // namespace

// config is moved from in the initialiser, so the body must read config_. The default time-out has
// to be set before SetBudget takes it. The 3 counts retries after the first try: a lasting 503
// makes four requests.
OpenAICompatProvider::OpenAICompatProvider(OpenAICompatConfig config) : config_(std::move(config)) {
  if (config_.timeout.count() <= 0) config_.timeout = kDefaultTimeout;
  executor_ = std::make_shared<RetryExecutor>(3, 1000, 30000, 2.0);
  executor_->SetProvider(config_.name);
  executor_->SetBudget(config_.timeout);
}

// Both settings are replaced outright, so an empty optional clears the configured value instead of
// keeping it.
std::shared_ptr<Provider> OpenAICompatProvider::WithSampling(std::optional<Reasoning> reasoning,
                                                             std::optional<double> temperature) const {
  auto copy = std::make_shared<OpenAICompatProvider>(*this);
  copy->config_.reasoning = reasoning;
  copy->config_.temperature = temperature;
  // The reasoning allowance comes on top of the answer's budget: 2000 with 4000 for reasoning
  // gives 6000. Where no limit was configured (0), the copy does send one, 4000.
  if (reasoning && reasoning->enabled && reasoning->max_tokens > 0) copy->config_.max_tokens += reasoning->max_tokens;
  return copy;
}

// An empty result covers two cases alike: the schema could not be made strict, or there is no
// strict form to send.
std::string OpenAICompatProvider::EffectiveSchema(std::string_view schema) const {
  base::Result<std::optional<std::string>> strict = StrictSchema(schema);
  if (!strict.ok() || !strict->has_value()) return "";
  return **strict;
}

// The order of the emplace_back calls is the order on the wire, so moving one changes the bytes
// sent, which the golden test compares in full.
base::Result<std::string> OpenAICompatProvider::RequestBody(const CompletionRequest& request, bool stream) const {
  std::vector<std::pair<std::string, Value>> body;
  body.emplace_back("model", Value::String(request.model.empty() ? config_.model : request.model));
  std::vector<Value> messages;
  for (const Message& m : request.messages) {
    messages.push_back(Value::Object({{"role", Value::String(m.role)}, {"content", Value::String(m.content)}}));
  }
  body.emplace_back("messages", Value::Array(std::move(messages)));
  // A request's own limit wins from 1 upwards; otherwise the configured one applies, and if that
  // is not above 0 either, no limit member is sent.
  const int64_t budget = request.max_tokens >= 1 ? request.max_tokens : config_.max_tokens;
  if (budget > 0) {
    body.emplace_back(config_.max_completion_tokens ? "max_completion_tokens" : "max_tokens", Value::Int(budget));
  }
  if (!config_.omit_sampling_params) {
    // The optionals are tested for presence, not value, so an explicit temperature of 0 is sent as
    // 0 and does not fall through to 0.7.
    body.emplace_back("temperature", number(request.temperature   ? *request.temperature
                                            : config_.temperature ? *config_.temperature
                                                                  : 0.7));
  }
  if (config_.reasoning && config_.reasoning_dialect == kReasoningField) {
    std::vector<std::pair<std::string, Value>> r{{"enabled", Value::Bool(config_.reasoning->enabled)}};
    if (config_.reasoning->max_tokens != 0) r.emplace_back("max_tokens", Value::Int(config_.reasoning->max_tokens));
    body.emplace_back("reasoning", Value::Object(std::move(r)));
  }
  if (config_.reasoning && config_.reasoning_dialect == kReasoningThinking) {
    body.emplace_back("thinking",
                      Value::Object({{"type", Value::String(config_.reasoning->enabled ? "enabled" : "disabled")}}));
  }
  const bool tool = config_.structured_output_mode == "tool_strict";
  // Stays empty when there is no schema or the builder yields nothing for it; then neither
  // response_format nor tools is sent.
  std::optional<std::string> structured;
  if (!request.schema.empty()) {
    base::Result<std::optional<std::string>> built =
        tool ? BuildStructuredTool(request.schema) : BuildResponseFormat(request.schema);
    if (!built.ok()) {
      return errors::NewBotErrorWithCause(
          errors::kCodeGeneral,
          base::Sprintf(tool ? "%s: failed to prepare structured tool schema" : "%s: failed to prepare response schema",
                        config_.name),
          built.error());
    }
    structured = *built;
  }
  // The builders return JSON text, which is parsed so that it nests as a member; Value::String
  // would send it quoted. Text that does not parse becomes null.
  auto parsed = [](const std::string& text) {
    base::Result<Value> v = providers::ParseJSON(text);
    return v.ok() ? *v : Value();
  };
  if (structured && !tool) body.emplace_back("response_format", parsed(*structured));
  if (config_.require_parameters) {
    body.emplace_back("provider", Value::Object({{"require_parameters", Value::Bool(true)}}));
  }
  if (structured && tool) {
    body.emplace_back("tools", parsed(*structured));
    // With "auto" the model may answer in plain content instead of calling the tool, so either
    // kind of answer can come back.
    body.emplace_back("tool_choice", Value::String("auto"));
  }
  if (!config_.reasoning_effort.empty()) body.emplace_back("reasoning_effort", Value::String(config_.reasoning_effort));
  body.emplace_back("stream", Value::Bool(stream));
  if (stream) body.emplace_back("stream_options", Value::Object({{"include_usage", Value::Bool(true)}}));
  return providers::ToJSON(Value::Object(std::move(body)));
}

// Every 4xx gets the general code, 429 included, and all other statuses, such as 302 and 503, get
// the call-failed code. The status travels on the error as well, so a 429 can still be told apart
// from a 400.
base::Error OpenAICompatProvider::httpError(int status, std::string_view body) const {
  const bool client = status >= 400 && status <= 499;
  std::string message = client ? base::Sprintf("%s API bad request returned status %d", config_.name, status)
                               : base::Sprintf("%s API returned status %d", config_.name, status);
  // The key is passed along so that it can be masked: an error page may echo the request's
  // headers, and this text ends up in the message.
  const std::string diag = ProviderErrorDiagnostic(body, config_.api_key);
  if (config_.name == "openrouter" && status == 404 &&
      (diag.find("No endpoints found that can handle the requested parameters") != std::string::npos ||
       diag.find("No allowed providers are available") != std::string::npos)) {
    message += base::Sprintf(
        ": no allowed provider supports structured output for %s; the OpenRouter account's allowed providers must "
        "include one that does",
        config_.model);
  }
  if (!diag.empty()) message += ": " + diag;
  return errors::NewBotErrorWithStatus(client ? errors::kCodeGeneral : kCodeCallFailed, message, status, base::Error());
}

// The lambda runs once per try and fails with that try's own error, which stays reachable as the
// cause under the message added here.
base::Result<CompletionResponse> OpenAICompatProvider::Complete(const base::Context& ctx,
                                                                const CompletionRequest& request) {
  std::shared_ptr<RetryExecutor> executor = executor_;
  base::Result<CompletionResponse> r = executor->Execute<CompletionResponse>(
      ctx, [&]() -> base::Result<CompletionResponse> { return attempt(ctx, request); });
  if (!r.ok()) {
    return NewBotErrorWithCause(kCodeCallFailed, base::Sprintf("%s API call failed after retries", config_.name),
                                r.error());
  }
  return r;
}

base::Result<CompletionResponse> OpenAICompatProvider::attempt(const base::Context& ctx,
                                                               const CompletionRequest& request) {
  const bool stream = config_.stream_idle_timeout.count() > 0;
  base::Result<std::string> body = RequestBody(request, stream);
  if (!body.ok()) return body.error();
  return stream ? streamed(ctx, *body) : onePiece(ctx, *body);
}

base::Result<CompletionResponse> OpenAICompatProvider::onePiece(const base::Context& ctx, const std::string& body) {
  HTTPRequest req{config_.base_url, {{"Content-Type", "application/json"}}, body, config_.timeout};
  if (!config_.api_key.empty()) req.headers.emplace_back("Authorization", "Bearer " + config_.api_key);
  HTTPAnswer answer;
  if (base::Error err = PostAndRead(ctx, req, kMaxErrorBody, &answer)) {
    // Without a head there is no status to report. With a head and a status other than 200, the
    // read error is dropped on purpose: control falls to httpError, which reports the status and
    // whatever part of the body arrived.
    if (!answer.got_head) {
      return NewBotErrorWithCause(kCodeCallFailed, base::Sprintf("failed to call %s API", config_.name), err);
    }
    if (answer.head.status == 200) return NewBotErrorWithCause(kCodeCallFailed, "failed to read response", err);
  }
  if (answer.head.status != 200) return httpError(answer.head.status, answer.body);
  return ParseCompletionBody(config_.name, answer.body);
}

base::Result<CompletionResponse> OpenAICompatProvider::streamed(const base::Context& ctx, const std::string& body) {
  // A child context lets the watchdog end this exchange alone, with a cause that tells a stall
  // from the caller's own cancel.
  auto [rctx, cancel] = base::WithCancelCause(ctx);
  // An idle expiry surfaces as some read or transport error, so each error of the exchange passes
  // through here to be replaced by the stall message when the cause is ErrStreamIdle. rctx is
  // captured by copy because a structured binding cannot be captured by reference before C++20.
  auto stall = [&, rctx = rctx](const base::Error& e) -> base::Error {
    if (base::Is(rctx.Cause(), ErrStreamIdle())) {
      return NewBotError(kCodeCallFailed,
                         base::Sprintf("%s stalled: no data for %s (model %s); the provider accepted the request and "
                                       "stopped responding",
                                       config_.name, base::FormatDuration(config_.stream_idle_timeout), config_.model));
    }
    return e;
  };
  HTTPRequest req{
      config_.base_url, {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}}, body, config_.timeout};
  if (!config_.api_key.empty()) req.headers.emplace_back("Authorization", "Bearer " + config_.api_key);
  HTTPHead head;
  bool got_head = false;
  bool events = false;
  std::string plain;
  base::Error feed_err;
  StreamAssembler assembler(config_.name, config_.api_key);
  base::Error err;
  {
    Watchdog watchdog(config_.stream_idle_timeout, cancel);
    if (const base::Error& unwatched = watchdog.Err()) {
      cancel(base::Error());
      return NewBotErrorWithCause(kCodeCallFailed, base::Sprintf("failed to call %s API", config_.name), unwatched);
    }
    err = Post(
        rctx, req,
        [&](const HTTPHead& h) {
          // Arming comes before the bytes are looked at, so any arrival, a keep-alive comment
          // included, restarts the idle limit.
          watchdog.Arm();
          head = h;
          got_head = true;
          events = head.status == 200 && startsWith(head.Header("Content-Type"), "text/event-stream");
          return true;
        },
        [&](std::string_view piece) {
          watchdog.Arm();
          if (head.status != 200) {
            // The size is checked before appending, so plain may pass the limit by up to one
            // piece. Returning false makes Post end with ErrStopped, which finished_early accepts
            // for these statuses.
            if (plain.size() >= kMaxErrorBody) return false;
            plain.append(piece);
            return true;
          }
          if (!events) {
            plain.append(piece);
            return true;
          }
          // Post would only report ErrStopped, so the parse error is kept aside and looked at
          // first afterwards. Stopping at done() avoids waiting for the server to close the
          // connection.
          feed_err = assembler.Feed(piece);
          return !feed_err && !assembler.done();
        });
    watchdog.Stop();
  }
  // Releases the child context. The watchdog is stopped by now, and stall relies on an idle cause
  // set earlier outliving this second cancel.
  cancel(base::Error());
  if (feed_err) return stall(feed_err);
  const bool finished_early = base::Is(err, ErrStopped()) && (assembler.done() || head.status != 200);
  if (err && !finished_early) {
    if (!got_head) {
      return stall(NewBotErrorWithCause(kCodeCallFailed, base::Sprintf("failed to call %s API", config_.name), err));
    }
    if (head.status == 200) {
      return stall(NewBotErrorWithCause(kCodeCallFailed,
                                        events ? "failed to read response stream" : "failed to read response", err));
    }
  }
  if (head.status != 200) return httpError(head.status, plain);
  // A server may ignore the stream request and answer with one JSON document, which is then parsed
  // as in onePiece.
  if (!events) return ParseCompletionBody(config_.name, plain);
  return assembler.Finish();
}

base::Result<std::string> OpenAICompatProvider::Call(const base::Context& ctx, std::string_view system_prompt,
                                                     std::string_view user_prompt, std::string_view schema) {
  return CallObserved(ctx, system_prompt, user_prompt, schema, nullptr);
}

base::Result<std::string> OpenAICompatProvider::CallObserved(const base::Context& ctx, std::string_view system_prompt,
                                                             std::string_view user_prompt, std::string_view schema,
                                                             const CallObserverFunc& observer) {
  CompletionRequest request;
  request.messages.push_back(Message{"system", std::string(system_prompt)});
  if (!user_prompt.empty()) request.messages.push_back(Message{"user", std::string(user_prompt)});
  request.schema = std::string(schema);
  UsageSum sum;
  base::Result<CompletionResponse> last = Complete(ctx, request);
  if (last.ok()) {
    sum.Add(last->usage);
    // A cut-off answer is a successful completion to the retry executor, so the repeat is made
    // here, once and with the same request. If it fails, its error replaces the first answer, but
    // the first answer's tokens stay in the sum.
    if (last->finish_reason == "length") {
      last = Complete(ctx, request);
      if (last.ok()) {
        sum.Add(last->usage);
      } else {
        sum.AddFailed();
      }
    }
  } else {
    sum.AddFailed();
  }
  // The observer runs before the returns below, so it sees the usage of failed and truncated calls
  // too; content and finish reason are filled in only when the last completion succeeded.
  if (observer) {
    CallOutcome outcome;
    outcome.usage = sum.Result();
    if (last.ok()) {
      outcome.finish_reason = last->finish_reason;
      outcome.content = last->content;
      outcome.served_by = last->served_by;
    }
    observer(outcome);
  }
  if (!last.ok()) return base::Errorf("Call: %w", last.error());
  if (last->finish_reason == "length") {
    // config_.budgets is a plain pointer that the provider does not own; its target must outlive
    // the provider and its copies.
    const OutputBudgets& budgets = config_.budgets ? *config_.budgets : ProcessBudgets();
    const std::string at = config_.max_tokens > 0 ? base::Sprintf("max_tokens=%d", config_.max_tokens)
                                                  : std::string("no max_tokens sent (the server's own limit)");
    return NewBotError(
        errors::kCodeTruncated,
        base::Sprintf("%s response truncated: finish_reason=length at %s (used all %d completion tokens); this "
                      "model's configured budget wasn't enough for this response — raise its token budget rather "
                      "than retrying at the same one. %s",
                      config_.name, at, last->usage.completion_tokens,
                      budgets.BudgetProvenance(config_.name, config_.model)));
  }
  // Valid JSON goes back unchanged; other content is wrapped, for example as {"raw_response":"just
  // words"}, so callers can parse the result in both cases.
  if (IsJSON(last->content)) return last->content;
  return RawResponseEnvelope(last->content);
}

}  // namespace tools::bot::providers
