#include "custody/custody.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/format.h"
#include "custody/custody_testing.h"
#include "custody/errors.h"

namespace custody {
namespace {

using base::Background;

Account withOAuth(Account a) {
  OAuthConfig o;
  o.authorize_url = "https://auth.example/authorize";
  o.token_url = "https://auth.example/token";
  o.client_id = "client";
  a.oauth = o;
  return a;
}

TEST(Secret, NeverPrintsItsValue) {
  Secret s("abc");
  EXPECT_EQ(s.Fingerprint(), "zc1:531be8d2");
  EXPECT_EQ(Secret().Fingerprint(), "");
  EXPECT_EQ(s.Len(), 3u);
  EXPECT_EQ(base::Sprintf("%s %v %q", s, s, s), "[redacted] [redacted] \"[redacted]\"");
  EXPECT_EQ(base::Sprintf("%#v", s), "custody.Secret[redacted]");
  EXPECT_EQ(base::Sprintf("%v", std::vector<Secret>{s, s}), "[[redacted] [redacted]]");
  std::ostringstream out;
  out << s;
  EXPECT_EQ(out.str(), "[redacted]");
  EXPECT_EQ(s.MarshalText(), "[redacted]");
  Credential c;
  c.values = {{"key", s}, {"org", Secret("o")}};
  base::Result<std::string> json = jsonx::Marshal(c.values);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, R"({"key":"[redacted]","org":"[redacted]"})");
  EXPECT_EQ(testing::PrintToString(s), "custody.Secret[redacted]");
  Secret decoded;
  EXPECT_TRUE(jsonx::Unmarshal("\"[redacted]\"", &decoded));
}

TEST(Account, Validate) {
  struct Case {
    const char* name;
    std::function<void(Account&)> change;
    const char* message;  // empty: valid
  };
  std::vector<Case> cases = {
      {"valid", [](Account&) {}, ""},
      {"no id", [](Account& a) { a.id = ""; },
       "custody: (unnamed) is misconfigured: account has no id; remedy: give the account an id"},
      {"class", [](Account& a) { a.cls = "password"; },
       "custody: x is misconfigured: unknown class \"password\"; remedy: use api_key, oauth_token_set, or "
       "account_token"},
      {"no fields", [](Account& a) { a.fields.clear(); },
       "custody: x is misconfigured: no fields defined; remedy: declare at least one field"},
      {"unnamed field", [](Account& a) { a.fields[0].name = ""; },
       "custody: x is misconfigured: a field has no name; remedy: name every field in the accounts definition"},
      {"token set without oauth", [](Account& a) { a.cls = kClassOAuthTokenSet; },
       "custody: x is misconfigured: class is oauth_token_set but no oauth block is defined; remedy: add an oauth "
       "block (authorize_url, token_url, client_id), or change the class"},
      {"no authorize url",
       [](Account& a) {
         a = withOAuth(a);
         a.oauth->authorize_url = "";
       },
       "custody: x is misconfigured: oauth block is missing authorize_url; remedy: complete the oauth block: "
       "authorize_url, token_url and client_id are all required"},
      {"no client id",
       [](Account& a) {
         a = withOAuth(a);
         a.oauth->client_id = "";
       },
       "custody: x is misconfigured: oauth block is missing client_id; remedy: complete the oauth block: "
       "authorize_url, token_url and client_id are all required"},
      {"key exchange without client",
       [](Account& a) {
         a = withOAuth(a);
         a.oauth->client_id = "";
         a.oauth->exchange = "api_key";
       },
       ""},
      {"key exchange on account token",
       [](Account& a) {
         a = withOAuth(a);
         a.cls = kClassAccountToken;
         a.oauth->exchange = "api_key";
       },
       "custody: x is misconfigured: oauth exchange \"api_key\" yields an API key, but the class is account_token; "
       "remedy: use class api_key for a login that exchanges its code for a key"},
      {"unknown exchange",
       [](Account& a) {
         a = withOAuth(a);
         a.oauth->exchange = "jwt";
       },
       "custody: x is misconfigured: unknown oauth exchange \"jwt\"; remedy: use no exchange for a token set, or "
       "api_key"},
      {"paste without url",
       [](Account& a) {
         a = withOAuth(a);
         a.oauth->redirect.mode = "paste";
       },
       "custody: x is misconfigured: oauth redirect mode \"paste\" has no url; remedy: set oauth.redirect.url to the "
       "registered redirect"},
      {"device mode",
       [](Account& a) {
         a = withOAuth(a);
         a.oauth->redirect.mode = "device";
       },
       "custody: x is misconfigured: unknown oauth redirect mode \"device\"; remedy: use no mode for the loopback "
       "listener, paste, or scheme"},
      // Plain http is refused when a login starts, not here, so stored
      // definitions keep loading.
      {"http token url",
       [](Account& a) {
         a = withOAuth(a);
         a.oauth->token_url = "http://auth.example/token";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = KeyAccount("x");
    c.change(a);
    base::Error err = a.Validate();
    EXPECT_EQ(err.message(), c.message);
    if (err) {
      EXPECT_TRUE(base::Is(err, ErrAccountMisconfigured()));
    }
  }
}

TEST(Account, ParseProviderAndTables) {
  EXPECT_TRUE(ParseProvider(R"({"id":"open-ai","class":"api_key","fields":[{"name":"key"}]} trailing)").ok());
  base::Result<Account> upper = ParseProvider(R"({"id":"Open-AI","class":"api_key","fields":[{"name":"key"}]})");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().message(),
            "custody: Open-AI is misconfigured: the provider id must be lowercase letters, digits, '.', '_' or '-'; "
            "remedy: rename the provider in its definition");
  base::Result<Account> unknown = ParseProvider(R"({"id":"a","class":"api_key","env":"X","fields":[{"name":"key"}]})");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message().rfind("custody: provider definition is not valid: ", 0), 0u);

  Account a = KeyAccount("a"), b = KeyAccount("b"), a2 = KeyAccount("a", {"token"});
  AccountTable t = NewAccountTable({a, b, a2});
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.Get("a")->fields[0].name, "token");

