/*
 * Drives logins from the outside: it builds an attempt from a config, lets an HTTP client play the
 * browser on the attempt's loopback port, and posts codes and refresh tokens to a local fake of
 * the token endpoint. An attempt must exist before a callback can be sent, since the port and the
 * state come from it, and Wait blocks, so it runs on a second thread while the callback goes out.
 * Error texts are compared literally, so rewording one in the tested code fails here. The last
 * test works one layer higher and checks what a refresh leaves stored for an account.
 */
#include "custody/oauth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "custody/custody_testing.h"
#include "custody/errors.h"
#include "custody/loopback_fake_testing.h"
#include "custody/url.h"

namespace custody {
namespace {

using base::Background;

using Fake = LoopbackFake;

OAuthConfig config() {
  OAuthConfig o;
  o.authorize_url = "https://auth.example/authorize";
  o.token_url = "https://auth.example/token";
  o.client_id = "client";
  return o;
}

// Binds to port 0, which makes the kernel pick an unused port, and reads the choice back with
// getsockname. The socket is closed before returning so that the attempt under test can bind the
// same number itself.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(LoginAttempt, RedirectAndAuthorizeURLs) {
  int port = freePort();
  OAuthConfig o = config();
  o.redirect.host = "localhost";
  o.redirect.ports = {port};
  o.redirect.path = "/auth/callback";
  o.scopes = {"openid", "offline_access"};
  // The second parameter tries to replace response_type. The attempt's own value has to win, so
  // the query below must still say "code".
  o.authorize_params = {{"prompt", "login"}, {"response_type", "token"}};
  auto a = NewLoginAttempt(o);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ((*a)->RedirectURI(), base::Sprintf("http://localhost:%d/auth/callback", port));
  EXPECT_EQ((*a)->Port(), port);
  // The extra 1 skips the "?" after the authorize URL: the URL has 30 characters, so the query
  // starts at offset 31.
  std::map<std::string, std::string> q = ParseQuery((*a)->AuthorizeURL().substr(o.authorize_url.size() + 1));
  EXPECT_EQ(q["prompt"], "login");
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["scope"], "openid offline_access");
  EXPECT_EQ(q["state"], (*a)->State());
  EXPECT_EQ((*a)->State().size(), 22u);
  EXPECT_EQ(q["code_challenge_method"], "S256");
  // ParseQuery has already decoded the values above, so the raw URL is searched to pin the
  // encoding of the space between scopes as "+".
  EXPECT_NE((*a)->AuthorizeURL().find("scope=openid+offline_access"), std::string::npos);

  // With a redirect parameter of another name, the state travels inside the redirect URI instead
  // of as a parameter of its own. The authorize URL here already has a query, so the attempt must
  // append with "&" and not add a second "?".
  OAuthConfig plain = config();
  plain.authorize_url = "https://auth.example/authorize?tenant=x";
  plain.redirect_param = "callback_url";
  auto b = NewLoginAttempt(plain);
  ASSERT_TRUE(b.ok());
  std::string redirect = base::Sprintf("http://127.0.0.1:%d/callback?state=", (*b)->Port()) + (*b)->State();
  EXPECT_EQ((*b)->RedirectURI(), redirect);
  std::string url = (*b)->AuthorizeURL();
  EXPECT_EQ(url.rfind("https://auth.example/authorize?tenant=x&", 0), 0u);
  // The first "&" is the one after tenant=x, so what follows it is just what the attempt added.
  q = ParseQuery(url.substr(url.find('&') + 1));
  EXPECT_EQ(q["callback_url"], redirect);
  // Absence is tested with count, because operator[] would insert the missing key.
  EXPECT_EQ(q.count("state"), 0u);
  EXPECT_EQ(q.count("redirect_uri"), 0u);
}

