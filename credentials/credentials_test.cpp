/*
 * Drives the credentials functions and the custody login and refresh code under them, with a store
 * in a temporary folder and HTTP servers on loopback in place of real providers. Tests and library
 * meet through the process environment: a Store object points ZARNU_CUSTODY_PATH at its own file,
 * and the free functions called afterwards find that file through the variable. A test therefore
 * builds its Store before it resolves or stores anything, and keeps one alive at a time. The OAuth
 * and refresh tests also count requests in atomics, because the fake's handlers run on another
 * thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/encoding.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "credentials/definitions.h"
#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "custody/custody_testing.h"
#include "custody/errors.h"
#include "custody/loopback_fake_testing.h"
#include "custody/oauth.h"

namespace credentials {
namespace {

using base::Background;

// A loopback HTTP fake on an ephemeral port, served on its own thread.
using Fake = custody::LoopbackFake;

// A custody store under ZARNU_CUSTODY_PATH with the embedded definitions.
class Store {
 public:
  // With install false the variable is set but no account is added, so a test can see what happens
  // when the store file does not exist. With true, the embedded definitions are added one by one,
  // and a refused one is reported as a test failure.
  explicit Store(bool install = true) {
    path_ = dir_.path() + "/custody.json";
    ::setenv("ZARNU_CUSTODY_PATH", path_.c_str(), 1);
    if (install) {
      auto c = Open();
      base::Result<std::vector<Definition>> defs = Definitions();
      for (const Definition& d : *defs) EXPECT_FALSE(c->AddProvider(Background(), true, d.account));
    }
  }
  // Unsets the variable instead of restoring an earlier value. Were two Stores alive together, the
  // end of either would take the path away from the other, so tests that need two put the first in
  // a block of its own.
  ~Store() { ::unsetenv("ZARNU_CUSTODY_PATH"); }
  const std::string& path() const { return path_; }
  // Opens the store again on each call, so a test reads what was written to the file, not a state
  // kept from an earlier call.
  custody::Custody custody() const { return *Open(); }
  void Add(const custody::Account& a) const { EXPECT_FALSE(custody().AddProvider(Background(), true, a)); }

 private:
  // Declared before path_, so the folder exists when the constructor body builds the path from it.
  base::ScopedTempDir dir_;
  std::string path_;
};

// An OAuth account whose authorize and token endpoints are both on the fake. Their URLs are plain
// http, which the login code accepts for a loopback host only. The id is the caller's, so it can
// be a provider that the embedded definitions lack.
custody::Account oauthAccount(const std::string& id, const Fake& fake) {
  custody::Account a;
  a.id = id;
  a.cls = custody::kClassOAuthTokenSet;
  a.fields = {custody::Field{"access_token", "", {}, false, false},
              custody::Field{"refresh_token", "", {}, true, false}};
  custody::OAuthConfig o;
  o.authorize_url = fake.url("/authorize");
  o.token_url = fake.url("/token");
  o.client_id = "client";
  a.oauth = o;
  return a;
}

// The count, the first two ids and the last one are pinned, so adding, removing or reordering an
// embedded definition means changing this test too.
TEST(Definitions, EmbeddedListAndOriginator) {
  base::Result<std::vector<Definition>> defs = Definitions();
  ASSERT_TRUE(defs.ok()) << defs.error().message();
  ASSERT_EQ(defs->size(), 26u);
  EXPECT_EQ(defs->front().account.id, "openai");
  EXPECT_EQ(defs->back().account.id, "scene-read-journal");
  base::Result<custody::AccountTable> t = DefinitionTable();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->ids().size(), 26u);
  EXPECT_EQ(t->ids()[1], "openai-codex");
  EXPECT_EQ(*Originator("openai-codex"), "zarnu");
  EXPECT_EQ(Originator("openrouter").error().message(),
            "credentials: provider \"openrouter\" has no originator in its account record");
  // A provider that is defined but has no originator gets a different message from one that is not
  // defined at all, as claude-ai below.
  EXPECT_EQ(Originator("openai").error().message(),
            "credentials: provider \"openai\" has no originator in its account record");
  EXPECT_EQ(Originator("claude-ai").error().message(), "credentials: provider \"claude-ai\" is not defined");
  // The inside of a JSON object without its outer braces. Each case writes its own provenance in
  // front and closes with "}]", so the cases differ in nothing but the provenance part.
  const std::string def = R"("definition":{"id":"a","class":"api_key","fields":[{"name":"key"}]})";
  EXPECT_EQ(ParseDefinitions(R"([{"provenance":"verified-live",)" + def + "}]").error().message(),
            "credentials: provider definition 0 is verified-live with no date");
  EXPECT_TRUE(ParseDefinitions(R"([{"provenance":"documented","verifiedOn":"2026-01-01",)" + def + "}]").ok());
  // Provenance is matched with its case: "documented" passes above once more fields follow,
  // "Documented" does not.
  EXPECT_EQ(ParseDefinitions(R"([{"provenance":"Documented",)" + def + "}]").error().message(),
            "credentials: provider definition 0 has provenance \"Documented\"");
  // Two entries, each valid alone, with the same id "a": the list is refused as a whole instead of
  // one entry replacing the other.
  EXPECT_EQ(ParseDefinitions(R"([{"provenance":"documented",)" + def + R"(},{"provenance":"documented",)" + def + "}]")
                .error()
                .message(),
            "credentials: provider \"a\" is defined twice");
}

TEST(Resolver, MapsProvidersToAccounts) {
  {
    // Providers that need no account resolve to an empty key even with nothing installed. The
    // access check then shows that resolving them did not create the store file. The block ends
    // this Store before the next one sets the variable.
    Store none(false);
    EXPECT_EQ(*Resolve(Background(), "mock"), "");
    EXPECT_EQ(*Resolve(Background(), "ollama"), "");
    EXPECT_EQ(::access(none.path().c_str(), F_OK), -1);
  }
  Store s;
  base::Result<std::string> claude = Resolve(Background(), "claude-ai");
  ASSERT_FALSE(claude.ok());
  EXPECT_TRUE(base::Is(claude.error(), ErrClientNotRegistered()));
  EXPECT_EQ(claude.error().message(),
            "Zarnu isn't registered with Anthropic for Claude.ai sign-in yet. Claude is available through an Anthropic "
            "API key.");
  // The key is stored under gemini and read back under gemini-tts: two provider names can share
  // one account.
  ASSERT_FALSE(SetKey(Background(), "gemini", "gk"));
  base::Result<std::string> gemini = Resolve(Background(), "gemini-tts");
  ASSERT_TRUE(gemini.ok()) << gemini.error().message();
  EXPECT_EQ(*gemini, "gk");
  ASSERT_FALSE(SetKey(Background(), "polly", "x").message().empty());  // two required fields
  EXPECT_TRUE(base::Is(SetKey(Background(), "polly", "x"), custody::ErrCredentialAbsent()));
  // Two failures a caller can tell apart: aws-polly names no account, while openai is defined but
  // holds no key yet.
  EXPECT_TRUE(base::Is(Resolve(Background(), "aws-polly").error(), ErrAccountNotDefined()));
  EXPECT_TRUE(base::Is(Resolve(Background(), "openai").error(), ErrCredentialAbsent()));
  EXPECT_EQ(SetKey(Background(), "openai", "").message(), "credentials: refusing to store an empty openai credential");
  // A bare key is refused for an account of another class, so nothing is stored for github here.
  EXPECT_TRUE(base::Is(SetKey(Background(), "github", "t"), custody::ErrClassMismatch()));
  // Removing a credential that was not stored succeeds, while removing one for claude-ai, which
  // has no account, is an error.
  EXPECT_FALSE(Remove(Background(), "openai"));
  EXPECT_FALSE(Remove(Background(), "claude-ai").message().empty());

  ASSERT_FALSE(SetKey(Background(), "openai", "sk-1"));
  std::string seen;
  // The two provider names have to agree. The callback returns no error, so the message can come
  // only from the refusal, although a key for openai is stored by now.
  EXPECT_EQ(WithProviderAPIKey(Background(), "openai", "gemini", [&](std::string&) { return base::Error(); }).message(),
            "credentials: provider account scope mismatch");
  std::string* buffer = nullptr;
  // The callback gets the key as a string it may modify. The test copies it into seen, so that the
  // value can be compared after the call has returned.
  ASSERT_FALSE(WithProviderAPIKey(Background(), "openai", "openai", [&](std::string& k) {
    seen = k;
    buffer = &k;
    return base::Error();
  }));
  EXPECT_EQ(seen, "sk-1");

  ::setenv("AWS_ACCESS_KEY_ID", "ak", 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", "", 1);
  // A variable that is set but empty counts as missing: with the key id present and the secret
  // empty, polly lacks one of its two required fields. Once both have values the import below
  // succeeds, and with neither set the message lists the names that were tried.
  EXPECT_TRUE(base::Is(ImportFromEnv(Background(), "polly"), custody::ErrCredentialAbsent()));
  ::setenv("AWS_SECRET_ACCESS_KEY", "sk", 1);
  EXPECT_FALSE(ImportFromEnv(Background(), "polly"));
  ::unsetenv("AWS_ACCESS_KEY_ID");
  ::unsetenv("AWS_SECRET_ACCESS_KEY");
  EXPECT_EQ(ImportFromEnv(Background(), "polly").message(),
            "credentials: polly: no credential in the environment (none of AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY "
            "is set)");
  // An account token is no API key: the import is refused like SetKey.
  ::setenv("GH_TOKEN", "", 1);
  ::setenv("GITHUB_TOKEN", "ghp_from_env", 1);
  EXPECT_TRUE(base::Is(ImportFromEnv(Background(), "github"), custody::ErrClassMismatch()));
  ::unsetenv("GH_TOKEN");
  ::unsetenv("GITHUB_TOKEN");
}

// Changes HOME for the whole process, so the old value is kept and put back at the end.
TEST(Resolver, StorePathAndItsDirectory) {
  base::ScopedTempDir home;
  const char* old_home = std::getenv("HOME");
  // A copy, because the pointer from getenv may no longer hold the old value once the variable is
  // changed. After this, old_home serves only to tell whether HOME was set.
  std::string saved = old_home ? old_home : "";
  ::unsetenv("ZARNU_CUSTODY_PATH");
  ::unsetenv("HOME");
  // With neither variable set there is no place to derive the store path from. The typed error
  // names what could not be read and how to remedy it.
  base::Result<std::string> none = Resolve(Background(), "openai");
  ASSERT_FALSE(none.ok());
  const custody::UnavailableError* u = base::As<custody::UnavailableError>(none.error());
  ASSERT_NE(u, nullptr) << none.error().message();
  EXPECT_EQ(u->reason, "unreadable");
  EXPECT_EQ(u->source, "the user's home directory");
  EXPECT_EQ(u->remedy, "set HOME, or set ZARNU_CUSTODY_PATH");

  // The default folder is the store's own and is tightened.
  ::setenv("HOME", home.path().c_str(), 1);
  std::string zarnu = home.path() + "/.zarnu";
  // The folder is made first and loosened by chmod, since the umask can cut down the mode given to
  // mkdir but not the one given to chmod. Starting from 0755 makes the tightening to 0700 visible.
  ASSERT_EQ(::mkdir(zarnu.c_str(), 0700), 0);
  ::chmod(zarnu.c_str(), 0755);
  EXPECT_EQ(*StorePath(), zarnu + "/custody.json");
  // Storing an empty key is refused before the store is touched.
  EXPECT_TRUE(NewResolver()->Store(Background(), "openai", ""));
  // The -1 means that the file does not exist, so the refusal came before any write.
  EXPECT_EQ(::access((zarnu + "/custody.json").c_str(), F_OK), -1);
  auto c = Open();
  base::Result<std::vector<Definition>> defs = Definitions();
  ASSERT_FALSE(c->AddProvider(Background(), true, defs->front().account));
  struct stat st;
  ::stat(zarnu.c_str(), &st);
  // The mask keeps the permission and special bits and drops the file type that st_mode also
  // carries.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A folder named by ZARNU_CUSTODY_PATH keeps its mode, or is refused when
  // others may write to it.
  for (unsigned mode : {0755u, 0777u}) {
    // The mode is printed in octal, which gives the folders custom755 and custom777, one for each
    // pass.
    std::string dir = home.path() + base::Sprintf("/custom%o", mode);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ::chmod(dir.c_str(), mode);
    ::setenv("ZARNU_CUSTODY_PATH", (dir + "/custody.json").c_str(), 1);
    // Opened anew in each pass, after the variable has changed, so that it works on this pass's
    // folder.
    base::Error err = Open()->AddProvider(Background(), true, defs->front().account);
    ::stat(dir.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, mode);
    // An error is expected for 0777, which lets group and others write, and none for 0755. The
    // mode is checked in both cases, so a refusal must leave the folder as it was too.
    EXPECT_EQ(static_cast<bool>(err), mode == 0777u) << err.message();
  }
  ::unsetenv("ZARNU_CUSTODY_PATH");
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
}

// The provider list says whose variables to keep; those of the other defined accounts are removed,
// and what remains stays in its original order.
TEST(Env, StripsEveryCredentialVariable) {
  // Names are matched exactly: the lower-case variable is no credential and stays, as does an
  // entry with no "=".
  const std::vector<std::string> env = {"PATH=/bin", "OPENAI_API_KEY=sk-planted", "GITHUB_TOKEN=gh", "GH_TOKEN=gh2",
                                        "NOEQUALS",  "openai_api_key=lower",      "HOME=/h"};
  {
    // Without installed accounts the call cannot tell which names are credentials, so it fails
    // instead of handing the environment back unfiltered.
    Store none(false);
    EXPECT_TRUE(base::Is(EnvFrom(Background(), {}, env).error(), ErrAccountNotDefined()));
  }
  Store s;
  using V = std::vector<std::string>;
  EXPECT_EQ(*EnvFrom(Background(), {}, env), (V{"PATH=/bin", "NOEQUALS", "openai_api_key=lower", "HOME=/h"}));
  // Providers without an account are accepted in the list but keep nothing, so the result is the
  // same as for an empty list.
  EXPECT_EQ(*EnvFrom(Background(), {"mock", "ollama"}, env),
            (V{"PATH=/bin", "NOEQUALS", "openai_api_key=lower", "HOME=/h"}));
  EXPECT_EQ(*EnvFrom(Background(), {"openai"}, env),
            (V{"PATH=/bin", "OPENAI_API_KEY=sk-planted", "NOEQUALS", "openai_api_key=lower", "HOME=/h"}));
  // github has two variables, and naming it keeps both.
  EXPECT_EQ(*EnvFrom(Background(), {"github"}, env),
            (V{"PATH=/bin", "GITHUB_TOKEN=gh", "GH_TOKEN=gh2", "NOEQUALS", "openai_api_key=lower", "HOME=/h"}));
  EXPECT_TRUE(base::Is(EnvFrom(Background(), {"nosuch"}, env).error(), ErrAccountNotDefined()));
}

// Gathers text from status records, a filtered environment, error messages, formatted values and
// JSON, then searches all of it for the planted key. A new way of showing a credential belongs in
// texts as well.
TEST(Secrets, APlantedKeyNeverLeaks) {
  Store s;
  const std::string planted = "sk-planted-7f3a9c";
  ASSERT_FALSE(SetKey(Background(), "openai", planted));
  std::vector<std::string> texts;
  base::Result<std::vector<custody::Status>> st = Statuses(Background());
  ASSERT_TRUE(st.ok()) << st.error().message();
  for (const custody::Status& one : *st) texts.push_back(*jsonx::Marshal(one));
  texts.push_back(*jsonx::Marshal(*Status(Background(), "openai")));
  base::Result<std::vector<std::string>> env = EnvFrom(Background(), {}, {"OPENAI_API_KEY=" + planted, "X=1"});
  ASSERT_TRUE(env.ok());
  for (const std::string& e : *env) texts.push_back(e);
  // The store refuses this key because of github's account class, so the message comes from an
  // error path that had the key in hand.
  texts.push_back(SetKey(Background(), "github", planted).message());
  texts.push_back(custody::Absent({"openai", "key"}).message());
  base::Result<custody::Credential> c = s.custody().Resolve(Background(), "openai");
  // Formats the secret with four different verbs, since each could take another route to the
  // value.
  texts.push_back(base::Sprintf("%v %+v %#v %q", c->values.at("key"), c->values.at("key"), c->values.at("key"),
                                c->values.at("key")));
  texts.push_back(*jsonx::Marshal(c->values));
  for (const std::string& t : texts) EXPECT_EQ(t.find(planted), std::string::npos) << t;
  // Shows that the key really was stored and can be read back. Without this, the search above
  // would also pass if nothing had been saved.
  EXPECT_EQ(*Resolve(Background(), "openai"), planted);
}

TEST(OAuth, PKCEMatchesTheRFCVector) {
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                  22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
  // The challenge is the SHA-256 of the verifier text in base64url without padding, so a fixed set
  // of octets gives fixed strings.
  custody::PKCE p = custody::PKCEFromOctets(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets));
  EXPECT_EQ(p.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(p.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  base::Result<custody::PKCE> fresh = custody::GeneratePKCE();
  ASSERT_TRUE(fresh.ok());
  // 32 octets are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(fresh->verifier.size(), 43u);
}

// Runs two attempts against one store, a refused one and a completed one, and counts the token
// requests over both.
TEST(OAuth, LoopbackLoginEndToEnd) {
  Fake fake;
  std::atomic<int> token_posts{0};
  fake.server().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    ++token_posts;
    EXPECT_NE(req.body.find("code=good-code"), std::string::npos);
    EXPECT_NE(req.body.find("code_verifier="), std::string::npos);
    res.set_content(R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})", "application/json");
  });
  Store s;
  s.Add(oauthAccount("fakeprov", fake));

  // A wrong state is refused with 400 and ends the attempt.
  auto bad = BeginLogin(Background(), "fakeprov");
  ASSERT_TRUE(bad.ok()) << bad.error().message();
  EXPECT_NE((*bad)->AuthorizeURL().find("code_challenge_method=S256"), std::string::npos);
  // Starts as an error, so a Wait that left no result could not pass for a success.
  base::Result<std::string> waited = base::Error::New("not yet");
  // Wait blocks until the callback arrives, so it runs on its own thread while this one plays the
  // browser. The join has to come before waited is read, as the other thread writes it.
  std::thread t1([&] { waited = (*bad)->Wait(Background()); });
  custody::HttpRequest cb;
  cb.url = (*bad)->RedirectURI() + "?state=wrong&code=c";
  base::Result<custody::HttpResponse> r = custody::DefaultHttpClient().Do(Background(), cb);
  t1.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "state mismatch; this authorization attempt is closed");
  EXPECT_EQ(waited.error().message(), "custody: callback state mismatch; refusing the code — start a new login");

  // A good code is exchanged and stored; an idle browser connection does not
  // hold up the shutdown.
  auto good = BeginLogin(Background(), "fakeprov");
  ASSERT_TRUE(good.ok());
  // A plain TCP connection that sends nothing, as a browser may open ahead of need. It stays open
  // until after the join, so a shutdown that waited for it would hang the test here.
  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>((*good)->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::thread t2([&] { waited = (*good)->Wait(Background()); });
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  cb.url = (*good)->RedirectURI() + "?state=" + (*good)->State() + "&code=good-code";
  r = custody::DefaultHttpClient().Do(Background(), cb);
  t2.join();  // while the idle connection is still open
  ::close(idle);
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  EXPECT_EQ(r->status, 200);
  // Wait only delivers the code; this call exchanges it at the token endpoint and stores the
  // tokens.
  ASSERT_FALSE(CompleteLogin(Background(), "fakeprov", good->get(), *waited));
  // One request over both attempts: the callback with the wrong state did not lead to an exchange.
  EXPECT_EQ(token_posts.load(), 1);
  base::Result<custody::Credential> c = s.custody().Resolve(Background(), "fakeprov");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->values.at("refresh_token").Expose(), "rt-1");
  EXPECT_TRUE(c->expires_at.has_value());
}

TEST(OAuth, RegisteredPortHeldElsewhereAndInsecureURLs) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEPORT on the holder lets another socket share the port if that one sets the option too.
  // The failure expected below thus also shows that the login's listener does not share it.
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // The holder was bound to port 0, so the kernel chose a free one, and getsockname is what tells
  // which.
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  custody::OAuthConfig o;
  o.authorize_url = "https://auth.example/authorize";
  o.token_url = "https://auth.example/token";
  o.client_id = "c";
  o.redirect.ports = {port};
  // Made while the holder still listens. Closing it first would free the port and let the attempt
  // succeed.
  auto a = custody::NewLoginAttempt(o);
  ::close(holder);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(),
            base::Sprintf("custody: registered callback ports [%d] are all in use; custody will not silently move to "
                          "another port, because the provider registered those exact addresses — free one and retry "
                          "(listen tcp 127.0.0.1:%d: address already in use)",
                          port, port));
  // Without registered ports the port check no longer applies, so the next error comes from the
  // URL.
  o.redirect.ports.clear();
  o.token_url = "http://auth.example/token";
  EXPECT_EQ(custody::NewLoginAttempt(o).error().message(),
            "custody: the OAuth token URL \"http://auth.example/token\" must use https (plain http only to a loopback "
            "host)");
  // Refreshing checks the URL as well: the call fails while the request is being built, before the
  // refresh token is sent.
  base::Result<custody::TokenSet> refreshed =
      custody::RefreshTokenSet(Background(), custody::DefaultHttpClient(), custody::Secret("r"), o);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().message().rfind("custody: building token request: ", 0), 0u);
  o.token_url = "https://auth.example/token";
  // The capitals and the trailing space show that the name is compared without regard to either.
  // The token URL is https again, so this parameter is the only thing left to refuse.
  o.authorize_params = {{"Client_Secret ", "x"}};
  EXPECT_EQ(custody::NewLoginAttempt(o).error().message(),
            "custody: OAuth parameter \"Client_Secret \" may carry credential material");
}

// A 307 asks the client to repeat the same method and body at the new address, so following it
// would hand the refresh token or the key headers to another server. That server counts whatever
// reaches it on any path, and the count must stay zero.
TEST(OAuth, RedirectsAreNeverFollowed) {
  Fake other;
  std::atomic<int> reached{0};
  other.server().Post(".*", [&](const httplib::Request&, httplib::Response&) { ++reached; });
  other.server().Get(".*", [&](const httplib::Request&, httplib::Response&) { ++reached; });
  Fake redirector;
  const std::string target = other.url("/steal");
  auto redirect = [target](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target);
  };
  redirector.server().Post("/token", redirect);
  redirector.server().Get("/v1/models", redirect);
  custody::OAuthConfig o;
  o.token_url = redirector.url("/token");
  o.client_id = "c";
  base::Result<custody::TokenSet> r =
      custody::RefreshTokenSet(Background(), custody::DefaultHttpClient(), custody::Secret("rt-secret"), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "custody: token endpoint refused (307)");
  custody::HttpRequest probe;
  probe.url = redirector.url("/v1/models");
  probe.headers = {{"x-api-key", "k"}, {"x-goog-api-key", "k"}};
  base::Result<custody::HttpResponse> p = custody::DefaultHttpClient().Do(Background(), probe);
  ASSERT_TRUE(p.ok());
  // The client returns the redirect as an ordinary response, leaving the status for its caller to
  // judge.
  EXPECT_EQ(p->status, 307);
  EXPECT_EQ(reached.load(), 0);
}

TEST(Refresh, TwoProcessesShareOneRotation) {
  Fake fake;
  std::atomic<int> posts{0};
  fake.server().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    ++posts;
    // Widen the window in which a second refresh could slip in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Only the first refresh token is accepted, so a process that refreshed again with the rotated
    // one would get invalid_grant. One that repeated the first token would get a good answer, and
    // only the count of posts would show it.
    if (req.body.find("refresh_token=rt-1") == std::string::npos) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
      return;
    }
    res.set_content(R"({"access_token":"at-2","refresh_token":"rt-2","expires_in":3600})", "application/json");
  });
  Store s;
  s.Add(oauthAccount("rot", fake));
  // Four minutes left is close enough to the end to be refreshed, while six, further down, is not;
  // the margin lies between the two.
  ASSERT_FALSE(s.custody().SetOAuthWithSubject(
      Background(), "rot", "me",
      {{"access_token", custody::Secret("at-1")}, {"refresh_token", custody::Secret("rt-1")}},
      base::Add(base::Now(), std::chrono::minutes(4))));
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 2; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child has only the forking thread, so the fake goes on serving in the parent, where
    // posts counts the requests of both children. The child leaves by _exit, which skips the
    // destructors that would remove the store's folder under the others.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      base::Result<std::string> token = Resolve(Background(), "rot");
      std::string out = token.ok() ? *token : "error: " + token.error().message();
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed the write end by now, before the next fork, so the child alone holds
    // it and the read loop below ends when that child exits.
    children.emplace_back(pid, fds[0]);
  }
  for (auto [pid, fd] : children) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(got, "at-2");
  }
  EXPECT_EQ(posts.load(), 1);
  // The rotated token was written back; the old one would be of no use for the next refresh if the
  // provider had retired it.
  EXPECT_EQ(s.custody().Resolve(Background(), "rot")->values.at("refresh_token").Expose(), "rt-2");
  // A token that lasts six more minutes is not refreshed.
  ASSERT_FALSE(s.custody().SetOAuthWithSubject(
      Background(), "rot", "me",
      {{"access_token", custody::Secret("at-3")}, {"refresh_token", custody::Secret("rt-1")}},
      base::Add(base::Now(), std::chrono::minutes(6))));
  EXPECT_EQ(*Resolve(Background(), "rot"), "at-3");
  EXPECT_EQ(posts.load(), 1);
}

// As the test above, but between threads of one process, and with a provider that sends no new
// refresh token.
TEST(Refresh, ThreadsShareOneRefreshAndKeysNeverRefresh) {
  Fake fake;
  std::atomic<int> posts{0};
  fake.server().Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.set_content(R"({"access_token":"at-new","expires_in":3600})", "application/json");
  });
  Store s;
  s.Add(oauthAccount("rot", fake));
  ASSERT_FALSE(s.custody().SetOAuthWithSubject(
      Background(), "rot", "", {{"access_token", custody::Secret("at-old")}, {"refresh_token", custody::Secret("rt")}},
      base::Add(base::Now(), std::chrono::minutes(4))));
  std::vector<std::thread> threads;
  std::atomic<int> fresh{0};
  // Threads that start late find a token with an hour left and return it as it is, so one request
  // is right however the four interleave. They count successes, and the checks follow the join.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      base::Result<std::string> t = Resolve(Background(), "rot");
      fresh += t.ok() && *t == "at-new";
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fresh.load(), 4);
  EXPECT_EQ(posts.load(), 1);
  // The provider did not rotate: the old refresh token is kept.
  EXPECT_EQ(s.custody().Resolve(Background(), "rot")->values.at("refresh_token").Expose(), "rt");
  ASSERT_FALSE(SetKey(Background(), "openai", "sk"));
  EXPECT_EQ(*Resolve(Background(), "openai"), "sk");
  // Still the one request from before: resolving an API key did not call the token endpoint.
  EXPECT_EQ(posts.load(), 1);
}

TEST(CodexAccountID, Cases) {
  // Builds three parts joined by dots and encodes only the payload. The header and signature are
  // mere letters, so these cases also show that neither is verified when the account id is read.
  auto jwt = [](const std::string& payload) { return "h." + base::Base64URLEncode(payload) + ".s"; };
  EXPECT_EQ(*CodexAccountID(jwt(R"({"https://api.openai.com/auth":{"chatgpt_account_id":"acct-1"}})")), "acct-1");
  EXPECT_EQ(CodexAccountID("a.b").error().message(), "credentials: openai-codex access token is not a JWT");
  // "@" is outside the base64url alphabet, so decoding fails before any JSON is parsed.
  EXPECT_EQ(CodexAccountID("a.@@.c").error().message(),
            "credentials: openai-codex access token has an undecodable JWT payload");
  // "[1]" is valid JSON but not an object, and counts as unparseable. An empty object gets past
  // that step and fails only for lack of the id.
  EXPECT_EQ(CodexAccountID(jwt("[1]")).error().message(),
            "credentials: openai-codex access token has an unparseable JWT payload");
  EXPECT_EQ(CodexAccountID(jwt("{}")).error().message(),
            "credentials: openai-codex access token carries no chatgpt_account_id");
}

}  // namespace
}  // namespace credentials
