/*
 * Asks a decision service to choose among options for a set of questions about one text, and finds
 * where and under which capability name to ask. Choice splits the questions into chunks that are
 * meant to fit a token budget, posts each chunk with the full state, and merges the decoded
 * answers. Endpoint joins a provider's base URL and capability path from the catalogue, and Router
 * checks that the provider declares the capability. Failures come back as errors, with sentinels
 * wrapped for the cases a caller may want to tell apart.
 */
#include "zarnu-tools/code/src/decision/client.h"

#include <algorithm>

#include "base/format.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/raw.h"
#include "zarnu-tools/code/src/bot/providers/diagnostic.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"
#include "zarnu-tools/code/src/bot/providers/transport.h"
#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::decision {
namespace {

using bot::providers::Value;

// The error is never deleted, so the returned reference stays valid until the process ends.
const base::Error& sentinel(const char* text) {
  // Each caller keeps its own static; this only builds it.
  return *new base::Error(base::Error::New(text));
}

// A missing, non-numeric or unparsable value becomes 0, so a caller cannot tell an absent cost or
// confidence from a real zero.
double number(const Value* v) {
  if (v == nullptr || v->kind != Value::Kind::kNumber) return 0;
  base::Result<double> d = jsonx::ParseFloat(v->text);
  return d.ok() ? *d : 0;
}

std::string text(const Value* v) { return v != nullptr && v->is_string() ? v->text : ""; }

// Lenient about absent fields, which become empty or zero, but strict about shape: the body and
// each answer must be objects. On an error out may be partly filled, and the caller must not use
// it.
base::Error decodeResponse(const std::string& body, Response* out) {
  base::Result<Value> v = bot::providers::ParseJSON(body);
  if (!v.ok()) return v.error();
  if (!v->is_object()) return base::Error::New("json: the answer is not an object");
  out->model = text(v->Find("model"));
  out->provider = text(v->Find("provider"));
  out->generation_id = text(v->Find("id"));
  if (const Value* u = v->Find("usage"); u != nullptr && u->is_object()) out->cost = number(u->Find("cost"));
  if (const Value* answers = v->Find("answers"); answers != nullptr && answers->is_object()) {
    // The ids come from the service and are not compared with the questions asked, so a question
    // without an answer is simply absent from the result.
    for (const auto& [id, a] : answers->members) {
      if (!a.is_object()) return base::Errorf("json: answer %q is not an object", id);
      decision::Choice c;
      c.option = text(a.Find("choice"));
      c.confidence = number(a.Find("confidence"));
      if (const Value* p = a.Find("probabilities"); p != nullptr && p->is_object()) {
        for (const auto& [k, n] : p->members) c.probabilities[k] = number(&n);
      }
      out->answers[id] = std::move(c);
    }
  }
  return base::Error();
}

}  // namespace

State NewState(std::string text) {
  State s;
  s.text_ = std::move(text);
  // Marks the state as built through this function. Even an empty text is valid this way, while
  // Choice refuses a state that was never constructed.
  s.valid_ = true;
  return s;
}

const base::Error& ErrProviderNotInCatalog() {
  static const base::Error& e = sentinel("decision: provider not in the catalog");
  return e;
}
const base::Error& ErrNoEndpoint() {
  static const base::Error& e = sentinel("decision: provider definition declares no endpoint");
  return e;
}
const base::Error& ErrNoCapabilityPath() {
  static const base::Error& e = sentinel("decision: provider definition declares no path for the capability");
  return e;
}
const base::Error& ErrNoSuchCapability() {
  static const base::Error& e = sentinel("decision: provider declares no such capability");
  return e;
}

// Counts four bytes to a token, not four characters, plus one: 8 bytes give 3 and an empty text
// gives 1.
int64_t EstimateTokens(std::string_view t) { return static_cast<int64_t>(t.size()) / 4 + 1; }

int64_t QuestionTokens(const Question& q) {
  int64_t n = EstimateTokens(q.prompt);
  // Key and text are divided separately and rounded down, and the 2 keeps short options from
  // counting as nothing. A key of 3 bytes with a text of 8 adds 0 + 2 + 2 = 4.
  for (const auto& [k, c] : q.options) n += static_cast<int64_t>(k.size()) / 4 + static_cast<int64_t>(c.size()) / 4 + 2;
  return n;
}

