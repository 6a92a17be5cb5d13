// The decision service client: a batch of multiple-choice questions about one
// shared text (the state) goes to the service in as few exchanges as fit the
// token budget; each answer names the chosen option, a probability per option
// and a confidence. Errors are plain wrapped errors beginning "decision: " or
// around one of the sentinels below. Safe from several threads.
//
//   decision::HTTPClient c(endpoint, key, model);
//   base::Result<decision::Response> r = c.Choice(ctx, request);
#ifndef ZARNU_TOOLS_CODE_SRC_DECISION_CLIENT_H_
#define ZARNU_TOOLS_CODE_SRC_DECISION_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace tools::decision {

// The shared text of a request; only NewState makes a valid one.
class State {
 public:
  State() = default;
  const std::string& String() const { return text_; }
  bool Valid() const { return valid_; }

 private:
  friend State NewState(std::string text);
  std::string text_;
  bool valid_ = false;
};

State NewState(std::string text);

struct Question {
  // Kept for callers; not sent.
  std::string capability;
  std::string prompt;
  // Option key to criterion text.
  std::map<std::string, std::string> options;
};

struct Request {
  State state;
  std::map<std::string, Question> questions;
};

struct Choice {
  std::string option;
  std::map<std::string, double> probabilities;
  double confidence = 0;
};

struct Response {
  std::map<std::string, Choice> answers;
  double cost = 0;
  std::string model;
  std::string provider;
  std::string generation_id;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<Response> Choice(const base::Context& ctx, const Request& request) = 0;
};

inline constexpr int64_t kTokenBudget = 32000;
inline constexpr std::chrono::seconds kDecisionTimeout{60};

// length / 4 + 1.
int64_t EstimateTokens(std::string_view text);
// The prompt's estimate plus, per option, key/4 + criterion/4 + 2.
int64_t QuestionTokens(const Question& q);
// The question ids of each exchange, in sorted order.
base::Result<std::vector<std::vector<std::string>>> ChunkQuestions(std::string_view state,
                                                                   const std::map<std::string, Question>& questions,
                                                                   int64_t budget);

class HTTPClient : public Client {
 public:
  HTTPClient(std::string endpoint, std::string api_key, std::string model);
  base::Result<Response> Choice(const base::Context& ctx, const Request& request) override;
  void SetTokenBudget(int64_t budget) { token_budget_ = budget; }

 private:
  base::Result<Response> post(const base::Context& ctx, const std::string& state, const Request& request,
                              const std::vector<std::string>& ids);

  std::string endpoint_;
  std::string api_key_;
  std::string model_;
  int64_t token_budget_ = kTokenBudget;
};

// Sentinels.
const base::Error& ErrProviderNotInCatalog();
const base::Error& ErrNoEndpoint();
const base::Error& ErrNoCapabilityPath();
const base::Error& ErrNoSuchCapability();

// The URL of a provider's service for a capability (ids compared exactly).
base::Result<std::string> Endpoint(std::string_view provider, std::string_view capability);

// The declared capabilities of a provider, or none when it is unknown.
class CatalogSource {
 public:
  virtual ~CatalogSource() = default;
  virtual std::optional<std::vector<std::string>> Capabilities(std::string_view provider) const = 0;
};

// Over the process's provider catalogue (case-insensitive ids and aliases).
class CatalogLookup : public CatalogSource {
 public:
  std::optional<std::vector<std::string>> Capabilities(std::string_view provider) const override;
};

class Router {
 public:
  explicit Router(std::shared_ptr<CatalogSource> source) : source_(std::move(source)) {}
  // "decision." + short_name when the provider declares it.
  base::Result<std::string> Route(std::string_view provider, std::string_view short_name) const;

 private:
  std::shared_ptr<CatalogSource> source_;
};

}  // namespace tools::decision

#endif  // ZARNU_TOOLS_CODE_SRC_DECISION_CLIENT_H_
