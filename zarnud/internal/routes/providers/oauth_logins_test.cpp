/*
 * Tests the sign-in endpoints in two ways. OAuthEndpointTest points the huggingface definition at
 * a token endpoint on loopback, starts a real daemon and judges it by its answers, its logs and
 * its custody file. OAuthLoginsTest serves the handlers inside the test process, where a scripted
 * attempt, clock, probe and emitter replace the real ones. Sign-ins finish on background tasks, so
 * a test first polls or waits for the expected progress and then compares the whole event history,
 * which keeps growing across the logins of one test.
 */
#include "zarnud/internal/routes/providers/oauth_logins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "base/encoding.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/timescale_testing.h"
#include "base/waiting_testing.h"
#include "credentials/definitions.h"
#include "credentials/resolver.h"
#include "custody/errors.h"
#include "custody/loopback_fake_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Waits (at most 20 s, scaled) until done() holds.
bool eventually(const std::function<bool()>& done) {
  // The steady clock keeps the bound unaffected by changes to the wall clock.
  auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(20s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// A file that can't be read counts as empty, so a poll may look at a log before it has been
// created.
std::string read(const std::string& path) {
  base::Result<std::string> t = base::ReadFile(path);
  return t.ok() ? *t : "";
}

// The decoded value of a query parameter of url.
std::string param(const std::string& url, const std::string& name) {
  // Accepts a hit only at the start of a parameter, that is at position 0 or after '?' or '&'. For
  // "state" in "?xstate=1&state=2" the hit inside "xstate=" is passed over and the second one
  // gives "2".
  size_t at = url.find(name + "=");
  while (at != std::string::npos && at > 0 && url[at - 1] != '?' && url[at - 1] != '&') {
    at = url.find(name + "=", at + 1);
  }
  if (at == std::string::npos) return "";
  std::string raw = url.substr(at + name.size() + 1);
  // For "code" in "?code=c-1&state=s" raw is "c-1&state=s" and is cut to "c-1". Without a further
  // '&' find gives npos and the whole rest stays.
  raw = raw.substr(0, raw.find('&'));
  std::string out;
  EXPECT_TRUE(server::QueryUnescape(raw, &out));
  return out;
}

// Gives a string member decoded and any other kind as its JSON text: of {"ok":true} the member
// "ok" is the text true. Malformed JSON and an absent name both give "".
std::string member(const std::string& json, const std::string& name) {
  std::map<std::string, jsonx::RawValue> o;
  if (jsonx::Unmarshal(json, &o) || !o.count(name)) return "";
  std::string s;
  return jsonx::Unmarshal(o[name].text, &s) ? o[name].text : s;
}

// The authorisation server's token endpoint: it records each exchange and
// hands out fixed tokens.
class TokenServer {
 public:
  // The handler runs on a thread of the fake server while the test thread reads the records, hence
  // the mutex here and the copies returned below.
  TokenServer() {
    fake_.server().Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(mu_);
      codes_.push_back(req.get_param_value("code"));
      verifiers_.push_back(req.get_param_value("code_verifier"));
      // Both tokens carry a text found nowhere else, so the callback test can search answers and
      // files for them.
      res.set_content(R"({"access_token":"at-SECRET-1","refresh_token":"rt-SECRET-1","expires_in":3600})",
                      "application/json");
    });
  }
  std::string url(const std::string& path) const { return fake_.url(path); }
  std::vector<std::string> codes() {
    std::lock_guard<std::mutex> hold(mu_);
    return codes_;
  }
  std::vector<std::string> verifiers() {
    std::lock_guard<std::mutex> hold(mu_);
    return verifiers_;
  }

 private:
  custody::LoopbackFake fake_;
  std::mutex mu_;
  std::vector<std::string> codes_, verifiers_;
};

