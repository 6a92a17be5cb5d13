/*
 * Talks HTTP to local synthesis servers and turns their replies into an Output or a categorised
 * error. PostLocal encodes the body, runs the transfer with libcurl and, when the context carries
 * a progress function and the reply is NDJSON, feeds the bytes to a StreamReader as they arrive;
 * other replies are collected whole. Error text from the server passes through LocalError, which
 * keeps just details that match a strict pattern. GetLocal is the simpler fetch with a capped
 * body. IsPrivateIP and SecurePin are separate from these: they resolve a host and refuse private
 * addresses.
 */
#include "synth/local.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <cstring>

#include "base/encoding.h"
#include "re2/re2.h"
#include "synth/error.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace synth {

namespace {

// Exactly two parts joined by one slash, each starting with a letter or digit: "org/voice-1"
// matches, "org" and "../voice" do not.
constexpr const char* kModelRepoPattern = "^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$";
// Matches names such as "pkg.module"; spaces, empty parts and leading digits fail, so free text
// from a server cannot pass as a name.
constexpr const char* kDottedNamePattern = "^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)*$";

jsonx::EncodeOptions standard() {
  jsonx::EncodeOptions o;
  o.standard = true;
  return o;
}

base::Error unavailable() { return Fail(kProviderUnavailable, "", true); }

// Every failure of a local call reports that no provider work was done.
base::Error withNoProviderWorkOf(const base::Error& err) {
  const Error* e = Find(err);
  // An error without a synth record has no flag to set and passes through unchanged. The record
  // found is const, so the flag is set on a copy.
  if (e == nullptr) return err;
  Error copy = *e;
  copy.no_provider_work = true;
  return AsError(copy);
}

struct ErrorBody {
  std::string category, model, module, type;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once on first use and never freed, so the description stays valid even while static
    // objects are being destroyed at exit.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("category", &ErrorBody::category),
        jsonx::Field("model", &ErrorBody::model),
        jsonx::Field("module", &ErrorBody::module),
        jsonx::Field("type", &ErrorBody::type),
    });
    return *d;
  }
};

struct ErrorReply {
  // If the member is missing, LocalError goes on with an empty ErrorBody, which matches no
  // category and so ends as kProviderUnavailable.
  std::optional<ErrorBody> error;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("error", &ErrorReply::error)});
    return *d;
  }
};

struct ProgressLine {
  std::string stage;
  int64_t done = 0;
  int64_t total = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("stage", &ProgressLine::stage),
        jsonx::Field("done", &ProgressLine::done),
        jsonx::Field("total", &ProgressLine::total),
    });
    return *d;
  }
};

struct ResultLine {
  std::string media_type;
  std::string b64;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("media_type", &ResultLine::media_type),
        jsonx::Field("b64", &ResultLine::b64),
    });
    return *d;
  }
};

struct StreamLine {
  std::optional<ProgressLine> progress;
  std::optional<ResultLine> result;
  // Kept raw because line() needs to know just that it is there; LocalError then parses the whole
  // line again.
  jsonx::RawValue error;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("progress", &StreamLine::progress),
        jsonx::Field("result", &StreamLine::result),
        jsonx::Field("error", &StreamLine::error),
    });
    return *d;
  }
};

bool blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
  }
  return true;
}

}  // namespace

jsonx::RawValue JSONText(std::string_view text) {
  base::Result<std::string> r = jsonx::MarshalWith(std::string(text), standard());
  // An empty text marks a value that could not be encoded. It cannot be mistaken for an empty
  // string, which encodes as two quote marks, and EncodeBody refuses it.
  return jsonx::RawValue{r.ok() ? *r : ""};
}

jsonx::RawValue JSONInt(int64_t v) { return jsonx::RawValue{std::to_string(v)}; }

jsonx::RawValue JSONNumber(double v) {
  base::Result<std::string> r = jsonx::MarshalWith(v, standard());
  return jsonx::RawValue{r.ok() ? *r : ""};
}

// Joins members whose values are already JSON, so a value's text goes in as it stands and just the
// keys are encoded here. A body without members gives "{}".
base::Result<std::string> EncodeBody(const Body& body) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : body) {
    if (v.text.empty()) return base::Error::New("synth: body member " + k + " cannot be encoded");
    if (!first) out += ",";
    first = false;
    out += JSONText(k).text + ":" + v.text;
  }
  return out + "}";
}

std::string Only(std::string_view pattern, std::string_view text) {
  re2::RE2 re(pattern);
  // The match must cover the whole text, not a part of it. A pattern that RE2 cannot compile
  // matches nothing, so the result is then empty.
  return re2::RE2::FullMatch(text, re) ? std::string(text) : std::string();
}

