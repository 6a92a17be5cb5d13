/*
 * Runs one libcurl transfer on the calling thread and reports it through callbacks. Post drives
 * the loop; libcurl calls onHeader and onBody, which share a Transfer that gathers the head, tells
 * it once and notes when a callback ended the transfer. Afterwards Post turns the outcome into one
 * error, with cancellation ranking first. PostAndRead builds on Post to collect a whole answer.
 */
#include "zarnu-tools/code/src/bot/providers/transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/retry/classify.h"

namespace tools::bot::providers {
namespace {

constexpr int kPollMs = 50;

// curl_global_init must not race with itself, so concurrent first calls to Post wait here for a
// single run.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII letters only, independent of locale: "Content-Type" equals "content-type".
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

struct Transfer {
  CURL* easy = nullptr;
  const HeadFunc* on_head = nullptr;
  const BodyFunc* on_body = nullptr;
  HTTPHead head;
  bool head_told = false;
  bool stopped = false;

  // Runs at the first body piece, when the headers are complete, or from Post after the transfer
  // if there was no body. The status comes from libcurl, not from the parsed status line.
  bool tellHead() {
    if (head_told) return true;
    head_told = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    if (*on_head && !(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each status line starts a new header block, so only the final answer's headers remain.
  if (line.rfind("HTTP/", 0) == 0) {
    t->head.headers.clear();  // an interim answer (100 Continue) came first
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(trimLine(line.substr(0, colon)), trimLine(line.substr(colon + 1)));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning fewer bytes than were handed over makes libcurl fail the transfer with a write
  // error; stopped lets Post tell that from a real failure.
  if (!t->tellHead()) return 0;
  if (*t->on_body && !(*t->on_body)(std::string_view(data, size * count))) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

base::Error mapCode(CURLcode code, const char* detail, const HTTPRequest& request) {
  // The error buffer holds the more specific text but may be empty; the generic text for the code
  // then stands in.
  std::string text = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return retry::NewNetOpError("dial", base::Errorf("connect: connection refused (%s)", text));
    case CURLE_COULDNT_RESOLVE_HOST:
      return retry::NewNetOpError("dial", base::Errorf("lookup: no such host (%s)", text));
    case CURLE_OPERATION_TIMEDOUT:
      return retry::NewURLError(
          true, base::Errorf("request timed out after %s (%s)", base::FormatDuration(request.timeout), text));
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return base::Errorf("unexpected EOF (%s)", text);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return base::Errorf("connection reset (%s)", text);
    default:
      return base::Errorf("http: %s", text);
  }
}

}  // namespace

const base::Error& ErrStopped() {
  static const base::Error* err = new base::Error(base::Error::New("http: body read stopped"));
  return *err;
}

std::string HTTPHead::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

base::Error Post(const base::Context& ctx, const HTTPRequest& request, const HeadFunc& on_head,
                 const BodyFunc& on_body) {
  if (base::Error err = ctx.Err()) return base::Errorf("request aborted: %w", err);
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return base::Error::New("http: cannot start a transfer");
  Transfer t;
  t.easy = easy.get();
  t.on_head = &on_head;
  t.on_body = &on_body;
  char detail[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // An empty "Expect:" removes the header libcurl may add for larger bodies, which would make it
  // wait for a 100 Continue before sending.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so request must stay unchanged until Post returns. The
  // explicit size lets the body contain zero bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // A 3xx therefore reaches on_head as an ordinary answer.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // Keeps libcurl from using signals for time-outs, which do not work with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (request.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_multi_add_handle(multi.get(), e);

  int running = 1;
  bool aborted = false;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // Leaves before the context is looked at, so a transfer that has just finished is not reported
    // as aborted.
    if (running == 0) break;
    if (ctx.Done()) {
      aborted = true;
      break;
    }
    // Returns early on socket activity; the 50 ms only bound how long a cancellation can go
    // unnoticed.
    curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), e);
  // Cancellation is tested before stopped and before the libcurl code, so a failure that coincides
  // with it reads as an abort.
  if (aborted || (result != CURLE_OK && ctx.Done())) return base::Errorf("request aborted: %w", ctx.Err());
  if (t.stopped) return ErrStopped();
  if (result != CURLE_OK) return mapCode(result, detail, request);
  // An answer without a body never reached onBody, so its head is told here and may still be
  // refused.
  if (!t.tellHead()) return ErrStopped();
  return base::Error();
}

base::Error PostAndRead(const base::Context& ctx, const HTTPRequest& request, size_t max_error_body,
                        HTTPAnswer* answer) {
  base::Error err = Post(
      ctx, request,
      [&](const HTTPHead& h) {
        answer->head = h;
        answer->got_head = true;
        return true;
      },
      [&](std::string_view piece) {
        // With a limit of 100 and 90 bytes held, a 30-byte piece adds 10 and ends the transfer,
        // while a 10-byte piece fits. The body is appended to, so answer should start empty.
        if (answer->head.status != 200 && answer->body.size() + piece.size() > max_error_body) {
          answer->body.append(piece.substr(0, max_error_body - answer->body.size()));
          return false;
        }
        answer->body.append(piece);
        return true;
      });
  // Cutting an error body is a deliberate stop, so it counts as success; the caller judges by the
  // status.
  if (base::Is(err, ErrStopped()) && answer->head.status != 200) return base::Error();
  return err;
}

}  // namespace tools::bot::providers
