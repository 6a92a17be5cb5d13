/*
 * Implements custody operations over a Keeper that loads and saves one Store. Reads load the store
 * and merge its providers and accounts over the configured ones before they look at records, and
 * they take no lock. Changes go through update, which locks where the keeper can, loads, applies
 * one change and saves. The setters check their input against a first load, then write checks the
 * account again on the store that is loaded for the change. Secrets are turned into plain text for
 * storage and for public fields only; status rows otherwise show fingerprints.
 */
#include "custody/custody.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "custody/errors.h"

namespace custody {

// Token sets share this shape whatever fields the account declares, both when they are stored and
// when they are read back. Neither field is public, so a token set never contributes to Details.
std::vector<Field> TokenSetShape() {
  Field access;
  access.name = "access_token";
  Field refresh;
  refresh.name = "refresh_token";
  refresh.optional = true;
  return {access, refresh};
}

std::map<std::string, std::string> Credential::Fingerprints() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : values) out[name] = value.Fingerprint();
  return out;
}

bool Credential::Expired(const base::Time& now, std::chrono::seconds skew) const {
  if (cls != kClassOAuthTokenSet || !expires_at) return false;
  // The skew moves the present forward, and equality counts as expired. With a skew of 300 seconds
  // and an expiry at 12:05:00, the result is false at 11:59:59 and true from 12:00:00 on.
  return base::Compare(base::Add(now, skew), *expires_at) >= 0;
}

std::map<std::string, std::string> Credential::Details() const {
  std::map<std::string, std::string> out;
  for (const std::string& name : public_fields) {
    // A public name without a value is skipped, so the result has no empty placeholders.
    auto it = values.find(name);
    if (it != values.end()) out[name] = it->second.Expose();
  }
  return out;
}

Custody::Option Custody::WithClock(base::Clock clock) {
  return [clock](Custody& c) { c.now_ = clock; };
}

Custody::Option Custody::WithAfterLoad(std::function<void(Store&)> f) {
  // The hook runs in update only, between the load and the change, while the lock is held if there
  // is one. What it edits in the store is saved only when the change itself reports true.
  return [f](Custody& c) { c.after_load_ = f; };
}

base::Result<Custody> Custody::New(std::shared_ptr<Keeper> keeper, std::optional<AccountTable> accounts,
                                   std::vector<Option> options) {
  if (!keeper) return base::Error::New("custody: a keeper is required");
  // An empty table is accepted; only a missing one is refused.
  if (!accounts) return base::Error::New("custody: an account table is required");
  Custody c;
  c.keeper_ = std::move(keeper);
  c.accounts_ = std::move(*accounts);
  // Options run last and in order, so they see the keeper and accounts in place, and the later of
  // two options for the same setting wins.
  for (const Option& o : options) o(c);
  return c;
}

// The change callback returns true to save and false to leave the stored data alone. An error also
// skips the save, so a callback may fail after it has partly edited its copy of the store.
base::Error Custody::update(const base::Context& ctx, const std::function<base::Result<bool>(Store&)>& change) const {
  // A callable that does nothing lets Release run unconditionally when the keeper cannot lock.
  Unlock unlock = [] {};
  if (keeper_->CanLock()) {
    base::Result<Unlock> u = keeper_->Lock(ctx);
    if (!u.ok()) return u.error();
    unlock = *u;
  }
  // Releases the lock on every return below. The destructor runs after the return expression is
  // evaluated, so the final Save still happens under the lock. It refers to unlock, which must
  // stay declared before it.
  struct Release {
    Unlock& f;
    ~Release() { f(); }
  } release{unlock};
  // The load has to follow the lock. Loaded earlier, the store could miss another process's
  // change, and the save would then overwrite that change.
  base::Result<Store> store = keeper_->Load(ctx);
  if (!store.ok()) return store.error();
  if (after_load_) after_load_(*store);
  base::Result<bool> changed = change(*store);
  if (!changed.ok()) return changed.error();
  if (!*changed) return {};
  return keeper_->Save(ctx, *store);
}