// Maps the server's category to one of the engine's. The detail survives only if it matches its
// pattern: "model_missing" with model "org/voice-1" keeps that name, while a model of "see the
// log" gives the same category with an empty detail.
base::Error LocalError(std::string_view body) {
  static const re2::RE2 kModel(kModelRepoPattern);
  static const re2::RE2 kDotted(kDottedNamePattern);
  ErrorReply reply;
  // Unmarshal returns an error, so true means that the reply was not readable JSON of this shape.
  if (jsonx::Unmarshal(body, &reply, jsonx::Lenient())) return unavailable();
  ErrorBody e = reply.error.value_or(ErrorBody{});
  auto only = [](const re2::RE2& re, const std::string& s) { return re2::RE2::FullMatch(s, re) ? s : std::string(); };
  if (e.category == "model_missing") return Fail(kModelMissing, only(kModel, e.model), true);
  if (e.category == "dependency_missing") return Fail(kProviderUnavailable, only(kDotted, e.module), true);
  std::string detail = only(kDotted, e.type);
  if (e.category == "not_found") return Fail(kNotFound, detail);
  if (e.category == "invalid_input") return Fail(kInvalidInput, detail);
  if (e.category == "provider_rejected") return Fail(kProviderRejected, detail);
  // Unknown and empty categories end here, so a new category on the server side reads as
  // unavailable.
  return Fail(kProviderUnavailable, detail);
}

// Handles one whole line without its newline. A result or an error ends the stream and sets
// outcome_; progress leaves it open. The result is tested first, so a line holding both counts as
// a success.
void StreamReader::line(std::string_view text) {
  static const re2::RE2 kDotted(kDottedNamePattern);
  if (done_ || blank(text)) return;
  StreamLine l;
  // One unreadable line ends the stream as a failure; nothing after it is looked at.
  if (jsonx::Unmarshal(text, &l, jsonx::Lenient())) {
    done_ = true;
    outcome_ = unavailable();
    return;
  }
  if (l.result) {
    done_ = true;
    base::Result<std::string> bytes = base::Base64Decode(l.result->b64);
    if (!bytes.ok()) {
      // The line was well formed but its base64 was not, which is reported as contract drift
      // rather than as an unavailable server.
      outcome_ = Fail(kContractDrift, "result");
    } else {
      outcome_ = Output{std::move(*bytes), l.result->media_type};
    }
    return;
  }
  if (!l.error.text.empty()) {
    done_ = true;
    outcome_ = LocalError(text);
    return;
  }
  // A progress line with an odd stage name or a negative count is dropped without ending the
  // stream, since progress does not affect the outcome.
  if (l.progress && progress_ != nullptr && re2::RE2::FullMatch(l.progress->stage, kDotted) && l.progress->done >= 0 &&
      l.progress->total >= 0) {
    (*progress_)(l.progress->stage, l.progress->done, l.progress->total);
  }
}

// Splits the bytes into lines, whatever the chunk borders. After Feed of "ab" pending_ holds "ab";
// Feed of "c", newline, "d", newline then passes "abc" and "d" to line() and leaves pending_
// empty. Returns true once the outcome is settled, and bytes after that are ignored.
bool StreamReader::Feed(std::string_view bytes) {
  while (!done_ && !bytes.empty()) {
    size_t nl = bytes.find('\n');
    std::string_view piece = nl == std::string_view::npos ? bytes : bytes.substr(0, nl);
    // The limit is for one line, not for the whole stream. It is tested before appending, so
    // pending_ never grows past kMaxLocalReply.
    if (pending_.size() + piece.size() > kMaxLocalReply) {
      done_ = true;
      outcome_ = unavailable();
      pending_.clear();
      break;
    }
    if (nl == std::string_view::npos) {
      pending_.append(piece);
      break;
    }
    if (pending_.empty()) {
      // A line that lies whole inside this chunk is handed on without a copy.
      line(piece);
    } else {
      pending_.append(piece);
      std::string whole = std::move(pending_);
      // A moved-from string has no specified content, so it is cleared before the next line is
      // gathered.
      pending_.clear();
      line(whole);
    }
    bytes.remove_prefix(nl + 1);
  }
  return done_;
}

base::Result<Output> StreamReader::Finish() {
  // The last line may arrive without a newline, in which case it is still waiting in pending_.
  if (!done_ && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    line(last);
  }
  // The stream ended with neither a result nor an error, so there is no outcome to return.
  if (!done_) return unavailable();
  return outcome_;
}

base::Result<Output> ReadStream(std::string_view body, const ProgressFunc* progress) {
  StreamReader r(progress);
  r.Feed(body);
  return r.Finish();
}

