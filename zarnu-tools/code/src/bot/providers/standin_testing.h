// StandIn plays a model provider on 127.0.0.1 for the provider clients'
// tests: it records every request and answers each with the next scripted
// Reply (a status, headers, body pieces with delays, a hold with nothing
// sent, an early close), or with a plain chat answer when none is queued.
// Set decision rules and it plays the decision service instead when nothing
// is queued, answering each question of a request by rule.
// Runs on a server thread of its own; stops when destroyed.
//
//   StandIn s;
//   s.Push(StandIn::Events({"data: {...}\n\n", "data: [DONE]\n\n"}));
//   config.base_url = s.URL("/v1/chat/completions");
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_STANDIN_TESTING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_STANDIN_TESTING_H_

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tools::bot::providers {

class StandIn {
 public:
  struct Step {
    std::chrono::milliseconds delay{0};
    std::string data;
  };
  struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Written in order; a chunked answer when there is more than one step or
    // a hold, else one piece with its length.
    std::vector<Step> steps;
    // After the steps, keep the connection open this long sending nothing.
    std::chrono::milliseconds hold{0};
    // End the answer without its proper end (an early close).
    bool close_early = false;
    // Answer with the request's headers as a JSON error message (an echo).
    bool echo_headers = false;
  };
  struct Recorded {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string Header(const std::string& name) const;
  };

  // port 0 picks a free one.
  explicit StandIn(int port = 0);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  std::string URL(const std::string& path) const;
  void Push(Reply reply);
  std::vector<Recorded> Requests();
  // Connections whose writes failed because the client had gone.
  int ClosedByClient() const { return closed_by_client_.load(); }
  // Waits up to timeout for a client close to be seen.
  bool WaitClosed(std::chrono::milliseconds timeout);
  // Waits up to timeout until the answers sent piece by piece have written
  // this many steps with data, counted over every request; whether they
  // have.
  bool WaitWritten(int pieces, std::chrono::milliseconds timeout);

  // A one-piece JSON answer.
  static Reply JSON(int status, std::string body);
  // An event stream, one step per piece.
  static Reply Events(std::vector<std::string> pieces);
  // A one-piece chat answer with this content and finish reason.
  static std::string ChatBody(const std::string& content, const std::string& finish = "stop",
                              int completion_tokens = 5);
  // The event lines of a streamed chat answer of content, ending in [DONE].
  static std::vector<std::string> ChatEvents(const std::string& content, size_t delta = 64);
  // A one-piece chat answer with its content, finish reason and usage: the
  // token counts and, when given, "cost" in US dollars.
  static Reply Chat(const std::string& content, const std::string& finish, int prompt_tokens, int completion_tokens,
                    std::optional<double> cost);

  // One decision answer: the chosen option and the distribution.
  struct DecisionAnswer {
    std::string choice;
    std::map<std::string, double> probabilities;
    // The model the response names instead of the rules' one, when set.
    std::string model;
  };
  // How the decision service answers: a presence question (options
  // "present" and "mentioned") by the entity named after "Entity: " in its
  // instructions, a classify question (options "character", "place",
  // "object", "none") by the words quoted in its instructions, else by the
  // default of its kind; the response names provider and model and reports
  // cost as "usage.cost".
  struct DecisionRules {
    std::string provider;
    std::string model;
    double cost = 0;
    std::map<std::string, DecisionAnswer> presence;
    std::map<std::string, DecisionAnswer> classify;
    DecisionAnswer presence_default{"mentioned", {{"mentioned", 0.8}, {"present", 0.2}}, ""};
    DecisionAnswer classify_default{"none", {{"none", 1}}, ""};
  };
  // Answers requests by rules whenever nothing is queued.
  void SetDecisionRules(DecisionRules rules);

 private:
  // The answer when nothing is queued: an Anthropic message for a messages
  // path, else a chat answer, streamed when the request asked for a stream.
  static Reply defaultReply(const httplib::Request& req);
  static Reply decisionReply(const DecisionRules& rules, const std::string& body);
  void handle(const httplib::Request& req, httplib::Response& res);
  bool sleep(std::chrono::milliseconds d);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<Reply> replies_;
  std::optional<DecisionRules> rules_;
  std::vector<Recorded> requests_;
  std::atomic<int> closed_by_client_{0};
  std::condition_variable written_cv_;
  int written_ = 0;  // guarded by mu_
};

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_STANDIN_TESTING_H_