// Points the stored "huggingface" definition's sign-in at tokens; paste
// sets its redirect to the paste mode.
void defineHuggingface(const TokenServer& tokens, bool paste) {
  // The tests call this before they start the daemon, so that it comes up with the changed
  // definition. The change goes into the store from the test's own process.
  base::Result<std::vector<credentials::Definition>> defs = credentials::Definitions();
  ASSERT_TRUE(defs.ok());
  for (const credentials::Definition& d : *defs) {
    if (d.account.id != "huggingface") continue;
    custody::Account a = d.account;
    a.oauth->authorize_url = tokens.url("/oauth/authorize");
    a.oauth->token_url = tokens.url("/oauth/token");
    if (paste) {
      a.oauth->redirect.mode = "paste";
      // The ".invalid" domain never resolves. In the paste flow the user carries the code over, so
      // nothing has to answer at this URL.
      a.oauth->redirect.url = "https://zarnu.invalid/oauth/paste";
    }
    base::Result<custody::Custody> c = credentials::Open();
    ASSERT_TRUE(c.ok());
    // AddProvider returns an error, and an empty one, which reads as false, means success.
    ASSERT_FALSE(c->AddProvider(base::Background(), true, a));
  }
}

// Gives each test its own daemon and token server. Provider events are read back from the console
// log and sign-in outcomes from the daemon log, since the daemon offers the test no other view of
// its background tasks here.
class OAuthEndpointTest : public ::testing::Test {
 protected:
  std::string console() const { return read(d_.zarnu_dir() + "/logs/zarnud-console.log"); }
  std::string daemonLog() const { return read(d_.zarnu_dir() + "/logs/zarnud.log"); }
  // The console's provider lines of huggingface, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::string log = console();
    // The prefix "provider huggingface: " is 22 characters long, and the text after it runs to the
    // quote that closes the log's string. The at++ moves past the current hit, otherwise find
    // would return it forever.
    for (size_t at = 0; (at = log.find("provider huggingface: ", at)) != std::string::npos; at++) {
      size_t end = log.find('"', at);
      out.push_back(log.substr(at + 22, end - at - 22));
    }
    return out;
  }
  std::string login() {
    server::Reply r = d_.Do("POST", "/api/auth/login/huggingface");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  daemontest::Daemon d_;
  TokenServer tokens_;
};