namespace {

// The state of one POST, shared by PostLocal and the curl callback. The status, content_type and
// streaming fields mean nothing until decide() has run.
struct Exchange {
  CURL* easy = nullptr;
  const ProgressFunc* progress = nullptr;
  bool decided = false;  // whether the body is read as a stream was decided
  bool streaming = false;
  bool too_large = false;
  long status = 0;
  std::string content_type;
  std::string body;
  std::optional<StreamReader> stream;
};

// Runs once, when the first body bytes arrive or after a transfer without a body, because the
// status and headers are known by then.
void decide(Exchange* x) {
  if (x->decided) return;
  x->decided = true;
  curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &x->status);
  char* ct = nullptr;
  curl_easy_getinfo(x->easy, CURLINFO_CONTENT_TYPE, &ct);
  // Copied, because the pointer belongs to the curl handle, which is cleaned up before the type is
  // used.
  x->content_type = ct ? ct : "";
  // 20 is the length of "application/x-ndjson", so a type followed by parameters such as a charset
  // still matches.
  if (x->progress != nullptr && x->content_type.compare(0, 20, "application/x-ndjson") == 0) {
    x->streaming = true;
    x->stream.emplace(x->progress);
  }
}

// curl takes any return value other than len as a write error and stops the transfer, which is how
// an oversized body and a finished stream both end it.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  decide(x);
  if (x->streaming) {
    // Ending the transfer once the stream has ended is no failure.
    return x->stream->Feed(std::string_view(data, len)) ? 0 : len;
  }
  // An oversized reply is given up, not cut short, since a truncated body would look like a
  // complete result.
  if (x->body.size() + len > kMaxLocalReply) {
    x->too_large = true;
    return 0;
  }
  x->body.append(data, len);
  return len;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Runs one transfer on multi, checking the context every 50 ms so that a
// cancel ends it promptly; *cancelled tells that the context ended it.
CURLcode perform(const base::Context& ctx, CURLM* multi, CURL* easy, bool* cancelled) {
  CURLcode code = CURLE_OK;
  curl_multi_add_handle(multi, easy);
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    // Leaves at once when the transfer has finished instead of sitting through one more poll.
    if (!running) break;
    if (ctx.Done()) {
      *cancelled = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  int left = 0;
  // The result of the transfer comes as a message and must be read before the handle is removed. A
  // cancelled transfer has no message, so code stays CURLE_OK and callers must test *cancelled
  // first.
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg == CURLMSG_DONE) code = m->data.result;
  }
  curl_multi_remove_handle(multi, easy);
  return code;
}

size_t onCappedBody(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<std::pair<std::string*, size_t>*>(user);
  size_t len = size * n;
  // The space left under the cap, never below zero. With a cap of 10, 8 bytes held and 5 arriving,
  // room is 2: two bytes are stored and 5 is returned, so curl carries on.
  size_t room = p->second - std::min(p->second, p->first->size());
  p->first->append(data, std::min(len, room));
  return len;  // what follows the cap is read and dropped
}

}  // namespace

