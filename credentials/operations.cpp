#include "credentials/operations.h"

#include <cstdlib>
#include <set>

#include "base/encoding.h"
#include "base/format.h"
#include "base/utf8.h"
#include "credentials/resolver.h"
#include "custody/http.h"

extern char** environ;

namespace credentials {

namespace {

struct Opened {
  Resolver resolver;
  custody::Custody custody;
  custody::Account account;
};

base::Result<Opened> openStoredAccount(const base::Context& ctx, const std::string& provider) {
  base::Result<Resolver> r = NewResolver();
  if (!r.ok()) return r.error();
  auto found = r->AccountOf(ctx, provider);
  if (!found.ok()) return found.error();
  return Opened{*r, found->first, found->second};
}

base::Result<Opened> openAccount(const base::Context& ctx, const std::string& provider) {
  if (base::Error err = ClientRegistered(provider)) return err;
  return openStoredAccount(ctx, provider);
}

// The claim of the vendor's authentication data in the access token.
struct CodexAuthClaim {
  std::string chatgpt_account_id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({jsonx::Field("chatgpt_account_id", &CodexAuthClaim::chatgpt_account_id)});
    return *d;
  }
};
struct CodexPayload {
  CodexAuthClaim auth;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("https://api.openai.com/auth", &CodexPayload::auth)});
    return *d;
  }
};

}  // namespace

base::Result<std::string> CodexAccountID(const std::string& token) {
  size_t a = token.find('.');
  size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  if (a == std::string::npos || b == std::string::npos || token.find('.', b + 1) != std::string::npos) {
    return base::Error::New("credentials: openai-codex access token is not a JWT");
  }
  base::Result<std::string> payload = base::Base64URLDecode(std::string_view(token).substr(a + 1, b - a - 1));
  if (!payload.ok()) return base::Error::New("credentials: openai-codex access token has an undecodable JWT payload");
  CodexPayload p;
  if (jsonx::Unmarshal(*payload, &p, jsonx::Lenient())) {
    return base::Error::New("credentials: openai-codex access token has an unparseable JWT payload");
  }
  if (base::TrimWhiteSpace(p.auth.chatgpt_account_id).empty()) {
    return base::Error::New("credentials: openai-codex access token carries no chatgpt_account_id");
  }
  return p.auth.chatgpt_account_id;
}

base::Result<std::vector<custody::Status>> Statuses(const base::Context& ctx) {
  base::Result<custody::Custody> c = Open();
  if (!c.ok()) return base::Errorf("read custody accounts: %w", c.error());
  base::Result<custody::AccountTable> t = c->Accounts(ctx);
  if (!t.ok()) return base::Errorf("read custody accounts: %w", t.error());
  base::Result<std::vector<custody::Status>> st = c->Statuses(ctx);
  if (!st.ok()) return base::Errorf("read custody status: %w", st.error());
  if (st->size() != t->size()) {
    return base::Errorf(
        "credentials: custody reported %d statuses for %d installed accounts; the store changed while it was read",
        st->size(), t->size());
  }
  return st;
}

base::Result<custody::Status> Status(const base::Context& ctx, const std::string& provider) {
  base::Result<Opened> o = openAccount(ctx, provider);
  if (!o.ok()) return o.error();
  base::Result<std::vector<custody::Status>> st = o->custody.Statuses(ctx);
  if (!st.ok()) return base::Errorf("read custody status: %w", st.error());
  for (const custody::Status& s : *st) {
    if (s.account == o->account.id) return s;
  }
  return base::Errorf(
      "credentials: custody reported no status for %s, which the store defines; the store changed while it was read",
      o->account.id);
}

base::Error SetKey(const base::Context& ctx, const std::string& provider, const std::string& key) {
  base::Result<Opened> o = openAccount(ctx, provider);
  if (!o.ok()) return o.error();
  return o->resolver.Store(ctx, o->account.id, key);
}

base::Error Remove(const base::Context& ctx, const std::string& provider) {
  base::Result<Opened> o = openStoredAccount(ctx, provider);
  if (!o.ok()) return o.error();
  return o->resolver.Remove(ctx, o->account.id);
}

