/*
 * Sorts a failed call's error into retry or stop, time budget spent or not, and a failure class.
 * Typed facts come first: the phrase lists are read only when the chain carries no HTTP status.
 * All phrases are lower case and are searched as substrings of what FullText returns, so text that
 * skipped FullText could miss them. The order of the checks matters, because one text can match
 * several lists.
 */
#include "zarnu-tools/code/src/bot/retry/classify.h"

#include <vector>

#include "base/context.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::retry {
namespace {

using Phrases = std::vector<std::string_view>;

// "gateway timeout" in kServer also contains "timeout", so code that must tell the two apart tests
// kServer first.
const Phrases kTimeout = {"deadline exceeded", "timeout", "timed out"};
const Phrases kNetwork = {"connection refused", "connection reset",  "no such host", "network is unreachable",
                          "temporary failure",  "connection closed", "broken pipe",  "eof",
                          "transport.go"};
const Phrases kRateLimit = {"rate limit", "too many requests", "quota exceeded"};
const Phrases kServer = {"internal server error", "bad gateway", "service unavailable", "gateway timeout"};
const Phrases kAuth = {"unauthorized", "forbidden", "api key", "authentication", "invalid token", "permission denied"};
const Phrases kBadRequest = {"bad request", "unprocessable entity"};
const Phrases kValidation = {"validation", "required field",       "invalid format",
                             "schema",     "constraint violation", "parse error"};
const Phrases kMalformed = {"invalid json", "malformed", "unexpected token", "syntax error"};

bool hasAny(const std::string& text, const Phrases& phrases) {
  for (std::string_view p : phrases) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

bool contains(const std::string& text, std::string_view p) { return text.find(p) != std::string::npos; }

// Walks the causes depth first and skips a message the text already contains, as when a wrapper
// quotes its cause. The causes of a skipped message are still visited. The newline keeps a phrase
// from matching across two messages.
void appendText(const base::Error& err, std::string* out) {
  if (!err) return;
  if (!contains(*out, err.message())) {
    if (!out->empty()) out->push_back('\n');
    out->append(err.message());
  }
  for (const base::Error& c : err.causes()) appendText(c, out);
}

// The word pair catches texts such as "json: decode error", which contain none of the listed
// phrases.
bool isMalformed(const std::string& text) {
  return hasAny(text, kMalformed) || (contains(text, "json") && contains(text, "error"));
}

// A "dial" marker is enough whatever its cause says. Without it the wording decides: "dial tcp:
// i/o timeout" matches, while "read: i/o timeout" does not.
bool isConnectionSetupTimeout(const base::Error& err, const std::string& text) {
  if (const NetOpError* op = base::As<NetOpError>(err); op != nullptr && op->op == "dial") return true;
  if (contains(text, "tls handshake timeout")) return true;
  return contains(text, "dial ") && hasAny(text, kTimeout);
}

bool budgetExpiry(const base::Error& err, const std::string& text) {
  // A truncation is the output budget, never the time budget, whatever its
  // wording says.
  if (!err || StatusOf(err) != 0 || HasCode(err, errors::kCodeTruncated)) return false;
  // These exclusions must run before the timeout checks: "service unavailable: timeout" is a
  // server failure, not a spent budget.
  if (isConnectionSetupTimeout(err, text) || hasAny(text, kServer)) return false;
  // The flag counts even when the wording has no timeout phrase, as in "operation took too long".
  if (const URLError* u = base::As<URLError>(err); u != nullptr && u->timeout) return true;
  if (base::Is(err, base::ErrDeadlineExceeded())) return true;
  return hasAny(text, kTimeout);
}

}  // namespace

base::Error NewNetOpError(std::string op, const base::Error& cause) {
  // The text is built before op is moved into the payload on the next line.
  std::string text = op + " tcp: " + cause.message();
  return base::Error::WithPayload(std::move(text), NetOpError{std::move(op)}, {cause});
}

base::Error NewURLError(bool timeout, const base::Error& cause) {
  return base::Error::WithPayload(cause.message(), URLError{timeout}, {cause});
}

int StatusOf(const base::Error& err) {
  for (const errors::BotError* b : errors::BotErrorChain(err)) {
    if (b->status != 0) return b->status;
  }
  return 0;
}

bool HasCode(const base::Error& err, int code) {
  for (const errors::BotError* b : errors::BotErrorChain(err)) {
    if (b->code == code) return true;
  }
  return false;
}

std::string FullText(const base::Error& err) {
  std::string out;
  appendText(err, &out);
  // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsBudgetExpiry(const base::Error& err) {
  if (!err) return false;
  return budgetExpiry(err, FullText(err));
}

bool IsRetryableError(const base::Error& err) {
  if (!err) return false;
  // Cancellation and truncation stop retries even when the chain also carries a retryable status
  // such as 503.
  if (base::Is(err, base::ErrCanceled()) || HasCode(err, errors::kCodeTruncated)) return false;
  // A status overrides the wording: a 400 saying "rate limit reached" is not retried.
  if (int status = StatusOf(err); status != 0) return status == 429 || status >= 500;
  const std::string text = FullText(err);
  // Must precede the phrase lists: a dial failure caused by "permission denied" is retried here,
  // but would stop at kAuth below.
  if (isConnectionSetupTimeout(err, text)) return true;
  if (budgetExpiry(err, text)) return false;
  // Transient wording wins over permanent wording, so "bad gateway: invalid json" is retried.
  if (hasAny(text, kNetwork) || hasAny(text, kRateLimit) || hasAny(text, kServer)) return true;
  if (hasAny(text, kAuth) || hasAny(text, kBadRequest) || hasAny(text, kValidation) || isMalformed(text)) {
    return false;
  }
  // Unrecognised failures are retried.
  return true;
}

// Without a status only the timeout class can result; "too many requests" as mere wording gives
// the empty string.
std::string FailureClass(const base::Error& err) {
  if (!err) return "";
  if (int status = StatusOf(err); status != 0) {
    if (status == 401 || status == 403) return kClassAuth;
    if (status == 429) return kClassRateLimited;
    if (status >= 500) return kClassProviderUnavailable;
    return "";
  }
  return IsBudgetExpiry(err) ? kClassTimeout : "";
}

}  // namespace tools::bot::retry