// Walks one provider through a refused callback, a completed sign-in, the status listing and the
// logout. The parts build on each other: the later event lists include the earlier events, and the
// logout needs the token set that the second login stored.
TEST_F(OAuthEndpointTest, TheCallbackFlowInTheBuiltDaemon) {
  defineHuggingface(tokens_, false);
  ASSERT_TRUE(d_.Start());
  // Compared again after the refused callback, to show that this left the store byte for byte as
  // it was.
  const std::string custody_before = read(d_.custody_path());
  // A wrong state is refused by the listener; nothing is exchanged or stored.
  std::string first = login();
  EXPECT_EQ(member(first, "flow"), "callback");
  EXPECT_EQ(member(first, "provider"), "huggingface");
  std::string url = member(first, "authorize_url");
  EXPECT_EQ(param(url, "code_challenge_method"), "S256");
  std::string redirect = param(url, "redirect_uri");
  // The port belongs to the attempt's own listener and is not known beforehand, so any number
  // matches.
  EXPECT_THAT(redirect, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/callback"));
  EXPECT_EQ(server::Fetch(redirect + "?code=c-0&state=wrong", "GET").status, 400);
  // The browser's answer doesn't mean that the background task has reported yet, so the test waits
  // for the second event before it compares the list.
  ASSERT_TRUE(eventually([&] { return events().size() >= 2; }));
  EXPECT_THAT(events(), ElementsAre("connecting", "failed (auth)"));
  EXPECT_THAT(daemonLog(),
              HasSubstr("oauth huggingface: state_matched=no credential_received=no outcome=state_mismatch"));
  EXPECT_TRUE(tokens_.codes().empty());
  EXPECT_EQ(read(d_.custody_path()), custody_before);

  // The right state: the code and this attempt's verifier reach the token
  // endpoint, the token set is stored and the provider is tested.
  url = member(login(), "authorize_url");
  // Plays the browser: it hands back the state taken from the authorize URL, as the authorisation
  // server's redirect would.
  server::Reply browser = server::Fetch(param(url, "redirect_uri") + "?code=c-1&state=" + param(url, "state"), "GET");
  EXPECT_EQ(browser.status, 200);
  ASSERT_TRUE(eventually([&] { return events().size() >= 6; }));
  // The first two entries stem from the refused attempt. The last one shows that a failed
  // connection test comes after "authenticated" and doesn't undo the sign-in, whose outcome below
  // is still "stored".
  EXPECT_THAT(events(), ElementsAre("connecting", "failed (auth)", "connecting", "authenticated", "verifying",
                                    "failed (network)"));
  ASSERT_THAT(tokens_.codes(), ElementsAre("c-1"));
  // With S256 the challenge is the base64url form of the verifier's SHA-256 digest. Computing it
  // from the verifier that reached the token endpoint proves that it belongs to this URL's
  // attempt.
  base::Sha256 h;
  h.Update(tokens_.verifiers()[0]);
  base::Sha256Digest digest = h.Final();
  EXPECT_EQ(base::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
            param(url, "code_challenge"));
  EXPECT_THAT(daemonLog(), HasSubstr("oauth huggingface: state_matched=yes credential_received=yes outcome=stored"));

  server::Reply status = d_.Do("GET", "/api/auth/status");
  EXPECT_EQ(status.status, 200);
  // An OAuth credential is listed as set with an empty display text, so that no part of a token
  // shows.
  EXPECT_THAT(status.body, HasSubstr(R"({"id":"huggingface","auth_method":"oauth","defined":true,)"
                                     R"("credential":{"kind":"set","display":""}})"));
  EXPECT_THAT(status.body, HasSubstr(R"({"id":"ollama","auth_method":"none","defined":false,)"
                                     R"("credential":{"kind":"not-required"}})"));
  // One brace opens the answer, and each provider adds two, its entry and the credential inside:
  // three providers would make 7. A provider missing from the list would lower the count.
  EXPECT_EQ(std::count(status.body.begin(), status.body.end(), '{'),
            1 + 2 * static_cast<long>(settings::ListProviders().size()));
  // The sign-in must not turn up among the API keys, though huggingface now holds a credential.
  server::Reply keys = d_.Do("PUT", "/api/keys", "{}");
  EXPECT_THAT(keys.body, Not(HasSubstr("huggingface")));
  // Neither token may appear in plain text in the answers, on stderr or in any regular file below
  // the daemon's home, logs included.
  for (const std::string secret : {"at-SECRET-1", "rt-SECRET-1"}) {
    for (const server::Reply& r : {status, keys}) EXPECT_THAT(r.body, Not(HasSubstr(secret)));
    EXPECT_THAT(d_.Stderr(), Not(HasSubstr(secret)));
    for (const auto& e : std::filesystem::recursive_directory_iterator(d_.home())) {
      if (e.is_regular_file()) {
        EXPECT_THAT(read(e.path().string()), Not(HasSubstr(secret))) << e.path();
      }
    }
  }

  // Logout removes the token set; an account without credential or
  // session is no error; an id without account is.
  EXPECT_EQ(d_.Do("POST", "/api/auth/logout/huggingface").body, "{\"ok\":true}\n");
  // Asks the credential store directly from the test process, since the "ok" answer alone wouldn't
  // prove that the token set is gone.
  EXPECT_TRUE(
      base::Is(credentials::Resolve(base::Background(), "huggingface").error(), credentials::ErrCredentialAbsent()));
  EXPECT_EQ(d_.Do("POST", "/api/auth/logout/openai").status, 200);
  server::Reply ollama = d_.Do("POST", "/api/auth/logout/ollama");
  EXPECT_EQ(ollama.status, 409);
  EXPECT_THAT(ollama.body, HasSubstr(R"("code":"ACCOUNT_NOT_DEFINED")"));
}

// Covers what may end a waiting callback session: a pasted code must not, a new login must.
TEST_F(OAuthEndpointTest, APasteLeavesACallbackSessionAndANewLoginEndsIt) {
  defineHuggingface(tokens_, false);
  ASSERT_TRUE(d_.Start());
  std::string url = member(login(), "authorize_url");
  // A pasted code does not take a callback-flow session, which completes
  // afterwards.
  server::Reply paste = d_.Do("POST", "/api/auth/callback/huggingface", R"({"code":"c-9"})");
  EXPECT_EQ(paste.status, 400);
  EXPECT_EQ(paste.body, R"({"error":{"code":"NO_SESSION","message":"no OAuth session found for huggingface; call )"
                        R"(POST /api/auth/login/huggingface first"}})"
                        "\n");
  EXPECT_EQ(server::Fetch(param(url, "redirect_uri") + "?code=c-1&state=" + param(url, "state"), "GET").status, 200);
  ASSERT_TRUE(eventually([&] { return events().size() >= 4; }));
  // Only the redirect's code was exchanged; the pasted "c-9" never reached the token endpoint.
  EXPECT_THAT(tokens_.codes(), ElementsAre("c-1"));
  // A second login while the first waits ends it: its listener is gone and
  // it reports nothing more.
  std::string first = param(member(login(), "authorize_url"), "redirect_uri");
  login();
  ASSERT_TRUE(eventually([&] {
    return daemonLog().find("state_matched=unknown credential_received=no outcome=no_callback") != std::string::npos;
  }));
  // Status 0 is no HTTP status: nothing answers on the first attempt's port any more.
  EXPECT_EQ(server::Fetch(first + "?code=x&state=y", "GET").status, 0);
  std::vector<std::string> seen = events();
  // Four events come from the completed sign-in and one "connecting" from each of the two later
  // logins. A "failed" from the replaced session would make seven. The assertion must be fatal, as
  // the slice below needs at least four entries.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(seen.begin() + 4, seen.end()), ElementsAre("connecting", "connecting"));
}

