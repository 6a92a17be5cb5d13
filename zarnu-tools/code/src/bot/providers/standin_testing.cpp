/*
 * Serves scripted HTTP answers to tests: each POST is recorded, then answered from the queue, else
 * from the decision rules, else with a default. Handlers run on pool threads while the test pushes
 * replies and reads results, so mu_ guards the requests, queue, rules, stop flag and count of
 * written pieces. A reply is a list of steps, sent either as one plain body or piece by piece
 * through a content provider. Delays and holds go through sleep(), which the destructor
 * interrupts.
 */
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"

namespace tools::bot::providers {
namespace {

using providers::Value;

// Quotes and escapes the text, so the result can be placed straight into the JSON templates below.
std::string jsonString(const std::string& s) { return providers::ToJSON(Value::String(s)); }

}  // namespace

std::string StandIn::Recorded::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    // Names match without regard to case, and the first match wins. The unsigned char parameters
    // keep tolower within its defined range. A missing header and an empty one both give "".
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == std::tolower(b);
        })) {
      return v;
    }
  }
  return "";
}

StandIn::StandIn(int port) {
  // A reply that is delayed or held occupies its worker throughout, so several workers let other
  // requests proceed meanwhile.
  server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    // A failed bind leaves port_ at -1, which callers see as a port that is not positive.
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // The constructor returns only once the server is running, so a test can connect at once. After
  // a failed bind the wait below is skipped, as the server would never start running.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (port_ > 0 && !server_.is_running()) std::this_thread::yield();
}

StandIn::~StandIn() {
  {
    // The flag is set under the mutex that sleep() uses for its check, so no sleeper can miss the
    // wake-up. Waking the sleepers before stop() and join() keeps the shutdown from waiting out a
    // long delay or hold.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_.stop();
  thread_.join();
}

std::string StandIn::URL(const std::string& path) const { return base::Sprintf("http://127.0.0.1:%d%s", port_, path); }

void StandIn::Push(Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replies are used in the order pushed, one per request; when they run out, the rules or the
  // default take over again.
  replies_.push_back(std::move(reply));
}

std::vector<StandIn::Recorded> StandIn::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy, so the caller can read it while handlers add more requests.
  return requests_;
}

// Polls a counter that is never reset, so an earlier disconnect satisfies a later call at once. A
// disconnect is counted only when a write fails, so a client that leaves during a silent hold goes
// unnoticed.
bool StandIn::WaitClosed(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (closed_by_client_.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return closed_by_client_.load() > 0;
}

// The count runs over all replies since construction, not just the latest. Only pieces sent
// through the content provider add to it; plain bodies do not.
bool StandIn::WaitWritten(int pieces, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return written_cv_.wait_for(lock, timeout, [&] { return written_ >= pieces; });
}

bool StandIn::sleep(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

StandIn::Reply StandIn::JSON(int status, std::string body) {
  Reply r;
  r.status = status;
  r.steps = {Step{std::chrono::milliseconds(0), std::move(body)}};
  return r;
}

StandIn::Reply StandIn::Events(std::vector<std::string> pieces) {
  Reply r;
  // This content type makes handle() stream the reply even when there is only one piece.
  r.content_type = "text/event-stream";
  for (std::string& p : pieces) r.steps.push_back(Step{std::chrono::milliseconds(0), std::move(p)});
  return r;
}

// The prompt count is fixed at 3, so 5 completion tokens give a total of 8. The finish word goes
// between quotes as it stands, while the content is escaped.
std::string StandIn::ChatBody(const std::string& content, const std::string& finish, int completion_tokens) {
  return base::Sprintf(
      R"({"id":"c1","provider":"upstream","choices":[{"index":0,"message":{"role":"assistant","content":%s},"finish_reason":"%s"}],"usage":{"prompt_tokens":3,"completion_tokens":%d,"total_tokens":%d}})",
      jsonString(content), finish, completion_tokens, completion_tokens + 3);
}

// Cuts the content into pieces of delta bytes, then adds the finish, usage and [DONE] events. The
// 11 bytes of {"ok":true} with a delta of 4 give pieces of 4, 4 and 3, so six events in all. The
// delta must be above zero, since the loop advances by it.
std::vector<std::string> StandIn::ChatEvents(const std::string& content, size_t delta) {
  std::vector<std::string> out;
  for (size_t i = 0; i < content.size(); i += delta) {
    out.push_back(base::Sprintf(R"(data: {"choices":[{"index":0,"delta":{"content":%s}}]})",
                                jsonString(content.substr(i, delta))) +
                  "\n\n");
  }
  out.push_back(
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],\"provider\":\"upstream\"}\n\n");
  out.push_back(
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":5,\"total_tokens\":8}}\n\n");
  out.push_back("data: [DONE]\n\n");
  return out;
}

StandIn::Reply StandIn::Chat(const std::string& content, const std::string& finish, int prompt_tokens,
                             int completion_tokens, std::optional<double> cost) {
  std::string usage = base::Sprintf(R"("prompt_tokens":%d,"completion_tokens":%d,"total_tokens":%d)", prompt_tokens,
                                    completion_tokens, prompt_tokens + completion_tokens);
  // Without a cost the member is left out altogether, so a client can be tested on both forms.
  if (cost) usage += base::Sprintf(R"(,"cost":%v)", *cost);
  return JSON(
      200,
      base::Sprintf(
          R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":%s},"finish_reason":%s}],"usage":{%s}})",
          jsonString(content), jsonString(finish), usage));
}

void StandIn::SetDecisionRules(DecisionRules rules) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_ = std::move(rules);
}