base::Result<Output> PostLocal(const base::Context& ctx, const std::string& url, const Body& body) {
  static CurlGlobal global;
  base::Result<std::string> json = EncodeBody(body);
  if (!json.ok()) return Fail(kInternal, "encode", true);
  Exchange x;
  x.progress = ProgressFrom(ctx);
  x.easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (x.easy == nullptr || multi == nullptr) {
    if (x.easy) curl_easy_cleanup(x.easy);
    if (multi) curl_multi_cleanup(multi);
    return Fail(kInternal, "request", true);
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // Without a progress function no Accept header is sent at all.
  headers = curl_slist_append(headers, x.progress != nullptr ? "Accept: application/x-ndjson" : "Accept:");
  // An empty Expect header stops curl from asking for "100 Continue" and waiting for the answer
  // before it sends a larger body.
  headers = curl_slist_append(headers, "Expect:");
  bool bad_url = curl_easy_setopt(x.easy, CURLOPT_URL, url.c_str()) != CURLE_OK;
  curl_easy_setopt(x.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Requests to the loopback names go direct even when the environment sets a proxy.
  curl_easy_setopt(x.easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(x.easy, CURLOPT_POST, 1L);
  // curl does not copy this data, so json must outlive the transfer.
  curl_easy_setopt(x.easy, CURLOPT_POSTFIELDS, json->data());
  curl_easy_setopt(x.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->size()));
  curl_easy_setopt(x.easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(x.easy, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(x.easy, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(x.easy, CURLOPT_NOSIGNAL, 1L);
  CURLcode code = CURLE_OK;
  if (!bad_url) {
    // Setting the URL option does not parse it. Parsing it here makes a malformed URL an internal
    // "request" failure instead of an unavailable server.
    CURLU* parsed = curl_url();
    bad_url = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK;
    curl_url_cleanup(parsed);
  }
  bool cancelled = false;
  if (!bad_url) code = perform(ctx, multi, x.easy, &cancelled);
  // A reply without a body never calls onBody, so the status has to be fetched here, while the
  // handle still exists.
  if (!x.decided && !bad_url && !cancelled && code == CURLE_OK) decide(&x);
  curl_easy_cleanup(x.easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  if (bad_url) return Fail(kInternal, "request", true);
  if (cancelled) return unavailable();
  if (x.too_large) return unavailable();
  if (x.streaming) {
    // Tested before code, because stopping the transfer at the final line makes curl report a
    // write error although the outcome is complete.
    if (x.stream->done()) {
      base::Result<Output> r = x.stream->Finish();
      if (!r.ok()) return withNoProviderWorkOf(r.error());
      return r;
    }
    // The connection broke before the stream ended, so a half-received last line is not parsed.
    if (code != CURLE_OK) return unavailable();
    base::Result<Output> r = x.stream->Finish();
    if (!r.ok()) return withNoProviderWorkOf(r.error());
    return r;
  }
  if (code != CURLE_OK) return unavailable();
  // Any status other than 200, other 2xx codes included, is read as an error reply.
  if (x.status == 200) return Output{std::move(x.body), x.content_type};
  return withNoProviderWorkOf(LocalError(x.body));
}

namespace {

bool privateV4(const unsigned char* b) {
  if (b[0] == 127 || b[0] == 10 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)) return true;
  // The mask keeps the upper four bits, so second bytes 16 to 31 match: 20 & 0xf0 is 16, while 32
  // & 0xf0 is 32.
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  return (b[0] & 0xf0) == 224;  // multicast, link-local multicast included
}

}  // namespace

// Any HTTP status counts as a reply and is left for the caller to judge; an error means that no
// complete transfer took place. A body longer than max_bytes is cut there without notice.
base::Result<LocalReply> GetLocal(const base::Context& ctx, const std::string& url, size_t max_bytes) {
  static CurlGlobal global;
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return base::Error::New("cannot make a request");
  }
  LocalReply reply;
  std::pair<std::string*, size_t> sink{&reply.body, max_bytes};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onCappedBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  bool cancelled = false;
  CURLcode code = perform(ctx, multi, easy, &cancelled);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  // Comes before the test of code, which is still CURLE_OK after a cancel.
  if (cancelled) return ctx.Err();
  if (code != CURLE_OK) return base::Error::New(curl_easy_strerror(code));
  reply.status = static_cast<int>(status);
  return reply;
}

bool IsPrivateIP(std::string_view address) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string a(address);
  unsigned char b[16];
  if (inet_pton(AF_INET, a.c_str(), b) == 1) return privateV4(b);
  if (inet_pton(AF_INET6, a.c_str(), b) != 1) return true;  // absent or not an address
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // An IPv4 address in its mapped IPv6 form is judged by its last four bytes, so writing a private
  // one this way does not make it public.
  if (std::memcmp(b, kMapped, 12) == 0) return privateV4(b + 12);
  static const unsigned char kZero[16] = {};
  if (std::memcmp(b, kZero, 16) == 0) return true;                // ::
  if (std::memcmp(b, kZero, 15) == 0 && b[15] == 1) return true;  // ::1
  // Clearing the lowest bit lets first bytes 0xfc and 0xfd both match.
  if ((b[0] & 0xfe) == 0xfc) return true;                         // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;         // fe80::/10
  return b[0] == 0xff;                                            // ff00::/8
}

base::Result<std::vector<std::string>> SystemResolve(const base::Context&, const std::string& host) {
  addrinfo hints{};
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return base::Error::New(std::string("lookup ") + host + ": " + gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN];
    const void* src = p->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
    if (inet_ntop(p->ai_family, src, buf, sizeof buf)) out.emplace_back(buf);
  }
  freeaddrinfo(res);
  return out;
}

// Builds the "host:port:addresses" text that CURLOPT_RESOLVE takes. Host h and port 443 with an
// IPv4 address A and an IPv6 address B give "h:443:A,[B]". An empty resolve falls back to
// SystemResolve.
base::Result<std::string> SecurePin(const base::Context& ctx, const std::string& host, int port,
                                    const ResolveFunc& resolve) {
  base::Result<std::vector<std::string>> addrs = resolve ? resolve(ctx, host) : SystemResolve(ctx, host);
  if (!addrs.ok()) return addrs.error();
  if (addrs->empty()) return base::Error::New("host resolves to no address");
  std::string pin = host + ":" + std::to_string(port) + ":";
  for (size_t i = 0; i < addrs->size(); ++i) {
    // A single private address refuses the host, even if the others are public, because a
    // connection might use any address in the list.
    if (IsPrivateIP((*addrs)[i])) return base::Error::New("host resolves to a private address");
    if (i) pin += ",";
    pin += (*addrs)[i].find(':') != std::string::npos ? "[" + (*addrs)[i] + "]" : (*addrs)[i];
  }
  return pin;
}

}  // namespace synth
