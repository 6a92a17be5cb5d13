// Outgoing HTTP for credentialed requests (token posts, key exchanges,
// connection probes). An HttpDoer sends one request and returns the answer.
// The default client is libcurl: it follows no redirect unless asked (a 3xx
// is the answer, so a key header or a form is never re-sent to another
// origin; when asked, the Authorization header stays with the first host), it
// speaks only http and https, it ignores proxy settings for loopback hosts,
// it ends at the request's time-out or the context's deadline, whichever is
// first, and a cancelled context aborts the transfer. A doer may be shared by
// several threads.
//
//   custody::HttpRequest req{"POST", url};
//   req.headers = {{"Content-Type", "application/json"}};
//   req.body = body;
//   req.max_body = 1 << 20;
//   base::Result<custody::HttpResponse> res = custody::DefaultHttpClient().Do(ctx, req);
#ifndef CUSTODY_HTTP_H_
#define CUSTODY_HTTP_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace custody {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bytes of the body kept; the transfer ends there (0: no limit).
  size_t max_body = 0;
  // The same for an answer whose status is not 2xx (0: max_body applies).
  size_t max_error_body = 0;
  // End the transfer as soon as the status and headers are in.
  bool headers_only = false;
  // Total time-out of the request (0: only the context's deadline).
  std::chrono::milliseconds timeout{0};
  // Follow redirects (http and https only). A custom Authorization header
  // is sent to the first host alone; a redirect to another host goes
  // without it.
  bool follow_redirects = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  bool truncated = false;  // the body was cut at max_body
};

class HttpDoer {
 public:
  virtual ~HttpDoer();
  // The answer, or a transport error; a time-out wraps
  // base::ErrDeadlineExceeded() and a cancellation base::ErrCanceled().
  virtual base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& request) = 0;
};

// "http: response cut short": wrapped by a transfer that failed after its
// status and headers had arrived.
const base::Error& ErrResponseCutShort();

// The process's libcurl client.
HttpDoer& DefaultHttpClient();

}  // namespace custody

#endif  // CUSTODY_HTTP_H_
