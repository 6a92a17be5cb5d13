/*
 * Checks the classifier's three verdicts side by side on one table of errors, then the chain and
 * text helpers on their own. Many rows set two rules against each other, so they pin the order of
 * the checks in the classifier as well as its phrases.
 */
#include "zarnu-tools/code/src/bot/retry/classify.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::retry {
namespace {

using errors::NewBotError;
using errors::NewBotErrorWithCause;
using errors::NewBotErrorWithStatus;

// The default message contains none of the classifier's phrases, so the rows that use it are
// decided by the status alone.
base::Error statusErr(int status, std::string msg = "x API returned status") {
  return NewBotErrorWithStatus(errors::kCodeCallFailed, msg, status, base::Error());
}

// One error with the three answers expected for it: retried for IsRetryableError, cls for
// FailureClass and budget for IsBudgetExpiry.
struct Case {
  const char* name;
  base::Error err;
  bool retried;
  const char* cls;
  bool budget;
};

TEST(ClassifyTest, TableThroughWrapping) {
  // The cause's "connection refused" is itself a network phrase, so this error would be retried
  // even without the dial marker. The row with "i/o timeout" is the one that needs the connection
  // setup rule to stay out of the budget class.
  const base::Error dial = NewNetOpError("dial", base::Error::New("connect: connection refused"));
  // In "truncated deep" no given wording asks for a stop, so the inner code 3011 must be found
  // through two wrappers. "400 says rate limit" and "server beats timeout" fail if their checks
  // are swapped. A new phrase or status rule deserves a row here, with a rival wording where one
  // exists.
  const Case cases[] = {
      {"none", base::Error(), false, "", false},
      {"canceled", base::Errorf("Call: %w", base::ErrCanceled()), false, "", false},
      {"truncated says timeout", NewBotError(errors::kCodeTruncated, "x response truncated; timeout"), false, "",
       false},
      {"truncated deep", base::Errorf("Call: %w", NewBotErrorWithCause(3001, "y", NewBotError(3011, "cut"))), false, "",
       false},
      {"401", statusErr(401), false, "auth", false},
      {"403", statusErr(403), false, "auth", false},
      {"429", statusErr(429), true, "rate_limited", false},
      {"500", statusErr(500), true, "provider_unavailable", false},
      {"529", statusErr(529), true, "provider_unavailable", false},
      {"503 wrapped twice and plain",
       base::Errorf("Call: %w", NewBotErrorWithCause(3001, "x API call failed after retries", statusErr(503))), true,
       "provider_unavailable", false},
      {"400 says rate limit", statusErr(400, "rate limit reached"), false, "", false},
      {"404", statusErr(404), false, "", false},
      {"422", statusErr(422), false, "", false},
      {"dial refused", base::Errorf("failed to call x API: %w", dial), true, "", false},
      {"dial with timeout wording", NewNetOpError("dial", base::Error::New("i/o timeout")), true, "", false},
      {"tls handshake", base::Error::New("net/http: TLS handshake timeout"), true, "", false},
      {"url timeout", NewURLError(true, base::Error::New("operation took too long")), false, "timeout", true},
      {"deadline", base::Errorf("Call: %w", base::ErrDeadlineExceeded()), false, "timeout", true},
      {"timed out wording", base::Error::New("request timed out"), false, "timeout", true},
      {"server beats timeout", base::Error::New("service unavailable: timeout"), true, "", false},
      {"reset", base::Error::New("read: connection reset by peer"), true, "", false},
      {"early close", base::Error::New("unexpected EOF"), true, "", false},
      {"rate wording", base::Error::New("Too Many Requests"), true, "", false},
      {"auth wording", base::Error::New("invalid API key"), false, "", false},
      {"bad request wording", base::Error::New("Bad Request"), false, "", false},
      {"validation wording", base::Error::New("schema mismatch"), false, "", false},
      {"malformed wording", base::Error::New("unexpected token at 3"), false, "", false},
      {"json and error", base::Error::New("json: decode error"), false, "", false},
      {"other", base::Error::New("something odd"), true, "", false},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message; the EXPECT macros let the remaining rows run after
    // a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRetryableError(c.err), c.retried);
    // FailureClass returns a std::string, so this compares characters and not pointers.
    EXPECT_EQ(FailureClass(c.err), c.cls);
    EXPECT_EQ(IsBudgetExpiry(c.err), c.budget);
  }
}

TEST(ClassifyTest, StatusIsFoundBehindStatuslessBotErrors) {
  // The 502 sits below a coded error without a status and a plain wrapper, so the search has to
  // pass both.
  base::Error err = NewBotErrorWithCause(3001, "outer", base::Errorf("mid: %w", statusErr(502)));
  EXPECT_EQ(StatusOf(err), 502);
  EXPECT_TRUE(HasCode(err, 3001));
  EXPECT_FALSE(HasCode(err, 3011));
  // An error without a coded bot error in its chain yields 0, which the classifier reads as no
  // status.
  EXPECT_EQ(StatusOf(base::Error::New("plain")), 0);
}

TEST(ClassifyTest, FullTextReadsCausesMissingFromTheMessage) {
  // The outer message does not quote its cause, so the cause's text is appended on a line of its
  // own and then lower-cased.
  base::Error err = base::Error::Wrapping("outer", {base::Error::New("Connection Reset")});
  EXPECT_EQ(FullText(err), "outer\nconnection reset");
  // "bad request" in the outer message stops the retry; the cause "x" adds nothing that would
  // allow one.
  EXPECT_TRUE(IsRetryableError(base::Error::Wrapping("Bad Request", {base::Error::New("x")})) == false);
}

}  // namespace
}  // namespace tools::bot::retry