AccountTable Custody::tableFrom(const Store& store) const {
  std::vector<Account> list;
  // Later entries override earlier ones in NewAccountTable. A stored provider thus replaces a
  // configured one with the same id but keeps its position, and a named account would replace
  // either.
  for (const std::string& id : accounts_.ids()) list.push_back(*accounts_.Get(id));
  for (const auto& [id, def] : store.providers) list.push_back(def);  // map order: ascending ids
  // Holds providers only, filled before the named accounts are appended, so an account reference
  // cannot resolve to another named account.
  std::map<std::string, Account> lookup;
  for (const Account& a : list) lookup[a.id] = a;
  for (const auto& [id, ref] : store.accounts) {
    auto it = lookup.find(ref.provider);
    Account a;
    if (it != lookup.end()) {
      // A named account copies its provider's whole definition, then takes its own id and title.
      // Provider "acme" without a title and label "work" give the title "acme (work)".
      a = it->second;
      a.id = id;
      a.title = (it->second.title.empty() ? it->second.id : it->second.title) + " (" + ref.label + ")";
    } else {
      // The account stays in the table so that it can still be listed. Its class is empty, which
      // Validate refuses, so Statuses shows it as misconfigured and ResolveAll returns an error
      // for it.
      a.id = id;
      a.title = "provider " + ref.provider + " is not defined";
    }
    list.push_back(std::move(a));
  }
  return NewAccountTable(list);
}

base::Result<AccountTable> Custody::Accounts(const base::Context& ctx) const {
  base::Result<Store> store = keeper_->Load(ctx);
  if (!store.ok()) return store.error();
  return tableFrom(*store);
}

namespace {

// The credential of a record, or the name of the first required field that
// it lacks.
struct Built {
  Credential credential;
  // Empty when the credential is complete. Otherwise the credential is only partly filled and must
  // not be used.
  std::string missing;
};

// Callers validate the account first: a required field with an empty name would leave missing
// empty and make an incomplete record look complete.
Built credentialFrom(const Account& account, const Record& record) {
  Built b;
  Credential& c = b.credential;
  c.account = account.id;
  c.cls = record.cls;
  c.subject = record.subject;
  // Zero in the record stands for no expiry, and such a credential never counts as expired.
  if (record.expires_at_unix != 0) c.expires_at = base::Time{record.expires_at_unix, 0, 0};
  // The record's class decides, not the account's, because an api_key account with an OAuth login
  // may hold a token set. Stored values outside the chosen shape are ignored.
  std::vector<Field> shape = record.cls == kClassOAuthTokenSet ? TokenSetShape() : account.fields;
  for (const Field& f : shape) {
    auto it = record.values.find(f.name);
    // An empty stored value is treated like an absent one.
    if (it != record.values.end() && !it->second.empty()) {
      c.values.emplace(f.name, Secret(it->second));
      if (f.is_public) c.public_fields.insert(f.name);
    } else if (!f.optional) {
      b.missing = f.name;
      return b;
    }
  }
  return b;
}

// The plain values to store, checked against a field shape.
base::Result<std::map<std::string, std::string>> rawValues(const std::string& account, const std::vector<Field>& shape,
                                                           const std::map<std::string, Secret>& values) {
  std::map<std::string, std::string> out;
  for (const auto& entry : values) {
    // A named copy: the lambda may not capture a structured binding.
    const std::string& name = entry.first;
    const Secret& value = entry.second;
    bool known = std::any_of(shape.begin(), shape.end(), [&](const Field& f) { return f.name == name; });
    // An unknown name is refused even when its secret is zero, so a misspelt field cannot pass
    // unnoticed.
    if (!known) return base::Errorf("custody: account %s has no field %q", account, name);
    // Zero secrets are left out, so they fail the required check below. With a required "key" and
    // an optional "org", a zero key and a filled org end in an absent error for "key".
    if (!value.IsZero()) out[name] = value.Expose();
  }
  for (const Field& f : shape) {
    if (!f.optional && out.find(f.name) == out.end()) return Absent({account, f.name});
  }
  return out;
}

}  // namespace