// Each case breaks one thing in a valid config and expects NewLoginAttempt itself to refuse it,
// before any URL is opened or request sent.
TEST(LoginAttempt, RefusedConfigurations) {
  struct Case {
    const char* name;
    std::function<void(OAuthConfig&)> change;
    const char* message;
  };
  std::vector<Case> cases = {
      {"incomplete", [](OAuthConfig& o) { o.token_url = ""; },
       "custody: OAuth config is incomplete; authorize URL and token URL are required"},
      {"unknown exchange", [](OAuthConfig& o) { o.exchange = "jwt"; }, "custody: unknown OAuth exchange \"jwt\""},
      {"no client", [](OAuthConfig& o) { o.client_id = ""; },
       "custody: OAuth config is incomplete; a token exchange requires a client ID"},
      {"secret parameter",
       [](OAuthConfig& o) {
         // The leading space and the capitals must not get the name past the check, and the
         // message quotes it as it was given.
         o.exchange_params = {{" Code_Verifier", "x"}};
       },
       "custody: OAuth parameter \" Code_Verifier\" may carry credential material"},
      {"paste without url", [](OAuthConfig& o) { o.redirect.mode = "paste"; },
       "custody: paste-mode redirect requires the provider-hosted url"},
      {"scheme without url", [](OAuthConfig& o) { o.redirect.mode = "scheme"; },
       "custody: scheme-mode redirect requires the registered url"},
      {"http authorize", [](OAuthConfig& o) { o.authorize_url = "http://auth.example/a"; },
       "custody: the OAuth authorize URL \"http://auth.example/a\" must use https (plain http only to a loopback "
       "host)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh config for each case, so that one case's change cannot cause the refusal expected of
    // the next.
    OAuthConfig o = config();
    c.change(o);
    auto a = NewLoginAttempt(o);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message(), c.message);
  }
  OAuthConfig paste = config();
  paste.redirect = {"paste", "https://auth.example/code", "", {}, ""};
  auto a = NewLoginAttempt(paste);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE((*a)->PasteMode());
  EXPECT_EQ((*a)->RedirectURI(), "https://auth.example/code");
  EXPECT_EQ((*a)->Wait(Background()).error().message(),
            "custody: paste-mode attempt has no callback to wait on; read the code from the user and call Exchange");
  // An Error tests true when it holds a failure, so this asserts success: closing an attempt that
  // has no listener is not an error.
  EXPECT_FALSE((*a)->Close());
}

TEST(LoginAttempt, CallbackOutcomes) {
  struct Case {
    std::string target;  // path and query; "STATE" is replaced by the attempt's state
    int status;
    std::string body;
    std::string result;  // the code, or the error text
  };
  // The favicon request carries no state, so it ends the attempt like a forged one, whatever its
  // path. STATEx shows that a value which merely starts with the right state is refused. An error
  // answer or a missing code is reported only once the state has matched.
  std::vector<Case> cases = {
      {"/callback?state=STATE&code=abc", 200,
       "<html><body><p>Authorization received. You can close this window.</p></body></html>", "abc"},
      {"/callback?state=STATE&error=access_denied", 400, "authorization failed",
       "custody: provider returned access_denied"},
      {"/favicon.ico", 400, "state mismatch; this authorization attempt is closed",
       "custody: callback state mismatch; refusing the code — start a new login"},
      {"/callback?state=STATEx&code=abc", 400, "state mismatch; this authorization attempt is closed",
       "custody: callback state mismatch; refusing the code — start a new login"},
      {"/callback?state=STATE", 400, "no code in callback", "custody: callback carried no authorization code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto a = NewLoginAttempt(config());
    ASSERT_TRUE(a.ok());
    // A placeholder that matches no expected result, so a Wait that never assigned its answer
    // would show up as a failure.
    base::Result<std::string> got = base::Error::New("unset");
    // Nothing signals that Wait has begun serving. The request below may be sent earlier, which
    // works because the port is bound from NewLoginAttempt on.
    std::thread waiter([&] { got = (*a)->Wait(Background()); });
    std::string target = c.target;
    size_t at = target.find("STATE");
    // Only the five characters of the placeholder are replaced, so "STATEx" becomes the real state
    // followed by "x". The npos test is needed for the favicon target, as replace would throw on
    // that position.
    if (at != std::string::npos) target.replace(at, 5, (*a)->State());
    HttpRequest req;
    req.url = base::Sprintf("http://127.0.0.1:%d%s", (*a)->Port(), target);
    base::Result<HttpResponse> res = DefaultHttpClient().Do(Background(), req);
    // Must come before the assertions: ASSERT_TRUE returns from the test on failure, and
    // destroying a thread that is still joinable terminates the process. The join also makes it
    // safe to read got, which the thread writes.
    waiter.join();
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.result);
    // The listener is closed once the wait is over.
    EXPECT_FALSE(DefaultHttpClient().Do(Background(), req).ok());
  }
  auto a = NewLoginAttempt(config());
  auto [ctx, cancel] = base::WithCancel(Background());
  // Cancelled before Wait starts, so the wait has to notice a context that is already over and not
  // just one that ends midway.
  cancel();
  EXPECT_EQ((*a)->Wait(ctx).error().message(), "custody: login attempt ended before the callback: context canceled");

  // With no thread to serve it the wait fails at once and the port closes.
  auto unserved = NewLoginAttempt(config());
  ASSERT_TRUE(unserved.ok());
  base::Result<std::string> got = base::Error::New("unset");
  {
    // The refusal is scoped to the Wait call alone, so it is gone when the HTTP client is used
    // below.
    base::ScopedThreadStartRefusal refuse;
    got = (*unserved)->Wait(Background());
  }
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("custody: serve the login callback: start thread: ", 0), 0u)
      << got.error().message();
  HttpRequest req;
  req.url = base::Sprintf("http://127.0.0.1:%d/callback", (*unserved)->Port());
  EXPECT_FALSE(DefaultHttpClient().Do(Background(), req).ok());
}