  Account hf = KeyAccount("hf");
  hf.fields[0].env_var = "HF_TOKEN";
  hf.fields[0].aliases = {"HUGGING_FACE_HUB_TOKEN", "HF_TOKEN"};
  Account oa = KeyAccount("openai");
  oa.fields[0].env_var = "OPENAI_API_KEY";
  EXPECT_EQ(NewAccountTable({hf, oa}).EnvNames(),
            (std::vector<std::string>{"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "OPENAI_API_KEY"}));
  EXPECT_TRUE(withOAuth(KeyAccount("k")).CanHold(kClassOAuthTokenSet));
  EXPECT_FALSE(KeyAccount("k").CanHold(kClassOAuthTokenSet));
  EXPECT_EQ(withOAuth(KeyAccount("k")).Warnings().size(), 1u);
}

TEST(Custody, ResolveAllReportsUnknownAndAbsentTogether) {
  TestStore s({KeyAccount("a"), KeyAccount("b")});
  ASSERT_FALSE(s.custody().Set(Background(), "a", {{"key", Secret("ka")}}));
  auto r = s.custody().ResolveAll(Background(), {"b", "a", "b", "zz"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "custody: resolution failed; unknown: [zz]; absent: [b]");
  EXPECT_TRUE(base::Is(r.error(), ErrCredentialAbsent()));
  EXPECT_FALSE(base::Is(r.error(), ErrStoreUnavailable()));
  EXPECT_TRUE(s.custody().ResolveAll(Background(), {}).ok());

  TestStore bad({KeyAccount("a"), Account{"m", "password", {}, {}, ""}});
  auto mis = bad.custody().ResolveAll(Background(), {"zz", "m"});
  ASSERT_FALSE(mis.ok());
  EXPECT_TRUE(base::Is(mis.error(), ErrAccountMisconfigured()));
}

TEST(Custody, WritesAndTheirRefusals) {
  Account token = KeyAccount("gh");
  token.cls = kClassAccountToken;
  TestStore s({KeyAccount("k"), withOAuth(KeyAccount("o")), token, KeyAccount("two", {"key", "org"})});
  const Custody& c = s.custody();
  EXPECT_EQ(c.Set(Background(), "nope", {{"key", Secret("v")}}).message(), "custody: unknown account \"nope\"");
  base::Error mismatch = c.Set(Background(), "gh", {{"key", Secret("v")}});
  EXPECT_TRUE(base::Is(mismatch, ErrClassMismatch()));
  EXPECT_EQ(mismatch.message(),
            "custody: gh holds account_token and cannot hold api_key; remedy: store a account_token credential for "
            "gh, or store this api_key credential under an account that holds it");
  EXPECT_EQ(c.Set(Background(), "k", {{"token", Secret("v")}}).message(), "custody: account k has no field \"token\"");
  EXPECT_EQ(c.Set(Background(), "k", {{"key", Secret("")}}).message(), "custody: k is missing field \"key\"");
  EXPECT_EQ(s.Text(), "");

  ASSERT_FALSE(c.SetOAuthWithSubject(Background(), "o", "", {{"access_token", Secret("at")}}, std::nullopt));
  base::Result<Credential> o = c.Resolve(Background(), "o");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->cls, kClassOAuthTokenSet);
  EXPECT_FALSE(o->expires_at);
  EXPECT_FALSE(o->Expired(base::Time{1LL << 40, 0, 0}, std::chrono::seconds(0)));
  EXPECT_EQ(s.Text().find("expires_at_unix"), std::string::npos);

  EXPECT_EQ(c.SetAccountToken(Background(), "gh", "", {{"key", Secret("t")}}).message(),
            "custody: gh requires a subject; the account identity is part of this credential");
  EXPECT_TRUE(base::Is(c.SetAccountToken(Background(), "k", "me", {{"key", Secret("t")}}), ErrClassMismatch()));
  ASSERT_FALSE(c.SetAccountToken(Background(), "gh", "octocat", {{"key", Secret("t")}}));
  EXPECT_EQ(c.Resolve(Background(), "gh")->subject, "octocat");

  // Removing what was never stored writes nothing.
  const std::string before = s.Text();
  ASSERT_FALSE(c.Remove(Background(), "k"));
  EXPECT_EQ(s.Text(), before);
  ASSERT_FALSE(c.Remove(Background(), "gh"));
  EXPECT_TRUE(base::Is(c.Resolve(Background(), "gh").error(), ErrCredentialAbsent()));
}

TEST(Custody, AddProviderAndAccountReferences) {
  TestStore s;
  const Custody& c = s.custody();
  Account bad = KeyAccount("Bad");
  EXPECT_TRUE(base::Is(c.AddProvider(Background(), false, bad), ErrAccountMisconfigured()));
  EXPECT_EQ(s.Text(), "");
  Account p = KeyAccount("openai");
  p.title = "OpenAI Platform";
  ASSERT_FALSE(c.AddProvider(Background(), false, p));
  EXPECT_EQ(c.AddProvider(Background(), false, p).message(),
            "custody: provider \"openai\" is already defined; pass replace to change it");
  ASSERT_FALSE(c.AddProvider(Background(), true, p));
  s.Write(
      R"({"version":2,"providers":{"openai":{"id":"openai","class":"api_key","fields":[{"name":"key"}],"title":"OpenAI Platform"}},
    "accounts":{"work":{"provider":"openai","label":"work"},"lost":{"provider":"gone","label":""}}})");
  base::Result<AccountTable> t = c.Accounts(Background());
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->ids(), (std::vector<std::string>{"openai", "lost", "work"}));
  EXPECT_EQ(t->Get("work")->title, "OpenAI Platform (work)");
  EXPECT_EQ(t->Get("lost")->title, "provider gone is not defined");
  EXPECT_EQ(c.AddProvider(Background(), true, KeyAccount("work")).message(),
            "custody: \"work\" is already an account id");
}

TEST(Custody, Statuses) {
  const base::Time now{1'800'000'000, 0, 0};
  Account two = KeyAccount("two", {"key", "org"});
  two.fields[1].is_public = true;
  Account mis = KeyAccount("mis");
  mis.cls = kClassOAuthTokenSet;
  Account empty = KeyAccount("empty");
  Account tok = withOAuth(KeyAccount("tok"));
  tok.fields[0].env_var = "TOK_KEY";
  TestStore s({KeyAccount("key"), two, mis, empty, tok});
  base::Result<Custody> c =
      Custody::New(std::make_shared<FileKeeper>(s.path()), NewAccountTable({KeyAccount("key"), two, mis, empty, tok}),
                   {Custody::WithClock([now] { return now; })});
  ASSERT_TRUE(c.ok());
  ASSERT_FALSE(c->Set(Background(), "key", {{"key", Secret("abc")}}));
  ASSERT_FALSE(c->SetOAuthWithSubject(Background(), "tok", "me",
                                      {{"access_token", Secret("a")}, {"refresh_token", Secret("r")}},
                                      base::Add(now, std::chrono::seconds(-1))));
  s.Write(R"({"version":2,"records":{
    "key":{"class":"api_key","values":{"key":"abc"}},
    "two":{"class":"api_key","values":{"org":"acme"}},
    "empty":{"class":"api_key","values":{}},
    "tok":{"class":"oauth_token_set","values":{"access_token":"a","refresh_token":"r"},"expires_at_unix":1800000000,"subject":"me"}}})");
  base::Result<std::vector<Status>> st = c->Statuses(Background());
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(st->size(), 5u);
  const Status& key = (*st)[0];
  EXPECT_EQ(key.state, "present");
  EXPECT_EQ(key.fingerprints.at("key"), "zc1:531be8d2");
  EXPECT_EQ(key.reason, "");
  EXPECT_EQ(key.keeper, "file:" + s.path());
  EXPECT_EQ((*st)[1].state, "absent");
  EXPECT_EQ((*st)[1].missing_fields, (std::vector<std::string>{"key"}));
  EXPECT_EQ((*st)[2].state, "misconfigured");
  EXPECT_EQ((*st)[2].remedy, "add an oauth block (authorize_url, token_url, client_id), or change the class");
  EXPECT_EQ((*st)[3].state, "absent");
  EXPECT_TRUE((*st)[3].missing_fields.empty());
  const Status& t = (*st)[4];
  EXPECT_EQ(t.state, "expired");  // expiry exactly now
  EXPECT_EQ(t.remedy, "zarnu-custody refresh tok");
  EXPECT_EQ(t.subject, "me");
  EXPECT_EQ(t.expires_at, "2027-01-15T08:00:00Z");
  EXPECT_EQ(t.env_names, (std::vector<std::string>{"TOK_KEY"}));
  base::Result<std::string> json = jsonx::Marshal((*st)[0]);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->find("abc"), std::string::npos);

  // Public fields show in details, secret ones never.
  s.Write(R"({"version":2,"records":{"two":{"class":"api_key","values":{"key":"k","org":"acme"}},
    "tok":{"class":"oauth_token_set","values":{"access_token":"a"},"expires_at_unix":1799999999}}})");
  st = c->Statuses(Background());
  EXPECT_EQ((*st)[1].details, (std::map<std::string, std::string>{{"org", "acme"}}));
  EXPECT_EQ((*st)[4].remedy, "zarnu-custody login tok");

  // An insecure file makes every configured account unavailable.
  s.Write(R"({"version":2})", 0644);
  st = c->Statuses(Background());
  ASSERT_TRUE(st.ok());
  for (const Status& one : *st) {
    EXPECT_EQ(one.state, "unavailable");
    EXPECT_EQ(one.reason, "insecure_permissions");
    EXPECT_EQ(one.remedy, "chmod 600 " + s.path());
  }
}

}  // namespace
}  // namespace custody