base::Error ImportFromEnv(const base::Context& ctx, const std::string& provider) {
  base::Result<Opened> o = openAccount(ctx, provider);
  if (!o.ok()) return o.error();
  std::map<std::string, custody::Secret> values;
  std::vector<std::string> all;
  for (const custody::Field& f : o->account.fields) {
    for (const std::string& name : f.EnvNames()) {
      all.push_back(name);
      const char* v = std::getenv(name.c_str());
      if (v && *v && !values.count(f.name)) values[f.name] = custody::Secret(v);
    }
  }
  if (values.empty()) {
    std::string names;
    for (const std::string& n : all) names += (names.empty() ? "" : ", ") + n;
    return base::Errorf("credentials: %s: %w (none of %s is set)", provider, ErrNoCredentialInEnvironment(), names);
  }
  if (base::Error err = o->custody.Set(ctx, o->account.id, values)) {
    return base::Errorf("store %s credential: %w", provider, err);
  }
  return {};
}

base::Result<std::shared_ptr<custody::LoginAttempt>> BeginLogin(const base::Context& ctx, const std::string& provider) {
  base::Result<Opened> o = openAccount(ctx, provider);
  if (!o.ok()) return o.error();
  if (!o->account.oauth) {
    return base::Errorf("credentials: %s (account %s) defines no OAuth login", provider, o->account.id);
  }
  auto attempt = custody::NewLoginAttempt(*o->account.oauth);
  if (!attempt.ok()) return base::Errorf("begin %s login: %w", provider, attempt.error());
  return attempt;
}

base::Error CompleteLogin(const base::Context& ctx, const std::string& provider, custody::LoginAttempt* attempt,
                          const std::string& code) {
  if (!attempt) return base::Error::New("credentials: no login attempt to complete");
  if (code.empty()) return base::Errorf("credentials: refusing to exchange an empty %s authorization code", provider);
  base::Result<Opened> o = openAccount(ctx, provider);
  if (!o.ok()) return o.error();
  custody::HttpDoer& http = custody::DefaultHttpClient();
  if (o->account.oauth && o->account.oauth->exchange == "api_key") {
    base::Result<custody::Secret> key = attempt->ExchangeKey(ctx, http, code);
    if (!key.ok())
      return base::Errorf("%w: exchange %s authorization code: %w", ErrSignInAgain(), provider, key.error());
    if (base::Error err = o->resolver.Store(ctx, o->account.id, key->Expose())) {
      return base::Errorf("store %s key: %w", provider, err);
    }
    return {};
  }
  base::Result<custody::TokenSet> set = attempt->Exchange(ctx, http, code);
  if (!set.ok()) return base::Errorf("exchange %s authorization code: %w", provider, set.error());
  std::string subject;
  if (provider == "openai-codex") {
    base::Result<std::string> id = CodexAccountID(set->access_token.Expose());
    if (!id.ok()) return id.error();
    subject = *id;
  }
  if (base::Error err = o->custody.SetOAuthWithSubject(
          ctx, o->account.id, subject, {{"access_token", set->access_token}, {"refresh_token", set->refresh_token}},
          set->expires_at)) {
    return base::Errorf("store %s token set: %w", provider, err);
  }
  return {};
}

base::Result<std::vector<std::string>> EnvFrom(const base::Context& ctx, const std::vector<std::string>& providers,
                                               const std::vector<std::string>& environment) {
  base::Result<Resolver> r = NewResolver();
  if (!r.ok()) return r.error();
  base::Result<custody::Custody> c = r->open();
  if (!c.ok()) return c.error();
  base::Result<custody::AccountTable> t = c->Accounts(ctx);
  if (!t.ok()) return base::Errorf("read custody accounts: %w", t.error());
  if (t->size() == 0) {
    return base::Errorf(
        "credentials: the store defines no accounts, so no credential variable can be stripped: %w; install the "
        "provider definitions with `zarnu-tools providers install`",
        ErrAccountNotDefined());
  }
  std::set<std::string> strip;
  for (const std::string& id : t->ids()) {
    for (const std::string& n : t->Get(id)->EnvNames()) strip.insert(n);
  }
  for (const std::string& p : providers) {
    if (r->NeedsNoCredential(p)) continue;
    base::Result<custody::Account> a = r->AccountIn(p, *t);
    if (!a.ok()) return a.error();
    for (const std::string& n : a->EnvNames()) strip.erase(n);
  }
  std::vector<std::string> out;
  for (const std::string& entry : environment) {
    size_t eq = entry.find('=');
    if (eq != std::string::npos && strip.count(entry.substr(0, eq))) continue;
    out.push_back(entry);
  }
  return out;
}

base::Result<std::vector<std::string>> Env(const base::Context& ctx, const std::vector<std::string>& providers) {
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  return EnvFrom(ctx, providers, environment);
}

}  // namespace credentials