base::Result<std::vector<std::vector<std::string>>> ChunkQuestions(std::string_view state,
                                                                   const std::map<std::string, Question>& questions,
                                                                   int64_t budget) {
  const int64_t state_tokens = EstimateTokens(state);
  // Equality is refused too, since it would leave no room for even one question.
  if (state_tokens >= budget) {
    return base::Errorf("decision: the scene is %d tokens against a %d-token window, and the scene is never chunked",
                        state_tokens, budget);
  }
  std::vector<std::vector<std::string>> chunks;
  std::vector<std::string> current;
  // Each chunk starts from the cost of the state, because the state is sent again with every
  // chunk.
  int64_t total = state_tokens;
  for (const auto& [id, q] : questions) {  // std::map iterates in ascending byte order
    const int64_t t = QuestionTokens(q);
    // With a state of 100, a budget of 150 and questions of 30, 20 and 10, the first two reach
    // exactly 150 and stay together; the third would make 160 and opens a new chunk at 110. The
    // test for empty means a question too large for the remaining room still gets a chunk of its
    // own, which then exceeds the budget.
    if (!current.empty() && total + t > budget) {
      chunks.push_back(std::move(current));
      // A moved-from vector has no specified content, so it is cleared before being filled again.
      current.clear();
      total = state_tokens;
    }
    current.push_back(id);
    total += t;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

HTTPClient::HTTPClient(std::string endpoint, std::string api_key, std::string model)
    : endpoint_(std::move(endpoint)), api_key_(std::move(api_key)), model_(std::move(model)) {}

base::Result<Response> HTTPClient::Choice(const base::Context& ctx, const Request& request) {
  // Without questions there is nothing to ask: the result is empty, no request is made and the
  // state is not examined.
  if (request.questions.empty()) return Response{};
  if (!request.state.Valid()) return base::Error::New("decision: the request carries an unconstructed State");
  base::Result<std::vector<std::vector<std::string>>> chunks =
      ChunkQuestions(request.state.String(), request.questions, token_budget_);
  if (!chunks.ok()) return chunks.error();
  Response merged;
  // Chunks are sent one after another. If one fails, the whole call fails and the answers already
  // received are dropped.
  for (const std::vector<std::string>& ids : *chunks) {
    base::Result<Response> r = post(ctx, request.state.String(), request, ids);
    if (!r.ok()) return r.error();
    for (auto& [id, c] : r->answers) merged.answers[id] = std::move(c);
    // Costs add up over the chunks, whereas model, provider and generation id keep the values of
    // the last one.
    merged.cost += r->cost;
    merged.model = r->model;
    merged.provider = r->provider;
    merged.generation_id = r->generation_id;
  }
  return merged;
}

base::Result<Response> HTTPClient::post(const base::Context& ctx, const std::string& state, const Request& request,
                                        const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, Value>> questions;
  for (const std::string& id : ids) {
    // The ids were taken from this same map by ChunkQuestions, so at() finds each of them.
    const Question& q = request.questions.at(id);
    std::vector<std::pair<std::string, Value>> criteria;
    for (const auto& [k, c] : q.options) criteria.emplace_back(k, Value::String(c));
    questions.emplace_back(id, Value::Object({{"type", Value::String("choice")},
                                              {"instructions", Value::String(q.prompt)},
                                              {"criteria", Value::Object(std::move(criteria))}}));
  }
  const std::string body = bot::providers::ToJSON(Value::Object({{"model", Value::String(model_)},
                                                                 {"state", Value::String(state)},
                                                                 {"questions", Value::Object(std::move(questions))}}));
  bot::providers::HTTPRequest req{endpoint_,
                                  {{"Content-Type", "application/json"}},
                                  body,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kDecisionTimeout)};
  // An empty key sends no Authorization header at all, instead of a bearer value with nothing in
  // it.
  if (!api_key_.empty()) req.headers.emplace_back("Authorization", "Bearer " + api_key_);
  bot::providers::HTTPAnswer answer;
  base::Error err = bot::providers::PostAndRead(ctx, req, bot::providers::kMaxErrorBody, &answer);
  // got_head separates a call that failed before the response head arrived from one that broke off
  // later, so the message says which stage failed.
  if (err && !answer.got_head) return base::Errorf("decision: call %s: %w", endpoint_, err);
  if (err) return base::Errorf("decision: read response: %w", err);
  // Any status outside 200 to 299 is an error, and its body is used only for the diagnostic, not
  // decoded as an answer.
  if (answer.head.status < 200 || answer.head.status > 299) {
    return base::Errorf("decision: %s returned %d: %s", endpoint_, answer.head.status,
                        bot::providers::DiagnosticField(answer.body, api_key_));
  }
  Response out;
  if (base::Error e = decodeResponse(answer.body, &out)) return base::Errorf("decision: decode response: %w", e);
  return out;
}

base::Result<std::string> Endpoint(std::string_view provider, std::string_view capability) {
  base::Result<::providercatalog::Catalog> catalog = ::providercatalog::Load();
  if (!catalog.ok()) return base::Errorf("decision: load the provider catalog: %w", catalog.error());
  const ::providercatalog::Provider* found = nullptr;
  for (const auto& p : catalog->providers) {
    // found points into the catalogue held by this function, so the catalogue must stay alive
    // until the result has been built.
    if (p.id == provider) found = &p;
  }
  if (found == nullptr) return base::Errorf("%w: %s", ErrProviderNotInCatalog(), provider);
  const std::string& base_url = found->base_url;
  const size_t scheme = base_url.find("://");
  if (scheme == std::string::npos || scheme == 0 || base_url.size() == scheme + 3 || base_url[scheme + 3] == '/') {
    return base::Errorf("%w: %s base_url %q", ErrNoEndpoint(), provider, base_url);
  }
  auto it = found->capability_paths.find(std::string(capability));
  // An empty path counts as undeclared; otherwise the bare base URL would be returned as the
  // endpoint.
  if (it == found->capability_paths.end() || it->second.empty()) {
    return base::Errorf("%w: %s %s", ErrNoCapabilityPath(), provider, capability);
  }
  std::string out = base_url;
  // Avoids a double slash: a base ending in "/v1/" and a path "/decide" give "/v1/decide". No
  // slash is inserted, so the path must bring its own.
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out + it->second;
}

std::optional<std::vector<std::string>> CatalogLookup::Capabilities(std::string_view provider) const {
  return tools::providercatalog::Capabilities(provider);
}

base::Result<std::string> Router::Route(std::string_view provider, std::string_view short_name) const {
  // The caller passes the name without its prefix: "choice" is looked up, and returned, as
  // "decision.choice".
  const std::string full = "decision." + std::string(short_name);
  std::optional<std::vector<std::string>> caps = source_->Capabilities(provider);
  // No list means the provider is unknown, while an empty list means it is known but declares
  // nothing; the two end in different sentinels.
  if (!caps) return base::Errorf("%w: %s", ErrProviderNotInCatalog(), provider);
  if (std::find(caps->begin(), caps->end(), full) != caps->end()) return full;
  return base::Errorf("%w: %s does not declare %s", ErrNoSuchCapability(), provider, full);
}

}  // namespace tools::decision