StandIn::Reply StandIn::decisionReply(const DecisionRules& rules, const std::string& body) {
  base::Result<Value> req = ParseJSON(body);
  std::string answers;
  std::string model = rules.model;
  // A body that does not parse, or has no questions, still gets status 200, with an empty
  // "answers" object.
  const Value* questions = req.ok() ? req->Find("questions") : nullptr;
  if (questions != nullptr) {
    for (const auto& [id, q] : questions->members) {
      const Value* instructions = q.Find("instructions");
      const Value* criteria = q.Find("criteria");
      std::string text = instructions != nullptr ? instructions->text : "";
      // A "present" criterion marks a presence question; others count as classification. Each kind
      // has its own default answer, used when the lookup below finds nothing.
      bool presence = criteria != nullptr && criteria->Find("present") != nullptr;
      const DecisionAnswer* answer = presence ? &rules.presence_default : &rules.classify_default;
      if (presence) {
        // The name is everything after the last "Entity: ", whose length is the 8 added here, so
        // text ending in "Entity: blue" looks up "blue".
        size_t at = text.rfind("Entity: ");
        std::string name = at == std::string::npos ? "" : text.substr(at + 8);
        if (auto it = rules.presence.find(name); it != rules.presence.end()) answer = &it->second;
      } else {
        // The key is the first quoted phrase: in Is "red car" here, the quotes are at 3 and 11,
        // which gives the 7 characters red car. Without a closing quote the key is empty.
        size_t open = text.find('"');
        size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        std::string words = close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
        if (auto it = rules.classify.find(words); it != rules.classify.end()) answer = &it->second;
      }
      // The reply has one model for all questions, so the last answer that names one decides it.
      if (!answer->model.empty()) model = answer->model;
      std::string probs;
      for (const auto& [option, p] : answer->probabilities) {
        probs += base::Sprintf("%s%s:%v", probs.empty() ? "" : ",", jsonString(option), p);
      }
      answers += base::Sprintf(R"(%s%s:{"choice":%s,"probabilities":{%s},"confidence":1})", answers.empty() ? "" : ",",
                               jsonString(id), jsonString(answer->choice), probs);
    }
  }
  return JSON(200, base::Sprintf(R"({"id":"gen-1","provider":%s,"model":%s,"usage":{"cost":%v},"answers":{%s}})",
                                 jsonString(rules.provider), jsonString(model), rules.cost, answers));
}

