// Custody is the handle every credential operation goes through: it reads the
// store through its keeper without a lock, and writes through the locked
// update cycle (lock, load, change, save, unlock), so no write between two
// writers is lost. It holds no state between calls and no mutex of its own;
// all sharing goes through the keeper. Safe from several threads.
//
//   auto keeper = std::make_shared<custody::FileKeeper>(path);
//   base::Result<custody::Custody> c = custody::Custody::New(keeper, custody::AccountTable{});
//   base::Error err = c->Set(ctx, "openai", {{"key", custody::Secret(key)}});
//   base::Result<custody::Credential> cred = c->Resolve(ctx, "openai");
#ifndef CUSTODY_CUSTODY_H_
#define CUSTODY_CUSTODY_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "custody/account.h"
#include "custody/credential.h"
#include "custody/http.h"
#include "custody/keeper.h"
#include "custody/status.h"

namespace custody {

class Custody {
 public:
  // Changes a new handle; applied in order by New.
  using Option = std::function<void(Custody&)>;
  // Sets the handle's clock.
  static Option WithClock(base::Clock clock);
  // Runs f inside every locked update right after the store was loaded.
  static Option WithAfterLoad(std::function<void(Store&)> f);

  // A handle over keeper with the configured accounts (usually an empty
  // table: the accounts then come from the store). Fails without a keeper
  // ("custody: a keeper is required") or table ("custody: an account table
  // is required").
  static base::Result<Custody> New(std::shared_ptr<Keeper> keeper, std::optional<AccountTable> accounts,
                                   std::vector<Option> options = {});

  // The keeper's description ("file:" + path).
  std::string Describe() const { return keeper_->Describe(); }
  Keeper& keeper() const { return *keeper_; }
  base::Time Now() const { return base::Now(now_); }

  // The effective account table of the current store: configured accounts,
  // stored provider definitions, then stored account references.
  base::Result<AccountTable> Accounts(const base::Context& ctx) const;
  // The credential of one account.
  base::Result<Credential> Resolve(const base::Context& ctx, const std::string& account) const;
  // The credentials of several accounts, or one ResolveError for all that
  // are unknown, absent or unreadable.
  base::Result<std::map<std::string, Credential>> ResolveAll(const base::Context& ctx,
                                                             const std::vector<std::string>& accounts) const;
  // One status per account of the effective table.
  base::Result<std::vector<Status>> Statuses(const base::Context& ctx) const;

  // Stores an API key record.
  base::Error Set(const base::Context& ctx, const std::string& account,
                  const std::map<std::string, Secret>& values) const;
  // Stores a token-set record with its subject and expiry (none: no expiry).
  base::Error SetOAuthWithSubject(const base::Context& ctx, const std::string& account, const std::string& subject,
                                  const std::map<std::string, Secret>& values,
                                  std::optional<base::Time> expires_at) const;
  // Stores an account-token record; the subject is required.
  base::Error SetAccountToken(const base::Context& ctx, const std::string& account, const std::string& subject,
                              const std::map<std::string, Secret>& values) const;
  // Deletes the account's record; nothing is written when there is none.
  base::Error Remove(const base::Context& ctx, const std::string& account) const;
  // Installs a provider definition (replace allows overwriting one).
  base::Error AddProvider(const base::Context& ctx, bool replace, const Account& definition) const;

  // Refreshes the account's token set at its token endpoint and stores the
  // new tokens (unconditional; callers decide when). See oauth.h.
  base::Error Refresh(const base::Context& ctx, HttpDoer& http, const std::string& account) const;

 private:
  Custody() = default;
  base::Error update(const base::Context& ctx, const std::function<base::Result<bool>(Store&)>& change) const;
  AccountTable tableFrom(const Store& store) const;
  base::Result<Account> accountFor(const base::Context& ctx, const std::string& id, const std::string& cls) const;
  base::Error write(const base::Context& ctx, const std::string& id, Record record) const;

  std::shared_ptr<Keeper> keeper_;
  AccountTable accounts_;
  base::Clock now_;
  std::function<void(Store&)> after_load_;
};

// The fixed shape of a token set: "access_token" (required), "refresh_token".
std::vector<Field> TokenSetShape();

}  // namespace custody

#endif  // CUSTODY_CUSTODY_H_