TEST_F(OAuthEndpointTest, ThePasteFlow) {
  defineHuggingface(tokens_, true);
  ASSERT_TRUE(d_.Start());
  EXPECT_EQ(member(login(), "flow"), "code_paste");
  // The code is what stands before '#', so "#x" holds none. The refusal leaves the session in
  // place, which the next paste relies on.
  server::Reply bad = d_.Do("POST", "/api/auth/callback/huggingface", R"({"code":"#x"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":{"code":"MISSING_CODE","message":"authorization code required"}})"
                      "\n");
  // Blanks around the input and everything from '#' on are dropped: "  c-1#junk  " reaches the
  // token endpoint as "c-1".
  server::Reply r = d_.Do("POST", "/api/auth/callback/huggingface", R"({"code":"  c-1#junk  "})");
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "{\"ok\":true,\"provider\":\"huggingface\",\"auth_method\":\"pending\"}\n");
  // The 202 answer comes before the exchange has ended, so the codes are compared only after four
  // events, as many as a completed callback sign-in emits.
  ASSERT_TRUE(eventually([&] { return events().size() >= 4; }));
  EXPECT_THAT(tokens_.codes(), ElementsAre("c-1"));
  // The completion line belongs to the callback flow alone; a pasted code leaves none.
  EXPECT_THAT(daemonLog(), Not(HasSubstr("oauth huggingface")));
  // A body that isn't JSON is told apart from JSON without a usable code, which gave MISSING_CODE
  // above.
  server::Reply not_json = d_.Do("POST", "/api/auth/callback/huggingface", "code");
  EXPECT_EQ(not_json.body, R"({"error":{"code":"PARSE_ERROR","message":"request body must be JSON: {\"code\": )"
                           R"(\"<authorization code>\"}"}})"
                           "\n");
}

// A store without accounts is answered with 503 and a hint how to fill it, not with an empty list.
TEST(OAuthEmptyStoreTest, StatusWithoutAnyAccount) {
  daemontest::DaemonOptions o;
  o.install_definitions = false;
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  server::Reply r = d.Do("GET", "/api/auth/status");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"error":{"code":"CUSTODY_UNAVAILABLE","message":"the custody store defines no accounts; )"
                    R"(install the provider definitions with `zarnu-tools providers install`"}})"
                    "\n");
}

