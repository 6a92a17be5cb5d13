// BotError is the coded error of every bot operation: a code from the table
// below, a user-readable message, an optional cause and the HTTP status of the
// provider answer that caused it (0 when none). It travels as the payload of
// a base::Error, so it wraps and unwraps like any other error: its text is the
// message, or the message, ": " and the cause's text; base::Is finds sentinels
// through it and AsBotError finds the outermost BotError of a chain. Plain
// data; safe from several threads.
//
//   base::Error err = NewBotError(kCodeNotFound, "prompt not found in registry: x");
//   base::Error outer = base::Errorf("GetPrompt: %w", err);
//   AsBotError(outer)->code;   // 3003
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ERRORS_BOTERROR_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ERRORS_BOTERROR_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace tools::bot::errors {

// A bot operation failed for a reason that is not the provider's answer
// (arguments, inputs, preparation); also an OpenAI-compatible 4xx answer.
inline constexpr int kCodeGeneral = 2999;
// A client cannot be set up or a request cannot be sent.
inline constexpr int kCodeSetup = 3000;
// The provider call failed.
inline constexpr int kCodeCallFailed = 3001;
// A malformed answer or JSON resource.
inline constexpr int kCodeMalformed = 3002;
// Something looked up was not found.
inline constexpr int kCodeNotFound = 3003;
// Writing or removing analysis records failed.
inline constexpr int kCodeRecordsNotWritten = 3006;
// An entity identifier or entity record is invalid.
inline constexpr int kCodeInvalidEntity = 3008;
// The answer was cut off by its output budget; never retried.
inline constexpr int kCodeTruncated = 3011;

// The payload of a coded error. The cause is the base::Error's own cause.
struct BotError {
  int code = 0;
  std::string message;
  // HTTP status of the provider answer; 0 when none.
  int status = 0;
};

// A coded error without cause; its text is the message.
base::Error NewBotError(int code, std::string message);

// A coded error wrapping cause; its text is "message: cause" (the message
// alone when cause holds no error).
base::Error NewBotErrorWithCause(int code, std::string message, const base::Error& cause);

// A coded error that also records the HTTP status of a provider answer.
base::Error NewBotErrorWithStatus(int code, std::string message, int status, const base::Error& cause);

// The outermost BotError in err's chain, or null when there is none.
const BotError* AsBotError(const base::Error& err);

// Every BotError of err's chain, outermost first (depth-first, causes in
// order); the retry classification walks it for a status or a code.
std::vector<const BotError*> BotErrorChain(const base::Error& err);

// The code of the outermost BotError, or 0 when err carries none.
int CodeOf(const base::Error& err);

}  // namespace tools::bot::errors

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ERRORS_BOTERROR_H_
