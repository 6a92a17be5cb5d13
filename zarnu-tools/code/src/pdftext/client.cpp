/*
 * Sends a PDF to the conversion service over HTTP and turns the outcome into text or a coded
 * refusal. Convert picks the endpoint and the shared client, and ConvertAt checks the size, has
 * Post make the request, passes the answer to ReadAnswer and logs the outcome. Post reports only
 * failures of the transfer itself; an answer of any HTTP status goes back as an Answer for
 * ReadAnswer to judge. During a transfer, libcurl's callbacks share one Transfer on Post's stack,
 * whose flags later tell why the transfer was ended.
 */
#include "zarnu-tools/code/src/pdftext/client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/pdftext/error.h"

#ifndef ZARNU_PDF2TXT_DEFAULT_URL
#error "ZARNU_PDF2TXT_DEFAULT_URL is set by the build"
#endif

namespace tools::pdftext {
namespace {

using std::chrono::milliseconds;

// Global set-up must not race between threads, and curl_easy_init would do it implicitly if it had
// not been done, so Post calls this before making its handle.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share with it.
struct Transfer {
  // Borrowed from Post's caller; the transfer is synchronous, so the context outlives each
  // callback.
  const base::Context* ctx = nullptr;
  std::string body;
  bool too_long = false;   // the body passed kMaxAnswerBytes; reading stopped
  bool cancelled = false;  // the context ended during the transfer
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The body never grows past the limit, so the subtraction can't wrap. With a limit of 100 and 90
  // bytes held, a block of 10 is taken and one of 11 is refused whole.
  if (n > kMaxAnswerBytes - t->body.size()) {
    t->too_long = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

// libcurl calls this often while data moves and about once a second while
// it waits; a non-zero return aborts the transfer.
int watchContext(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->ctx->Done()) return 0;
  t->cancelled = true;
  return 1;
}

// Takes the first header of that name from the last response. The value belongs to the handle, so
// it is copied out at once. An absent header gives "", which ParsePages later reads as 0 pages.
std::string responseHeader(CURL* easy, const char* name) {
  curl_header* h = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || h == nullptr) return "";
  return h->value;
}

// The time the transfer may take: the client's time-out, shortened to the
// context's deadline when that comes first.
milliseconds transferBudget(const base::Context& ctx, milliseconds timeout) {
  std::optional<base::Context::Clock::time_point> deadline = ctx.Deadline();
  if (!deadline) return timeout;
  // Rounding up and the floor of 1 ms matter because libcurl takes a time-out of 0 as no limit.
  // With 1.2 ms left the budget is 2 ms; with the deadline already past it is 1 ms.
  auto left = std::chrono::ceil<milliseconds>(*deadline - base::Context::Clock::now());
  if (left < milliseconds(1)) left = milliseconds(1);
  return left < timeout ? left : timeout;
}

base::Error unreachable(const base::Error& cause) { return NewErrorWithCause(kServiceUnreachable, cause); }

}  // namespace

Client::Client(milliseconds timeout) : timeout_(timeout) {}

base::Result<Answer> Client::Post(const base::Context& ctx, const std::string& url, std::string_view pdf) const {
  // A context that has already ended is refused before any connection is made.
  if (base::Error err = ctx.Err()) return unreachable(base::Errorf("post %q: %w", url, err));
  initCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return unreachable(base::Errorf("post %q: cannot make a request", url));
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/pdf");
  // A large body would otherwise wait for "100 Continue" first.
  if (list != nullptr) list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  if (!headers) return unreachable(base::Errorf("post %q: cannot make a request", url));

  Transfer t;
  t.ctx = &ctx;
  milliseconds budget = transferBudget(ctx, timeout_);
  char detail[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // The address can come from the environment, so other schemes libcurl knows, such as file, are
  // shut out.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A service on this machine is reached directly even when the environment sets a proxy.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // libcurl doesn't copy the body, so pdf must stay valid until the transfer ends. A null pointer
  // would make it read the body from the read callback instead, hence the "" for empty input. The
  // explicit size lets the PDF contain zero bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, pdf.empty() ? "" : pdf.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pdf.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count()));
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Progress reports are off by default, and without this watchContext would never be called.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, watchContext);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  CURLcode code = curl_easy_perform(e);
  // Tested first because the stop shows up as a write error, which the general case below would
  // report as an unreachable service.
  if (t.too_long) {
    return NewErrorWithCause(kConversionFailed,
                             base::Errorf("pdf2txt answer is longer than %d bytes", kMaxAnswerBytes));
  }
  // The budget may equal the context's deadline, so libcurl's own time-out can fire before
  // watchContext notices; asking the context again gives its error as the cause. A transfer that
  // succeeded is kept even if the context has ended since.
  if (t.cancelled || (code != CURLE_OK && ctx.Done())) {
    return unreachable(base::Errorf("post %q: %w", url, ctx.Err()));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return unreachable(base::Errorf("post %q: no whole answer within %s: %w", url, base::FormatDuration(budget),
                                    base::ErrDeadlineExceeded()));
  }
  if (code != CURLE_OK) {
    // The buffer holds the more specific text but may be left empty, so the general text for the
    // code stands in.
    std::string text = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
    return unreachable(base::Errorf("post %q: %s", url, text));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  Answer answer;
  answer.status = static_cast<int>(status);
  answer.pages = responseHeader(e, "Zarnu-Pages");
  answer.poppler_version = responseHeader(e, "Zarnu-Poppler-Version");
  answer.body = std::move(t.body);
  return answer;
}

const Client& SharedClient() {
  // Created on first use and never destroyed, so it stays usable while the program shuts down.
  static const Client* client = new Client(std::chrono::seconds(30));
  return *client;
}

std::string DefaultEndpoint() { return ZARNU_PDF2TXT_DEFAULT_URL; }

std::string ServiceURL() {
  const char* url = std::getenv("ZARNU_PDF2TXT_URL");
  // A variable that is set but empty counts as unset. It is read anew on each call.
  if (url != nullptr && url[0] != '\0') return url;
  return DefaultEndpoint();
}

base::Result<Conversion> Convert(const base::Context& ctx, std::string_view pdf) {
  return ConvertAt(ctx, ServiceURL(), SharedClient(), pdf);
}

base::Result<Conversion> ConvertAt(const base::Context& ctx, const std::string& endpoint, const Client& client,
                                   std::string_view pdf) {
  // A PDF of exactly the limit passes. A larger one is refused before any request, and without the
  // log entry below.
  if (pdf.size() > kMaxPDFBytes) return NewError(kTooLarge);
  auto start = std::chrono::steady_clock::now();
  // The lambda joins a failed transfer and a refused answer into one result, so both are timed and
  // logged in the same place.
  base::Result<Conversion> result = [&]() -> base::Result<Conversion> {
    base::Result<Answer> answer = client.Post(ctx, endpoint, pdf);
    if (!answer.ok()) return answer.error();
    return ReadAnswer(*answer);
  }();
  auto latency = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  std::string outcome = "ok";
  std::string version;
  if (result.ok()) {
    version = result->poppler_version;
  } else if (const Error* e = Find(result.error())) {
    outcome = e->code;
  }
  logging::Default()->Debug("PDF conversion", {{"component", "pdftext"},
                                               {"outcome", outcome},
                                               {"latency_ms", static_cast<int64_t>(latency.count())},
                                               {"poppler_version", version}});
  return result;
}

}  // namespace tools::pdftext