// An attempt whose outcome the test scripts.
class ScriptedAttempt : public OAuthAttempt {
 public:
  explicit ScriptedAttempt(bool paste) : paste_(paste) {}
  std::string AuthorizeURL() const override { return "https://auth.invalid/authorize"; }
  bool Paste() const override { return paste_; }
  // Without a script the callback flow succeeds at once.
  base::Error Complete(const base::Context& ctx) override { return complete_ ? complete_(ctx) : base::Error(); }
  base::Error CompleteWithCode(const base::Context&, const std::string& code) override {
    code_ = code;
    return exchange_;
  }
  void Close() override { ++closed_; }

  bool paste_;
  std::function<base::Error(const base::Context&)> complete_;
  base::Error exchange_;
  std::string code_;
  // Atomic because a handler or background thread may close the attempt while the test thread
  // reads the count.
  std::atomic<int> closed_{0};
};

// Collects events from whichever thread emits them. The first 9 characters, "provider.", are cut
// off, so "provider.ready" with data becomes "ready" followed by its JSON. The emitter holds a
// pointer to the recorder, which therefore has to outlive the logins that use it.
class Recorder {
 public:
  ProviderEventEmitter emitter() {
    return [this](const events::Envelope& e) {
      std::lock_guard<std::mutex> hold(mu_);
      seen_.push_back(e.Type.substr(9) + (e.Data.empty() ? "" : " " + e.Data.text));
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// The member order matters: srv takes its handlers from logins and writes logout_thread, so both
// must exist before it and, as members are destroyed in reverse, stay until it is gone.
struct Logins {
  explicit Logins(OAuthOptions o)
      : logins(std::move(o)),
        srv({{"/api/auth/login/", logins.LoginHandler()},
             {"/api/auth/callback/", logins.CallbackHandler()},
             {"/api/auth/logout/",
              [this, logout = logins.LogoutHandler()](server::ResponseWriter& w, server::Request& r) {
                // Stored before the handler runs, because the handler may block. It is the
                // kernel's thread id, not a std::thread::id, since the wait check below looks at
                // the thread from outside.
                logout_thread = static_cast<pid_t>(::gettid());
                logout(w, r);
              }}}) {}
  OAuthLogins logins;
  // The thread that serves the latest logout, once one has come.
  std::atomic<pid_t> logout_thread{0};
  TestServer srv;
};

TEST(OAuthLoginsTest, APastedCodeAfterFiveMinutesIsRefused) {
  base::Time now = base::ParseRFC3339("2026-12-28T10:00:00Z").value();
  auto attempt = std::make_shared<ScriptedAttempt>(true);
  OAuthOptions o;
  // Each login gets the same attempt object, so the test can inspect it after the session has
  // ended.
  o.begin = [&](const base::Context&, const std::string&) { return std::shared_ptr<OAuthAttempt>(attempt); };
  o.clock = [&] { return now; };
  Logins l(std::move(o));
  ASSERT_EQ(l.srv.Do("POST", "/api/auth/login/openai-codex").status, 200);
  // Moves the session's clock from 10:00:00 to 10:05:01, one second past five minutes, without any
  // waiting.
  now = base::Add(now, 301s);
  server::Reply expired = l.srv.Do("POST", "/api/auth/callback/openai-codex", R"({"code":"c"})");
  EXPECT_EQ(expired.body, R"({"error":{"code":"SESSION_EXPIRED","message":"OAuth session expired, please retry"}})"
                          "\n");
  // The refusal also closes the attempt and drops the session, so the same code sent again finds
  // none.
  EXPECT_EQ(attempt->closed_, 1);
  EXPECT_THAT(l.srv.Do("POST", "/api/auth/callback/openai-codex", R"({"code":"c"})").body,
              HasSubstr(R"("code":"NO_SESSION")"));
}

// With no event stream to report on, the handler exchanges the code before it answers: "oauth"
// takes the place of "pending", and a failed exchange becomes a 502 that carries the error's text.
TEST(OAuthLoginsTest, WithoutAnEmitterTheExchangeIsTheAnswer) {
  auto attempt = std::make_shared<ScriptedAttempt>(true);
  OAuthOptions o;
  o.begin = [&](const base::Context&, const std::string&) { return std::shared_ptr<OAuthAttempt>(attempt); };
  Logins l(std::move(o));
  ASSERT_EQ(l.srv.Do("POST", "/api/auth/login/openai-codex").body,
            R"({"authorize_url":"https://auth.invalid/authorize","provider":"openai-codex","flow":"code_paste"})"
            "\n");
  EXPECT_EQ(l.srv.Do("POST", "/api/auth/callback/openai-codex", R"({"code":"c"})").body,
            R"({"ok":true,"provider":"openai-codex","auth_method":"oauth"})"
            "\n");
  EXPECT_EQ(attempt->code_, "c");
  // The next login hands out the same attempt, so this scripts how its exchange ends.
  attempt->exchange_ = base::Error::New("exchange openai-codex authorization code: token endpoint refused");
  ASSERT_EQ(l.srv.Do("POST", "/api/auth/login/openai-codex").status, 200);
  server::Reply refused = l.srv.Do("POST", "/api/auth/callback/openai-codex", R"({"code":"c"})");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, R"({"error":{"code":"TOKEN_EXCHANGE_ERROR","message":"exchange openai-codex authorization )"
                          R"(code: token endpoint refused"}})"
                          "\n");
}

