/*
 * Turns JSON account definitions into checked Account values and gathers them into an ordered
 * table. ParseProvider decodes one definition through the JsonFields descriptions, then applies
 * the id pattern and Validate; building a table applies neither check, so an AccountTable may hold
 * definitions that Validate refuses. Validate stops at the first broken rule and pairs it with a
 * remedy for the user. The functions keep no state between calls apart from the JSON descriptions,
 * which are built once.
 */
#include "custody/account.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "custody/errors.h"

namespace custody {

bool ValidClass(std::string_view cls) {
  return cls == kClassAPIKey || cls == kClassOAuthTokenSet || cls == kClassAccountToken;
}

std::vector<std::string> Field::EnvNames() const {
  // The order is kept for callers: env_var comes before its aliases. A name that is listed twice
  // comes back twice.
  std::vector<std::string> names;
  if (!env_var.empty()) names.push_back(env_var);
  for (const std::string& a : aliases) {
    if (!a.empty()) names.push_back(a);
  }
  return names;
}

const jsonx::RecordDesc& Field::JsonFields() {
  // Built on the first call, once even when threads race for it, and never deleted, so the
  // returned reference stays valid through program exit. The other JsonFields functions follow the
  // same pattern.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &Field::name),
      jsonx::Field("env_var", &Field::env_var, jsonx::kOmitEmpty),
      jsonx::Field("aliases", &Field::aliases, jsonx::kOmitEmpty),
      jsonx::Field("optional", &Field::optional, jsonx::kOmitZero),
      jsonx::Field("public", &Field::is_public, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& RedirectConfig::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("mode", &RedirectConfig::mode, jsonx::kOmitEmpty),
      jsonx::Field("url", &RedirectConfig::url, jsonx::kOmitEmpty),
      jsonx::Field("host", &RedirectConfig::host, jsonx::kOmitEmpty),
      jsonx::Field("ports", &RedirectConfig::ports, jsonx::kOmitEmpty),
      jsonx::Field("path", &RedirectConfig::path, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& OAuthConfig::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("authorize_url", &OAuthConfig::authorize_url),
      jsonx::Field("token_url", &OAuthConfig::token_url),
      jsonx::Field("client_id", &OAuthConfig::client_id),
      jsonx::Field("scopes", &OAuthConfig::scopes, jsonx::kOmitEmpty),
      jsonx::Field("authorize_params", &OAuthConfig::authorize_params, jsonx::kOmitEmpty),
      jsonx::Field("redirect", &OAuthConfig::redirect),
      jsonx::Field("redirect_param", &OAuthConfig::redirect_param, jsonx::kOmitEmpty),
      jsonx::Field("exchange", &OAuthConfig::exchange, jsonx::kOmitEmpty),
      jsonx::Field("exchange_params", &OAuthConfig::exchange_params, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Account::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Account::id),
      jsonx::Field("class", &Account::cls),
      jsonx::Field("fields", &Account::fields),
      jsonx::Field("oauth", &Account::oauth, jsonx::kOmitEmpty),
      jsonx::Field("title", &Account::title, jsonx::kOmitEmpty),
  });
  return *d;
}

std::optional<Field> Account::FieldNamed(std::string_view name) const {
  for (const Field& f : fields) {
    if (f.name == name) return f;
  }
  return std::nullopt;
}

// An api_key account with an oauth block can therefore hold "api_key" and "oauth_token_set"
// records, but not "account_token".
bool Account::CanHold(std::string_view c) const { return c == cls || (c == kClassOAuthTokenSet && oauth.has_value()); }

std::vector<Field> Account::RequiredFields() const {
  std::vector<Field> out;
  for (const Field& f : fields) {
    if (!f.optional) out.push_back(f);
  }
  return out;
}

std::vector<std::string> Account::EnvNames() const {
  std::vector<std::string> out;
  for (const Field& f : fields) {
    // EnvNames returns a temporary vector that lives until the loop ends, so its strings can be
    // moved out without touching the field.
    for (std::string& n : f.EnvNames()) out.push_back(std::move(n));
  }
  return out;
}

base::Error Account::Validate() const {
  auto bad = [&](std::string detail, std::string remedy) {
    return Misconfigured({id, std::move(detail), std::move(remedy)});
  };
  // With no id to report, the error carries a placeholder; each later check can rely on a
  // non-empty id.
  if (id.empty()) return Misconfigured({"(unnamed)", "account has no id", "give the account an id"});
  if (!ValidClass(cls)) {
    return bad(base::Sprintf("unknown class %q", cls), "use api_key, oauth_token_set, or account_token");
  }
  if (fields.empty()) return bad("no fields defined", "declare at least one field");
  for (const Field& f : fields) {
    if (f.name.empty()) return bad("a field has no name", "name every field in the accounts definition");
  }
  if (cls == kClassOAuthTokenSet && !oauth) {
    return bad("class is oauth_token_set but no oauth block is defined",
               "add an oauth block (authorize_url, token_url, client_id), or change the class");
  }
  // The rules below concern the oauth block alone, so an account without one is complete here.
  if (!oauth) return {};
  const OAuthConfig& o = *oauth;
  const char* complete = "complete the oauth block: authorize_url, token_url and client_id are all required";
  if (o.authorize_url.empty()) return bad(base::Sprintf("oauth block is missing %s", "authorize_url"), complete);
  if (o.token_url.empty()) return bad(base::Sprintf("oauth block is missing %s", "token_url"), complete);
  // A login with an exchange may leave client_id empty. An empty client_id with exchange "api_key"
  // passes, while one with exchange "other" gets past this line and is refused by the next check.
  if (o.client_id.empty() && o.exchange.empty()) {
    return bad(base::Sprintf("oauth block is missing %s", "client_id"), complete);
  }
  if (!o.exchange.empty() && o.exchange != "api_key") {
    return bad(base::Sprintf("unknown oauth exchange %q", o.exchange), "use no exchange for a token set, or api_key");
  }
  // The exchange ends in a key instead of a token set, so the account's own class has to be
  // api_key; both other classes are refused.
  if (o.exchange == "api_key" && cls != kClassAPIKey) {
    return bad(base::Sprintf("oauth exchange %q yields an API key, but the class is %s", o.exchange, cls),
               "use class api_key for a login that exchanges its code for a key");
  }
  const std::string& mode = o.redirect.mode;
  // The loopback listener needs no further settings here: host, ports and path may all be empty,
  // which Warnings reports as advice instead of an error.
  if (mode.empty()) return {};
  if (mode != "paste" && mode != "scheme") {
    return bad(base::Sprintf("unknown oauth redirect mode %q", mode),
               "use no mode for the loopback listener, paste, or scheme");
  }
  if (o.redirect.url.empty()) {
    return bad(base::Sprintf("oauth redirect mode %q has no url", mode),
               "set oauth.redirect.url to the registered redirect");
  }
  return {};
}

std::vector<std::string> Account::Warnings() const {
  if (!oauth) return {};
  const RedirectConfig& r = oauth->redirect;
  // Setting one of these, for example just the path, is enough to silence the advice. The url is
  // not consulted, because it belongs to the paste and scheme modes.
  if (r.mode.empty() && r.host.empty() && r.ports.empty() && r.path.empty()) {
    return {
        "using the default callback shape; a provider that registers exact redirect URIs will reject it — add an "
        "oauth.redirect block with the registered host, ports and path"};
  }
  return {};
}

bool ValidProviderID(std::string_view id) {
  if (id.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character is held to a stricter rule than the rest: "a.b-1" passes, while "-a", ".a"
  // and "Acme" fail. A one-character id leaves nothing for the loop below and passes.
  if (!lower_or_digit(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!lower_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

base::Error InvalidProviderID(const std::string& id) {
  return Misconfigured({id, "the provider id must be lowercase letters, digits, '.', '_' or '-'",
                        "rename the provider in its definition"});
}

base::Result<Account> ParseProvider(std::string_view json) {
  // Only the first JSON value counts; the reader measures where it ends.
  jsonx::Reader reader(json, jsonx::Strict());
  std::string_view first;
  if (!reader.ReadRaw(&first)) {
    return base::Errorf("custody: provider definition is not valid: %w", reader.error());
  }
  Account account;
  if (base::Error err = jsonx::Unmarshal(first, &account, jsonx::CaseInsensitiveKnownOnly())) {
    return base::Errorf("custody: provider definition is not valid: %w", err);
  }
  // Validate only asks for a non-empty id, so the pattern is enforced here. Because this check
  // comes first, an empty id is reported as an invalid provider id and not as "(unnamed)".
  if (!ValidProviderID(account.id)) return InvalidProviderID(account.id);
  if (base::Error err = account.Validate()) return err;
  return account;
}

std::optional<Account> AccountTable::Get(std::string_view id) const {
  // The map's transparent comparison allows the lookup by string_view without building a
  // std::string.
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> AccountTable::EnvNames() const {
  std::set<std::string> seen;
  for (const std::string& id : ids_) {
    // The find result is used unchecked because ids_ and by_id_ hold the same ids. The set removes
    // duplicates across accounts and gives the sorted order.
    for (std::string& n : by_id_.find(id)->second.EnvNames()) seen.insert(std::move(n));
  }
  return {seen.begin(), seen.end()};
}

AccountTable NewAccountTable(const std::vector<Account>& accounts) {
  AccountTable t;
  for (const Account& a : accounts) {
    // For the ids a, b, a the table lists a, b, and a carries the third definition. Custody relies
    // on this to let later definitions override earlier ones. A new id must be added to both
    // members together, since the table's EnvNames looks up every listed id without a check.
    auto it = t.by_id_.find(a.id);
    if (it == t.by_id_.end()) {
      t.ids_.push_back(a.id);
      t.by_id_.emplace(a.id, a);
    } else {
      it->second = a;
    }
  }
  return t;
}

}  // namespace custody