base::Result<std::map<std::string, Credential>> Custody::ResolveAll(const base::Context& ctx,
                                                                    const std::vector<std::string>& ids) const {
  std::map<std::string, Credential> result;
  // Nothing was asked for, so the store is not loaded and an unavailable keeper causes no error.
  if (ids.empty()) return result;
  base::Result<Store> store = keeper_->Load(ctx);
  if (!store.ok()) {
    // An unavailable store is reported in the same error type as unknown and absent accounts;
    // other load failures pass through unchanged.
    if (base::As<UnavailableError>(store.error())) {
      ResolveError r;
      r.unavailable.push_back(store.error());
      return Resolution(std::move(r));
    }
    return store.error();
  }
  AccountTable table = tableFrom(*store);
  ResolveError r;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    // A repeated id is handled once, so it cannot appear twice in the error lists.
    if (!seen.insert(id).second) continue;
    std::optional<Account> account = table.Get(id);
    if (!account) {
      r.unknown.push_back(id);
      continue;
    }
    // A broken definition ends the call at once and discards what was collected, unlike unknown or
    // absent ids, which are gathered so that one error names them all.
    if (base::Error err = account->Validate()) return err;
    auto rec = store->records.find(id);
    if (rec == store->records.end() || rec->second.values.empty()) {
      r.absent.push_back(id);
      continue;
    }
    Built b = credentialFrom(*account, rec->second);
    if (!b.missing.empty()) {
      // The entry names the field as well, for example "acme.key", whereas a missing record is
      // listed as "acme".
      r.absent.push_back(id + "." + b.missing);
      continue;
    }
    result.emplace(id, std::move(b.credential));
  }
  // The result is all or nothing: one id that fails withholds the credentials that did resolve.
  // Sorting makes the error independent of the request order.
  if (r.unknown.empty() && r.absent.empty()) return result;
  std::sort(r.unknown.begin(), r.unknown.end());
  std::sort(r.absent.begin(), r.absent.end());
  return Resolution(std::move(r));
}

base::Result<Credential> Custody::Resolve(const base::Context& ctx, const std::string& account) const {
  base::Result<std::map<std::string, Credential>> all = ResolveAll(ctx, {account});
  if (!all.ok()) return all.error();
  // The lookup cannot miss, because ResolveAll succeeds only when every requested id is in the
  // map.
  return all->at(account);
}

base::Result<Account> Custody::accountFor(const base::Context& ctx, const std::string& id,
                                          const std::string& cls) const {
  // This load is made without the lock. It gives an early error for a wrong account, and write
  // repeats the check.
  base::Result<AccountTable> table = Accounts(ctx);
  if (!table.ok()) return table.error();
  std::optional<Account> account = table->Get(id);
  if (!account) return base::Errorf("custody: unknown account %q", id);
  if (!account->CanHold(cls)) return ClassMismatch({id, account->cls, cls});
  return *account;
}

base::Error Custody::write(const base::Context& ctx, const std::string& id, Record record) const {
  return update(ctx, [&](Store& store) -> base::Result<bool> {
    std::optional<Account> account = tableFrom(store).Get(id);
    if (!account) return base::Errorf("custody: unknown account %q", id);
    // Admitting the class again on the fresh store catches a definition that
    // changed between the first check and the lock.
    if (!account->CanHold(record.cls)) return ClassMismatch({id, account->cls, record.cls});
    // The record is replaced as a whole, not merged. Storing a token set without a refresh token
    // drops the previous one, along with the old expiry and subject.
    store.records[id] = record;
    return true;
  });
}