TEST(TokenEndpoint, AnswersAndRefusals) {
  Fake fake;
  // The handler captures these by reference and runs on the server's side. The test changes them
  // only between calls, each of which returns after its answer has arrived.
  std::string answer;
  int status = 200;
  std::atomic<int> posts{0};
  std::string last_body, last_type;
  fake.server().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    ++posts;
    last_body = req.body;
    last_type = req.get_header_value("Content-Type");
    res.status = status;
    res.set_content(answer, "application/json");
  });
  OAuthConfig o = config();
  o.token_url = fake.url("/token");
  Secret old("rt-old");

  // Covers two rules at once: without a refresh token in the answer the old one is kept, and a
  // lifetime of 0 counts as none given, so expires_at stays empty.
  answer = R"({"access_token":"at","expires_in":0})";
  base::Result<TokenSet> kept = RefreshTokenSet(Background(), DefaultHttpClient(), old, o);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->refresh_token.Expose(), "rt-old");
  EXPECT_FALSE(kept->expires_at);
  EXPECT_EQ(last_body, "client_id=client&grant_type=refresh_token&refresh_token=rt-old");
  EXPECT_EQ(last_type, "application/x-www-form-urlencoded");

  status = 400;
  // The error code reaches the message but the description "reused" does not. An answer that is
  // not JSON leaves just the status.
  answer = R"({"error":"invalid_grant","error_description":"reused"})";
  EXPECT_EQ(RefreshTokenSet(Background(), DefaultHttpClient(), old, o).error().message(),
            "custody: token endpoint refused (400 invalid_grant)");
  answer = "not json";
  EXPECT_EQ(RefreshTokenSet(Background(), DefaultHttpClient(), old, o).error().message(),
            "custody: token endpoint refused (400)");
  status = 200;
  answer = R"({"refresh_token":"x"})";
  EXPECT_EQ(RefreshTokenSet(Background(), DefaultHttpClient(), old, o).error().message(),
            "custody: token response carried no access token");
  // Answers are read up to 1 MiB only.
  answer = R"({"access_token":")" + std::string(2 << 20, 'a') + R"("})";
  // The token is 2 << 20 = 2097152 bytes, twice the limit, so the JSON is cut off inside the
  // string. The result is the same error as for an answer without a token.
  EXPECT_EQ(RefreshTokenSet(Background(), DefaultHttpClient(), old, o).error().message(),
            "custody: token response carried no access token");

  // Code for key.
  OAuthConfig key = config();
  // An empty client ID is accepted here because the exchange is "api_key"; the refusal tested
  // earlier applies to a token exchange.
  key.client_id = "";
  key.exchange = "api_key";
  key.exchange_params = {{"key_label", "Zarnu"}};
  key.token_url = fake.url("/token");
  auto a = NewLoginAttempt(key);
  ASSERT_TRUE(a.ok()) << a.error().message();
  // Comparing the counter before and after proves that an empty code is refused locally, without a
  // post.
  int before = posts.load();
  EXPECT_EQ((*a)->ExchangeKey(Background(), DefaultHttpClient(), "").error().message(),
            "custody: refusing to exchange an empty authorization code");
  EXPECT_EQ(posts.load(), before);
  EXPECT_EQ((*a)->Exchange(Background(), DefaultHttpClient(), "c").error().message(),
            "custody: this login exchanges its code for an API key; call ExchangeKey");
  answer = R"({"key":"sk-or"})";
  base::Result<Secret> k = (*a)->ExchangeKey(Background(), DefaultHttpClient(), "the-code");
  ASSERT_TRUE(k.ok()) << k.error().message();
  EXPECT_EQ(k->Expose(), "sk-or");
  EXPECT_EQ(last_type, "application/json");
  // The verifier is random, so the JSON body is checked around it: the start up to the verifier's
  // opening quote, then the tail from its closing quote, where the configured extra parameter
  // follows.
  EXPECT_EQ(last_body.rfind(R"({"code":"the-code","code_verifier":")", 0), 0u);
  EXPECT_NE(last_body.find(R"(","key_label":"Zarnu"})"), std::string::npos);
  answer = "{}";
  EXPECT_EQ((*a)->ExchangeKey(Background(), DefaultHttpClient(), "c").error().message(),
            "custody: key response carried no key; sign in again");
  status = 500;
  EXPECT_EQ((*a)->ExchangeKey(Background(), DefaultHttpClient(), "c").error().message(),
            "custody: key endpoint refused (500); sign in again");
}

TEST(CustodyRefresh, StoresNewTokensAndKeepsTheSubject) {
  Fake fake;
  fake.server().Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token":"at-2","refresh_token":"rt-2","expires_in":60})", "application/json");
  });
  Account tok = KeyAccount("tok");
  tok.cls = kClassOAuthTokenSet;
  tok.oauth = config();
  tok.oauth->token_url = fake.url("/token");
  // One account of each class: "tok" can be refreshed, while "key" exists to provoke the class
  // mismatch.
  TestStore s({tok, KeyAccount("key")});
  const Custody& c = s.custody();
  EXPECT_EQ(c.Refresh(Background(), DefaultHttpClient(), "zz").message(), "custody: unknown account \"zz\"");
  ASSERT_FALSE(c.Set(Background(), "key", {{"key", Secret("k")}}));
  base::Error mismatch = c.Refresh(Background(), DefaultHttpClient(), "key");
  // Checks the cause inside the wrapped error, which callers can test for without relying on the
  // text compared next.
  EXPECT_TRUE(base::Is(mismatch, ErrClassMismatch()));
  EXPECT_EQ(mismatch.message(), "custody: key holds api_key: custody: credential class mismatch");
  // Stored without a refresh token at first, so Refresh has to fail on the missing field. The
  // second store call below supplies it.
  ASSERT_FALSE(c.SetOAuthWithSubject(Background(), "tok", "me", {{"access_token", Secret("at")}}, std::nullopt));
  EXPECT_EQ(c.Refresh(Background(), DefaultHttpClient(), "tok").message(),
            "custody: tok is missing field \"refresh_token\"");
  ASSERT_FALSE(c.SetOAuthWithSubject(Background(), "tok", "me",
                                     {{"access_token", Secret("at")}, {"refresh_token", Secret("rt")}}, std::nullopt));
  ASSERT_FALSE(c.Refresh(Background(), DefaultHttpClient(), "tok"));
  base::Result<Credential> cred = c.Resolve(Background(), "tok");
  EXPECT_EQ(cred->values.at("access_token").Expose(), "at-2");
  EXPECT_EQ(cred->values.at("refresh_token").Expose(), "rt-2");
  // The token answer names no subject, so "me" can only come from the credential stored before the
  // refresh. The expiry is the reverse: none was stored, and expires_in 60 must set one.
  EXPECT_EQ(cred->subject, "me");
  EXPECT_TRUE(cred->expires_at.has_value());
}

}  // namespace
}  // namespace custody