TEST(OAuthLoginsTest, ACompletionThatVerifiesReportsItsModelsAndLogoutWaitsForIt) {
  // The connection test holds until released, so the logout arrives while
  // the completion is under way.
  std::mutex mu;
  std::condition_variable cv;
  bool testing = false, release = false;
  Probe probe = [&](const base::Context&, const std::string& id) -> base::Result<providerprobe::ProbeResult> {
    std::unique_lock<std::mutex> hold(mu);
    testing = true;
    cv.notify_all();
    // The bounded wait lets the probe return even if the test fails before it sets release.
    cv.wait_for(hold, base::ScaledBound(20s), [&] { return release; });
    return providerprobe::ProbeResult{
        id, "probe", 2ms, {{"a", "", std::nullopt, false}, {"b", "", std::nullopt, false}}};
  };
  childenv::InstalledStore store;
  modelsync::Cache cache;
  Recorder events;
  std::vector<std::string> lines;
  OAuthOptions o;
  // The session's context, which the logout ends before it waits.
  std::optional<base::Context> session;
  o.begin = [&](const base::Context&, const std::string&) {
    auto attempt = std::make_shared<ScriptedAttempt>(false);
    attempt->complete_ = [&](const base::Context& ctx) {
      // Written before the probe sets testing under mu. The test thread reads session only after
      // it has seen testing under the same mutex, so the read needs no lock of its own.
      session = ctx;
      return base::Error();
    };
    return std::shared_ptr<OAuthAttempt>(attempt);
  };
  o.emit = events.emitter();
  o.probe = probe;
  o.models = &cache;
  o.log = [&](const std::string& line) { lines.push_back(line); };
  Logins l(std::move(o));
  ASSERT_EQ(l.srv.Do("POST", "/api/auth/login/openai").status, 200);
  {
    std::unique_lock<std::mutex> hold(mu);
    ASSERT_TRUE(cv.wait_for(hold, base::ScaledBound(20s), [&] { return testing; }));
  }
  std::atomic<bool> out{false};
  std::thread logout([&] {
    l.srv.Do("POST", "/api/auth/logout/openai");
    out = true;
  });
  // The logout has ended the session and is seen asleep waiting for the
  // completion, not answered.
  ASSERT_TRUE(session);
  // Stops early if the logout has already been answered, so that a logout which doesn't wait fails
  // at once below. Otherwise it needs all three signs: the session's context has ended, a thread
  // serves the logout, and that thread sleeps in a futex, the Linux call beneath mutex and
  // condition variable waits.
  EXPECT_TRUE(eventually([&] {
    pid_t serving = l.logout_thread;
    return out || (session->Done() && serving != 0 && base::ThreadWaitsInFutex(serving));
  }));
  EXPECT_TRUE(session->Done());
  EXPECT_FALSE(out);  // still waiting for the completion
  {
    std::lock_guard<std::mutex> hold(mu);
    release = true;
  }
  cv.notify_all();
  logout.join();
  // The logout returns only when the completion has finished, so after the join both lists are
  // complete and need no polling. The probe's two models give the modelCount of 2.
  EXPECT_THAT(events.seen(), ElementsAre("connecting", "authenticated", "verifying", R"(ready {"modelCount":2})"));
  EXPECT_THAT(lines, ElementsAre("oauth openai: state_matched=yes credential_received=yes outcome=stored"));
  ASSERT_TRUE(cache.Listed("openai"));
  EXPECT_EQ((*cache.Listed("openai"))[0].ID, "a");
}

