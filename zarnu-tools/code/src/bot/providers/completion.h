// The records of one chat completion: what is asked and what came back, and
// the parser of a one-piece chat-completions answer body. Plain data.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_COMPLETION_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_COMPLETION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"

namespace tools::bot::providers {

// One chat message.
struct Message {
  std::string role;
  std::string content;
};

struct CompletionRequest {
  // Empty means the configured model.
  std::string model;
  std::vector<Message> messages;
  // Below 1 means the configured budget.
  int64_t max_tokens = 0;
  std::optional<double> temperature;
  // Empty means no structured output.
  std::string schema;
};

struct CompletionResponse {
  std::string content;
  std::string finish_reason;
  Usage usage;
  std::string served_by;
};

// A usage object read from a JSON value (unknown members ignored).
base::Result<Usage> UsageFromValue(const providers::Value& v);

// The one-piece answer: first choice's content (the first tool call's
// arguments win when not empty) through answer extraction, finish reason,
// usage and served-by. Errors: 3001 "failed to parse response" (cause) and
// 3001 "%s returned no choices".
base::Result<CompletionResponse> ParseCompletionBody(std::string_view provider, std::string_view body);

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_COMPLETION_H_
