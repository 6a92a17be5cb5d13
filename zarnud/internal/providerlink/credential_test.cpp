/*
 * Checks how credential errors, statuses and fingerprints are presented to callers. The first test
 * sends each error through both WriteCredentialError, behind a small test server, and
 * CredentialFailure, so one table row pins both mappings and shows where they differ. The tests of
 * stored state install a store first, because the functions under test take no store argument and
 * find it themselves.
 */
#include "zarnud/internal/providerlink/credential.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "credentials/resolver.h"
#include "custody/errors.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::api {
namespace {

// Takes the error from the credentials library instead of building one, so the table pins the real
// message shown to users as well as the mapping.
base::Error clientNotRegistered() { return credentials::ClientRegistered("claude-ai"); }

TEST(CredentialTest, EachFailureHasOneReplyAndOneTestResult) {
  const std::string unregistered =
      "Zarnu isn't registered with Anthropic for Claude.ai sign-in yet. Claude is available through an Anthropic API "
      "key.";
  // One error with its HTTP reply (status, code, message) and its test result (kind, test_error).
  // An empty message means that both texts are filled in from the error itself.
  struct Row {
    base::Error err;
    long status;
    std::string code;
    std::string message;
    std::string kind;
    std::string test_error;
  } rows[] = {
      {base::Errorf("wrapped: %w", clientNotRegistered()), 409, "CLIENT_NOT_REGISTERED", unregistered,
       "client_not_registered", unregistered},
      {base::Errorf("read custody status: %w", custody::Unavailable({"store_locked", "file:x", "wait", ""})), 503,
       "CUSTODY_UNAVAILABLE", "", "credential", ""},
      {base::Errorf("x: %w", credentials::ErrAccountNotDefined()), 409, "ACCOUNT_NOT_DEFINED", "x: account not defined",
       "credential", "x: account not defined"},
      {base::Errorf("y: %w", credentials::ErrNoCredentialInEnvironment()), 400, "ENVIRONMENT_CREDENTIAL_NOT_FOUND",
       "y: no credential in the environment", "credential", "y: no credential in the environment"},
      {base::Errorf("refresh: %w", credentials::ErrTokenRefreshFailed()), 502, "REFRESH_FAILED",
       "refresh: token refresh failed", "refresh_failed", "refresh: token refresh failed"},
      {base::Errorf("providerprobe: openai credential: %w", credentials::ErrCredentialAbsent()), 500,
       "CREDENTIAL_ERROR", "providerprobe: openai credential: custody: credential absent", "auth",
       "provider is not authenticated"},
      {base::Error::New("something else"), 500, "CREDENTIAL_ERROR", "something else", "credential", "something else"},
  };
  for (Row& row : rows) {
    // The message of the unavailable store is the error's whole text.
    if (row.message.empty()) row.message = row.test_error = row.err.message();
    base::Error err = row.err;
    // The handler captures its own copy of the error, so it does not depend on the row.
    TestServer srv({{"/x", [err](server::ResponseWriter& w, server::Request&) { WriteCredentialError(w, err); }}});
    server::Reply r = srv.Do("GET", "/x");
    EXPECT_EQ(r.status, row.status) << row.code;
    // The body is compared whole, including the newline that ends it; %q puts the quotes around
    // the code and the message.
    EXPECT_EQ(r.body, base::Sprintf(R"({"error":{"code":%q,"message":%q}})", row.code, row.message) + "\n");
    ConnectionTestResult t = CredentialFailure("p", row.err);
    EXPECT_FALSE(t.OK);
    EXPECT_EQ(t.Provider, "p");
    EXPECT_EQ(t.LatencyMs, 0);
    EXPECT_EQ(t.ErrorKind, row.kind) << row.code;
    EXPECT_EQ(t.Error, row.test_error) << row.code;
    EXPECT_EQ(t.VerifiedBy, "");
    EXPECT_TRUE(t.Models.empty());
  }
}

TEST(CredentialTest, OnlyASingleHeldAPIKeyHasAFingerprint) {
  // A status that does have a fingerprint. Each variant below changes one property of it, so a
  // wrong answer points at that property.
  custody::Status key;
  key.state = "present";
  key.cls = "api_key";
  key.fingerprints = {{"key", "zc1:0000000a"}};
  EXPECT_EQ(KeyFingerprint(key), "zc1:0000000a");
  custody::Status expired = key;
  // An expired credential is still held, so its fingerprint is still given.
  expired.state = "expired";
  EXPECT_EQ(KeyFingerprint(expired), "zc1:0000000a");
  custody::Status absent = key, token = key, two = key;
  absent.state = "absent";
  token.cls = "oauth_token_set";
  // The second entry makes two fingerprints, which rules the credential out although its state and
  // class fit.
  two.fingerprints["secret"] = "zc1:0000000b";
  for (const custody::Status& s : {absent, token, two}) EXPECT_EQ(KeyFingerprint(s), "");
}

TEST(CredentialTest, StatusCountsUndefinedAccountsAsNoCredential) {
  childenv::InstalledStore store;
  CredentialState openai = CredentialStatus(base::Background(), "openai");
  EXPECT_FALSE(openai.err);
  EXPECT_TRUE(openai.defined);
  // A defined account without a credential reports the state "absent"; that is different from an
  // account that is not defined, where defined is false.
  EXPECT_EQ(openai.status.state, "absent");
  EXPECT_EQ(openai.status.account, "openai");
  // The first is the sign-in client that is not registered, the second an account nobody defined.
  // Both must end in the same default state.
  for (const char* id : {"claude-ai", "nosuch"}) {
    CredentialState none = CredentialStatus(base::Background(), id);
    EXPECT_FALSE(none.err) << id;
    EXPECT_FALSE(none.defined) << id;
  }
  EXPECT_FALSE(StoreReadable(base::Background()));
  // The hub token is empty when none is stored, even with its variables set
  // empty.
  childenv::ScopedEnv env;
  // This also hides a token that the environment of the test run may carry, which would otherwise
  // be returned.
  env.Set("HF_TOKEN", "");
  base::Result<std::string> token = HubToken(base::Background());
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(*token, "");
}

TEST(CredentialTest, AnUnreadableStoreIsAnErrorNotAnAbsence) {
  childenv::InstalledStore store;
  // Changing the mode after the store is installed makes both reads below answer UnavailableError.
  ASSERT_EQ(chmod(store.path().c_str(), 0644), 0);
  CredentialState st = CredentialStatus(base::Background(), "openai");
  EXPECT_NE(base::As<custody::UnavailableError>(st.err), nullptr) << st.err.message();
  // defined is false here too, just as for an unknown account, so a caller has to look at err
  // before it trusts defined.
  EXPECT_FALSE(st.defined);
  EXPECT_NE(base::As<custody::UnavailableError>(StoreReadable(base::Background())), nullptr);
}

}  // namespace
}  // namespace zarnud::api
