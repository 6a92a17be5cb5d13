// Classification of provider call failures. A failure is read through its
// whole chain: the HTTP status of the first coded bot error that has one, the
// codes of every coded bot error, the transport markers below, and the
// lower-cased text of the error with every wrapped cause. Pure functions;
// safe from several threads.
//
//   if (tools::bot::retry::IsRetryableError(err)) { ...wait, try again... }
//   tools::bot::retry::FailureClass(err);   // "rate_limited" for a 429
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_RETRY_CLASSIFY_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_RETRY_CLASSIFY_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tools::bot::retry {

// Failure classes; the empty string means no class.
inline constexpr const char* kClassAuth = "auth";
inline constexpr const char* kClassRateLimited = "rate_limited";
inline constexpr const char* kClassProviderUnavailable = "provider_unavailable";
inline constexpr const char* kClassTimeout = "timeout";

// The payload of a failed network operation of the HTTP layer; op "dial"
// marks any failure while establishing a connection (refused included).
struct NetOpError {
  std::string op;
};

// The payload of a failed HTTP request; timeout tells that the request's own
// time limit ended it.
struct URLError {
  bool timeout = false;
};

// A network operation error wrapping cause; its text is "<op> tcp: <cause>".
base::Error NewNetOpError(std::string op, const base::Error& cause);
// A request error wrapping cause; its text is the cause's text.
base::Error NewURLError(bool timeout, const base::Error& cause);

// Whether another attempt may succeed.
bool IsRetryableError(const base::Error& err);
// Whether the error means the call ran out of its time budget.
bool IsBudgetExpiry(const base::Error& err);
// One of the failure classes, or the empty string.
std::string FailureClass(const base::Error& err);

// The HTTP status carried by the error's chain, or 0.
int StatusOf(const base::Error& err);
// Whether any coded bot error of the chain has the code.
bool HasCode(const base::Error& err, int code);
// The lower-cased text of the error and of every wrapped cause.
std::string FullText(const base::Error& err);

}  // namespace tools::bot::retry

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_RETRY_CLASSIFY_H_