base::Error Custody::Set(const base::Context& ctx, const std::string& id,
                         const std::map<std::string, Secret>& values) const {
  // The class is fixed, so an account of class account_token is refused with a mismatch here.
  base::Result<Account> account = accountFor(ctx, id, kClassAPIKey);
  if (!account.ok()) return account.error();
  base::Result<std::map<std::string, std::string>> raw = rawValues(id, account->fields, values);
  if (!raw.ok()) return raw.error();
  Record r;
  r.cls = kClassAPIKey;
  r.values = std::move(*raw);
  return write(ctx, id, std::move(r));
}

base::Error Custody::SetOAuthWithSubject(const base::Context& ctx, const std::string& id, const std::string& subject,
                                         const std::map<std::string, Secret>& values,
                                         std::optional<base::Time> expires_at) const {
  base::Result<Account> account = accountFor(ctx, id, kClassOAuthTokenSet);
  if (!account.ok()) return account.error();
  // Checked against the token set shape and not the account's fields, which describe the account's
  // own class of credential.
  base::Result<std::map<std::string, std::string>> raw = rawValues(id, TokenSetShape(), values);
  if (!raw.ok()) return raw.error();
  Record r;
  r.cls = kClassOAuthTokenSet;
  r.values = std::move(*raw);
  // Only whole seconds are stored; a fraction is dropped.
  if (expires_at) r.expires_at_unix = expires_at->unix_seconds;
  r.subject = subject;
  return write(ctx, id, std::move(r));
}

base::Error Custody::SetAccountToken(const base::Context& ctx, const std::string& id, const std::string& subject,
                                     const std::map<std::string, Secret>& values) const {
  base::Result<Account> account = accountFor(ctx, id, kClassAccountToken);
  if (!account.ok()) return account.error();
  if (subject.empty()) {
    return base::Errorf("custody: %s requires a subject; the account identity is part of this credential", id);
  }
  base::Result<std::map<std::string, std::string>> raw = rawValues(id, account->fields, values);
  if (!raw.ok()) return raw.error();
  Record r;
  r.cls = kClassAccountToken;
  r.values = std::move(*raw);
  r.subject = subject;
  return write(ctx, id, std::move(r));
}

base::Error Custody::Remove(const base::Context& ctx, const std::string& id) const {
  // The account need not be defined any more, so a leftover record can still be removed. When
  // nothing was erased, update skips the save and reports no error.
  return update(ctx, [&](Store& store) -> base::Result<bool> { return store.records.erase(id) > 0; });
}

base::Error Custody::AddProvider(const base::Context& ctx, bool replace, const Account& definition) const {
  if (!ValidProviderID(definition.id)) return InvalidProviderID(definition.id);
  if (base::Error err = definition.Validate()) return err;
  return update(ctx, [&](Store& store) -> base::Result<bool> {
    // Checked inside update, so that two processes adding the same id under a lock cannot both
    // find it free. Only stored providers count: overriding a configured one needs no replace.
    if (!replace && store.providers.count(definition.id)) {
      return base::Errorf("custody: provider %q is already defined; pass replace to change it", definition.id);
    }
    // Replace does not lift this rule. Named accounts are merged after providers, so the account
    // would hide the new definition under the same id.
    if (store.accounts.count(definition.id)) {
      return base::Errorf("custody: %q is already an account id", definition.id);
    }
    store.providers[definition.id] = definition;
    return true;
  });
}

// An expired credential is still held: its record remains in the store.
bool Held(std::string_view state) { return state == kStatePresent || state == kStateExpired; }