// Maps the errors of begin to answers. The first three rows have codes of their own, also when
// wrapped as in "x: %w"; the last two are plain errors and share OAUTH_NOT_SUPPORTED.
TEST(OAuthLoginsTest, BeginFailures) {
  struct Row {
    base::Error err;
    long status;
    const char* code;
  } rows[] = {
      {custody::Unavailable({"store_locked", "file:x", "wait", ""}), 503, "CUSTODY_UNAVAILABLE"},
      {base::Errorf("x: %w", credentials::ErrAccountNotDefined()), 409, "ACCOUNT_NOT_DEFINED"},
      {credentials::ClientRegistered("claude-ai"), 409, "CLIENT_NOT_REGISTERED"},
      {base::Error::New("credentials: ollama (account ollama) defines no OAuth login"), 400, "OAUTH_NOT_SUPPORTED"},
      {base::Error::New("begin x login: custody: registered callback ports [1] are all in use"), 400,
       "OAUTH_NOT_SUPPORTED"},
  };
  for (const Row& row : rows) {
    OAuthOptions o;
    base::Error err = row.err;
    o.begin = [err](const base::Context&, const std::string&) -> base::Result<std::shared_ptr<OAuthAttempt>> {
      return err;
    };
    Logins l(std::move(o));
    server::Reply r = l.srv.Do("POST", "/api/auth/login/p");
    EXPECT_EQ(r.status, row.status) << row.code;
    EXPECT_THAT(r.body, HasSubstr(std::string("\"code\":\"") + row.code + "\"")) << row.code;
    // In the shared case the client gets a fixed message that names the provider of the path, here
    // "p", instead of the error's own text.
    if (row.status == 400) {
      EXPECT_THAT(r.body, HasSubstr(R"("message":"OAuth not supported for provider: p")"));
    }
  }
}

// Pins how an error's text maps to the three fields. state_matched is "no" only for a state
// mismatch and "unknown" only when no callback came. credential_received is "yes" only on full
// success, so even a token set that could not be stored counts as "no".
TEST(OAuthLoginsTest, CompletionLogLines) {
  struct Row {
    const char* error;
    const char* want;
  } rows[] = {
      {nullptr, "state_matched=yes credential_received=yes outcome=stored"},
      {"custody: callback state mismatch; refusing the code — start a new login",
       "state_matched=no credential_received=no outcome=state_mismatch"},
      {"custody: login attempt ended before the callback: context canceled",
       "state_matched=unknown credential_received=no outcome=no_callback"},
      {"custody: callback carried no authorization code", "state_matched=yes credential_received=no outcome=no_code"},
      {"custody: provider returned access_denied", "state_matched=yes credential_received=no outcome=provider_error"},
      {"exchange p authorization code: key response carried no key",
       "state_matched=yes credential_received=no outcome=no_key"},
      {"exchange p authorization code: token response carried no access token",
       "state_matched=yes credential_received=no outcome=no_key"},
      {"exchange p authorization code: token endpoint refused (400)",
       "state_matched=yes credential_received=no outcome=exchange_refused"},
      {"exchange p authorization code: key endpoint unreachable",
       "state_matched=yes credential_received=no outcome=exchange_unreachable"},
      {"store p token set: disk full", "state_matched=yes credential_received=no outcome=failed"},
  };
  for (const Row& row : rows) {
    // A null text stands for success, an empty error.
    base::Error err = row.error ? base::Error::New(row.error) : base::Error();
    EXPECT_EQ(CompletionLogLine("p", err), std::string("oauth p: ") + row.want) << (row.error ? row.error : "none");
  }
}

}  // namespace
}  // namespace zarnud::api
