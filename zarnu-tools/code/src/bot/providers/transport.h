// Transport is the provider clients' HTTP layer on libcurl's multi
// interface: one POST whose answer is handed over piece by piece as it
// arrives, so a streamed answer is read while it comes and a cancelled
// context (or a stall watchdog cancelling it) ends the transfer within one
// poll interval (at most 50 ms). It never follows a redirect, speaks only
// http and https, and bypasses proxies for loopback hosts. The overall
// time-out bounds connection, headers and body together. Failures read as
// the retry classification expects: a failed connect is a "dial" network
// operation error, an early close says "unexpected EOF" or "connection
// reset", the time-out is a request time-out, a cancellation wraps the
// context's error. Safe from several threads (one transfer per call).
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_TRANSPORT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_TRANSPORT_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tools::bot::providers {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequest {
  std::string url;
  Headers headers;
  std::string body;
  // Time-out of the whole exchange; 0 means none but the context's.
  std::chrono::milliseconds timeout{0};
};

// Status and headers of an answer.
struct HTTPHead {
  int status = 0;
  Headers headers;
  // The first value of a header, matched without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

// Told once when the head is in; returning false ends the transfer.
using HeadFunc = std::function<bool(const HTTPHead& head)>;
// Told each piece of the body as it arrives; returning false ends the transfer.
using BodyFunc = std::function<bool(std::string_view piece)>;

// "http: body read stopped": the error of a transfer that a callback ended.
const base::Error& ErrStopped();

// POSTs request and feeds the answer to the callbacks; no error when the
// body was read to its end.
base::Error Post(const base::Context& ctx, const HTTPRequest& request, const HeadFunc& on_head,
                 const BodyFunc& on_body);

// A whole answer read by PostAndRead.
struct HTTPAnswer {
  // False when the transfer failed before the head arrived.
  bool got_head = false;
  HTTPHead head;
  // The body; of an answer other than 200 at most max_error_body bytes.
  std::string body;
};

// POSTs request and reads the answer whole; the error is the transfer's
// (none when a long error body was cut at max_error_body).
base::Error PostAndRead(const base::Context& ctx, const HTTPRequest& request, size_t max_error_body,
                        HTTPAnswer* answer);

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_TRANSPORT_H_