StandIn::Reply StandIn::defaultReply(const httplib::Request& req) {
  // The path is tested first, so a request to a messages path gets the whole JSON even if it asks
  // for a stream.
  if (req.path.find("/messages") != std::string::npos) {
    return JSON(
        200,
        R"({"id":"m","type":"message","role":"assistant","content":[{"type":"text","text":"{\"ok\":true}"}],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})");
  }
  // This is a plain text search, so the body must carry the flag without a space after the colon.
  if (req.body.find("\"stream\":true") != std::string::npos) return Events(ChatEvents("{\"ok\":true}"));
  return JSON(200, ChatBody("{\"ok\":true}"));
}

void StandIn::handle(const httplib::Request& req, httplib::Response& res) {
  Reply reply;
  {
    // Recording the request and choosing its reply happen under one lock, so the nth recorded
    // request is the one that took the nth turn. decisionReply and defaultReply run with mu_ held
    // and must not lock it themselves.
    std::lock_guard<std::mutex> lock(mu_);
    Recorded rec{req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    requests_.push_back(std::move(rec));
    if (replies_.empty() && rules_) {
      reply = decisionReply(*rules_, req.body);
    } else if (replies_.empty()) {
      reply = defaultReply(req);
    } else {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
  }
  // Replaces the body with the request's headers inside an error message, so a test can read what
  // the client sent from the error it reports.
  if (reply.echo_headers) {
    std::string all;
    for (const auto& [k, v] : req.headers) all += k + "=" + v + "; ";
    reply.steps = {Step{std::chrono::milliseconds(0),
                        base::Sprintf(R"({"error":{"code":"echo","message":%s}})", jsonString(all))}};
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  // A single step without a hold goes out as a plain body, unless it is an event stream or has to
  // break off early.
  const bool chunked = reply.steps.size() > 1 || reply.hold.count() > 0 || reply.content_type == "text/event-stream";
  if (!chunked && !reply.close_early) {
    res.set_content(reply.steps.empty() ? std::string() : reply.steps[0].data, reply.content_type);
    return;
  }
  // The server calls the provider after this handler has returned, so the reply needs shared
  // ownership to outlive the local variable.
  auto shared = std::make_shared<Reply>(std::move(reply));
  auto provider = [this, shared](size_t, httplib::DataSink& sink) {
    for (const Step& step : shared->steps) {
      if (step.delay.count() > 0 && !sleep(step.delay)) return false;
      // A failed write is how a departed client shows itself; WaitClosed watches this counter.
      if (!step.data.empty() && !sink.write(step.data.data(), step.data.size())) {
        ++closed_by_client_;
        return false;
      }
      if (!step.data.empty()) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          // Counted only after the write succeeded, so WaitWritten does not report a piece that is
          // still pending.
          ++written_;
        }
        written_cv_.notify_all();
      }
    }
    if (shared->hold.count() > 0) {
      // Send nothing for the hold, waking every few milliseconds so that a
      // stopping stand-in ends it.
      auto until = std::chrono::steady_clock::now() + shared->hold;
      while (std::chrono::steady_clock::now() < until) {
        if (!sleep(std::chrono::milliseconds(10))) return false;
      }
    }
    // Returning false without done() breaks the connection off, so a chunked body lacks its final
    // chunk and the client sees a cut answer.
    if (shared->close_early) return false;
    sink.done();
    return true;
  };
  if (chunked) {
    res.set_chunked_content_provider(shared->content_type, provider);
  } else {
    // An announced length that the body never reaches.
    const size_t announced = (shared->steps.empty() ? 0 : shared->steps[0].data.size()) + 100;
    // Reached only for an early close with at most one step and no hold. A body of 20 bytes is
    // announced as 120, so the client is still expecting 100 when the connection ends. The lambda
    // drops the length argument that the shared provider does not take.
    res.set_content_provider(
        announced, shared->content_type,
        [provider](size_t offset, size_t, httplib::DataSink& sink) { return provider(offset, sink); });
  }
}

}  // namespace tools::bot::providers