const jsonx::RecordDesc& Status::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("account", &Status::account),
      jsonx::Field("title", &Status::title, jsonx::kOmitEmpty),
      jsonx::Field("class", &Status::cls),
      jsonx::Field("state", &Status::state),
      jsonx::Field("keeper", &Status::keeper),
      jsonx::Field("fingerprints", &Status::fingerprints, jsonx::kOmitEmpty),
      jsonx::Field("details", &Status::details, jsonx::kOmitEmpty),
      jsonx::Field("env_names", &Status::env_names, jsonx::kOmitEmpty),
      jsonx::Field("missing_fields", &Status::missing_fields, jsonx::kOmitEmpty),
      jsonx::Field("subject", &Status::subject, jsonx::kOmitEmpty),
      jsonx::Field("expires_at", &Status::expires_at, jsonx::kOmitEmpty),
      jsonx::Field("reason", &Status::reason, jsonx::kOmitEmpty),
      jsonx::Field("remedy", &Status::remedy, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Result<std::vector<Status>> Custody::Statuses(const base::Context& ctx) const {
  const std::string keeper = keeper_->Describe();
  std::vector<Status> out;
  auto start = [&](const Account& a) {
    Status s;
    s.account = a.id;
    s.title = a.title;
    s.cls = a.cls;
    // Absent is the starting state, so the paths below that find no usable record push the row
    // unchanged.
    s.state = kStateAbsent;
    s.keeper = keeper;
    s.env_names = a.EnvNames();
    return s;
  };
  base::Result<Store> store = keeper_->Load(ctx);
  if (!store.ok()) {
    const UnavailableError* u = base::As<UnavailableError>(store.error());
    if (!u) return store.error();
    // Without the store its providers and named accounts are unknown, so only configured accounts
    // get a row.
    for (const std::string& id : accounts_.ids()) {
      Status s = start(*accounts_.Get(id));
      s.state = kStateUnavailable;
      s.reason = u->reason;
      s.remedy = u->remedy;
      out.push_back(std::move(s));
    }
    return out;
  }
  AccountTable table = tableFrom(*store);
  // Read once, so that all rows are judged against the same instant.
  base::Time now = Now();
  for (const std::string& id : table.ids()) {
    Account a = *table.Get(id);
    Status s = start(a);
    // Here a broken definition costs only its own row, so the other accounts are still reported.
    if (base::Error err = a.Validate()) {
      s.state = kStateMisconfigured;
      s.reason = "misconfigured";
      // The pointer is used unchecked because Validate returns no other kind of error. A new error
      // type there would break this line.
      s.remedy = base::As<MisconfiguredError>(err)->remedy;
      out.push_back(std::move(s));
      continue;
    }
    auto rec = store->records.find(id);
    if (rec == store->records.end() || rec->second.values.empty()) {
      out.push_back(std::move(s));
      continue;
    }
    Built b = credentialFrom(a, rec->second);
    // The row shows the class of what is stored, which can differ from the account's: a token set
    // may sit in an api_key account.
    s.cls = rec->second.cls;
    if (!b.missing.empty()) {
      for (const Field& f : a.RequiredFields()) {
        auto v = rec->second.values.find(f.name);
        if (v == rec->second.values.end() || v->second.empty()) s.missing_fields.push_back(f.name);
      }
      std::sort(s.missing_fields.begin(), s.missing_fields.end());
      out.push_back(std::move(s));
      continue;
    }
    const Credential& c = b.credential;
    s.state = kStatePresent;
    s.fingerprints = c.Fingerprints();
    s.details = c.Details();
    s.subject = c.subject;
    if (c.expires_at) s.expires_at = base::FormatRFC3339(*c.expires_at);
    // With no skew the row changes at the expiry itself. A token with 3 minutes left still shows
    // as present, although the resolver already refreshes within 5 minutes of expiry.
    if (c.Expired(now, std::chrono::seconds(0))) {
      s.state = kStateExpired;
      auto refresh = c.values.find("refresh_token");
      // Without a refresh token only a new sign-in helps, so account "acme" gets "zarnu-custody
      // login acme" in place of the refresh command.
      s.remedy =
          (refresh != c.values.end() && !refresh->second.IsZero() ? "zarnu-custody refresh " : "zarnu-custody login ") +
          id;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace custody
