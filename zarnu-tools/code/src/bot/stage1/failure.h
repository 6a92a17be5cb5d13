// Stage-one failures: the coded error value of a failed scene attempt, the
// table that says which codes are re-run at once and which are retryable,
// the contract report of a reply that broke its shape, the observing
// wrapper through which every stage-one model call goes, and the rules that
// turn an attempt's error into a code. Plain values; a wrapper belongs to
// one attempt on one thread.
//
//   base::Error err = failure.ToError();
//   if (const StageOneFailure* f = AsStageOneFailure(err)) f->code;
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_FAILURE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_FAILURE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/entity/stage_one.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::bot::stage1 {

// One of the nine failure code texts ("contract_violation" ...).
using StageOneFailureCode = std::string;

// The failure of one attempt; found by base::As inside any wrapping.
struct StageOneFailure {
  StageOneFailureCode code;
  // Present only with "contract_violation".
  std::optional<tolq::StageOneContractViolation> contract;
  // The model's answer kept with the failure.
  std::string response;
  // The underlying error, may be none.
  base::Error err;

  // The code with blanks for underscores, then the contract report's parts,
  // joined by ", ".
  std::string Describe() const;
  // Describe, then ": " and the cause's text when there is a cause.
  std::string Error() const;
  // The error value carrying this failure; it wraps err.
  base::Error ToError() const;
};

// The failure inside err, or null.
const StageOneFailure* AsStageOneFailure(const base::Error& err);

// The two flags of a code; a code the table lacks reads as both false.
struct stageOneFailureRule {
  bool retry_in_run = false;
  bool retryable = false;
};
stageOneFailureRule stageOneFailureRules(std::string_view code);

// Whether a finish reason means a refusal ("content_filter", "refusal").
bool isRefusalFinishReason(std::string_view reason);

// The contract report filled while one reply is decoded.
struct stageOneContract {
  tolq::StageOneContractViolation report;

  bool empty() const;
  void wrongType(std::string field, std::string expected, std::string actual);
  void invalidValue(std::string field, std::string reason);
  // Unexpected members (sorted) then missing required ones, each named
  // prefix + member name.
  void keys(std::string_view prefix, const std::vector<std::string>& members, const std::vector<std::string>& allowed,
            const std::vector<std::string>& required);
};

// "missing field `a`", "missing fields `a` `b`"; nothing for no names.
std::vector<std::string> namedFields(std::string_view label, const std::vector<std::string>& names);

// The JSON type word of raw JSON by its first character: "nothing",
// "string", "array", "boolean", "null", "object" or "number".
std::string jsonType(std::string_view raw);

// The model's answer in a raw reply: the string of a lone "raw_response"
// member (passed through = true), else the reply itself.
struct modelAnswerText {
  std::string text;
  bool passed_through = false;
};
modelAnswerText modelAnswer(std::string_view raw);

// One observed model call.
struct StageOneCall {
  providers::CallOutcome outcome;
  int64_t response_bytes = 0;
  std::chrono::nanoseconds duration{0};
  // The provider's own error, unwrapped.
  base::Error err;
};

// The observing wrapper of one attempt: a Provider offering only Call and
// Close, so no caller can reach the wrapped provider's other capabilities
// (a sampling copy would bypass the observation).
class stageOneObservedProvider : public providers::Provider {
 public:
  explicit stageOneObservedProvider(std::shared_ptr<providers::Provider> inner);
  base::Result<std::string> Call(const base::Context& ctx, std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view schema) override;
  base::Error Close() override;

  // The answer text of the last call: modelAnswer of the raw reply, else the
  // outcome's content, else empty.
  std::string answer() const;
  bool called() const { return called_; }
  const std::optional<providers::CallOutcome>& outcome() const { return outcome_; }
  const base::Error& err() const { return err_; }
  const std::vector<StageOneCall>& calls() const { return calls_; }

 private:
  std::shared_ptr<providers::Provider> inner_;
  bool called_ = false;
  std::optional<providers::CallOutcome> outcome_;
  std::string response_;
  base::Error err_;
  std::vector<StageOneCall> calls_;
};

// The failure of an attempt that ended with err after calling through
// wrapper; none when err is none.
std::optional<StageOneFailure> classifyStageOneFailure(const base::Error& err, const stageOneObservedProvider& wrapper);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_FAILURE_H_
