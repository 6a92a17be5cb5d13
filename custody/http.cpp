#include "custody/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

#include "base/format.h"

namespace custody {

HttpDoer::~HttpDoer() = default;

const base::Error& ErrResponseCutShort() {
  static const base::Error e = base::Error::New("http: response cut short");
  return e;
}

namespace {

struct Transfer {
  const base::Context* ctx;
  const HttpRequest* request;
  HttpResponse response;
  bool headers_done = false;
  bool stopped_early = false;  // we ended the transfer on purpose
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->request->headers_only) {
    t->stopped_early = true;
    return 0;
  }
  const int status = t->response.status;
  const bool failed = status < 200 || status > 299;
  size_t cap = failed && t->request->max_error_body > 0 ? t->request->max_error_body : t->request->max_body;
  if (cap > 0 && t->response.body.size() + len > cap) {
    t->response.body.append(data, cap - t->response.body.size());
    t->response.truncated = true;
    t->stopped_early = true;
    return 0;
  }
  t->response.body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A status line; "HTTP/1.1 200 OK" or "HTTP/2 200".
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) t->response.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if ((line == "\r\n" || line == "\n") && t->response.status >= 200) {
    t->headers_done = true;
    if (t->request->headers_only) {
      t->stopped_early = true;
      return 0;
    }
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

class CurlClient final : public HttpDoer {
 public:
  CurlClient() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& request) override {
    if (base::Error err = ctx.Err()) return err;
    CURL* curl = curl_easy_init();
    if (!curl) return base::Error::New("http: cannot start a transfer");
    struct Cleanup {
      CURL* curl;
      curl_slist* headers = nullptr;
      ~Cleanup() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
      }
    } cleanup{curl};

    Transfer t{&ctx, &request, {}};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    if (request.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    for (const auto& [name, value] : request.headers) {
      cleanup.headers = curl_slist_append(cleanup.headers, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip on posts, and no form type made
    // up for an empty body.
    cleanup.headers = curl_slist_append(cleanup.headers, "Expect:");
    if (request.method != "GET" && request.body.empty()) {
      bool typed = false;
      for (const auto& [name, value] : request.headers) typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
      if (!typed) cleanup.headers = curl_slist_append(cleanup.headers, "Content-Type:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);

    long timeout_ms = request.timeout.count() > 0 ? static_cast<long>(request.timeout.count()) : 0;
    if (auto deadline = ctx.Deadline()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Context::Clock::now()).count();
      if (left <= 0) return base::ErrDeadlineExceeded();
      if (timeout_ms == 0 || left < timeout_ms) timeout_ms = static_cast<long>(left);
    }
    if (timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);

    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK || (t.stopped_early && rc == CURLE_WRITE_ERROR)) {
      long code = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      if (code > 0) t.response.status = static_cast<int>(code);
      return std::move(t.response);
    }
    std::string what = curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return base::Errorf("http: %s %s: %s: %w", request.method, request.url, what, base::ErrDeadlineExceeded());
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      base::Error cause = ctx.Err() ? ctx.Err() : base::ErrCanceled();
      return base::Errorf("http: %s %s: %w", request.method, request.url, cause);
    }
    if (t.headers_done)
      return base::Errorf("http: %s %s: %s: %w", request.method, request.url, what, ErrResponseCutShort());
    return base::Errorf("http: %s %s: %s", request.method, request.url, what);
  }
};

}  // namespace

HttpDoer& DefaultHttpClient() {
  static CurlClient* client = new CurlClient();
  return *client;
}

}  // namespace custody
