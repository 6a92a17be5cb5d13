// Account definitions: what a credential of one provider or named account
// consists of (its class, fields, environment variables and optional OAuth
// login), their JSON form, their validation and the ordered AccountTable.
// Plain data; nothing here touches files or the network. Safe from several
// threads.
//
//   base::Result<custody::Account> a = custody::ParseProvider(json);
//   if (base::Error err = a->Validate()) ...;   // a MisconfiguredError
//   custody::AccountTable t = custody::NewAccountTable({*a});
#ifndef CUSTODY_ACCOUNT_H_
#define CUSTODY_ACCOUNT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace custody {

// The kind of credential an account holds.
inline constexpr const char* kClassAPIKey = "api_key";
inline constexpr const char* kClassOAuthTokenSet = "oauth_token_set";
inline constexpr const char* kClassAccountToken = "account_token";

// True for the three classes above.
bool ValidClass(std::string_view cls);

// One part of a credential.
struct Field {
  std::string name;
  std::string env_var;               // may be imported from this variable
  std::vector<std::string> aliases;  // further variables for the same value
  bool optional = false;
  bool is_public = false;  // the value is not secret and may be shown

  // env_var when set, then the non-empty aliases.
  std::vector<std::string> EnvNames() const;
  static const jsonx::RecordDesc& JsonFields();
};

// How an OAuth callback reaches the system.
struct RedirectConfig {
  std::string mode;        // "" loopback listener, "paste" or "scheme"
  std::string url;         // the registered redirect of paste and scheme modes
  std::string host;        // host written into a loopback redirect URI
  std::vector<int> ports;  // registered loopback ports, tried in order
  std::string path;        // path of a loopback redirect URI
  static const jsonx::RecordDesc& JsonFields();
};

// The "oauth" block of a definition.
struct OAuthConfig {
  std::string authorize_url;
  std::string token_url;
  std::string client_id;
  std::vector<std::string> scopes;
  std::map<std::string, std::string> authorize_params;
  RedirectConfig redirect;
  std::string redirect_param;
  std::string exchange;  // "" token set, "api_key" code-for-key
  std::map<std::string, std::string> exchange_params;
  static const jsonx::RecordDesc& JsonFields();
};

// One account definition.
struct Account {
  std::string id;
  std::string cls;
  std::vector<Field> fields;
  std::optional<OAuthConfig> oauth;
  std::string title;

  // The first field of that name, if any.
  std::optional<Field> FieldNamed(std::string_view name) const;
  // Whether a record of class cls may be stored: the account's own class, or
  // a token set when the account offers an OAuth login.
  bool CanHold(std::string_view cls) const;
  // The fields that are not optional, in order.
  std::vector<Field> RequiredFields() const;
  // Every field's EnvNames, concatenated (duplicates kept).
  std::vector<std::string> EnvNames() const;
  // No error, or a MisconfiguredError.
  base::Error Validate() const;
  // Advisory texts about the definition (the default callback shape).
  std::vector<std::string> Warnings() const;
  static const jsonx::RecordDesc& JsonFields();
};

// Whether id matches ^[a-z0-9][a-z0-9._-]*$.
bool ValidProviderID(std::string_view id);
// The MisconfiguredError of an id that ValidProviderID refuses.
base::Error InvalidProviderID(const std::string& id);

// One account definition from the first JSON value of json (what follows it
// is not examined); unknown members are refused, then the id pattern and
// Validate.
base::Result<Account> ParseProvider(std::string_view json);

// Definitions by id in a fixed order.
class AccountTable {
 public:
  AccountTable() = default;
  // The account of that id, if any.
  std::optional<Account> Get(std::string_view id) const;
  // The ids in order.
  const std::vector<std::string>& ids() const { return ids_; }
  size_t size() const { return ids_.size(); }
  // Every variable that the fields of all accounts declare, once each, sorted.
  std::vector<std::string> EnvNames() const;

 private:
  friend AccountTable NewAccountTable(const std::vector<Account>& accounts);
  std::map<std::string, Account, std::less<>> by_id_;
  std::vector<std::string> ids_;
};

// A table in which each id keeps the position of its first appearance and
// the value of its last.
AccountTable NewAccountTable(const std::vector<Account>& accounts);

}  // namespace custody

#endif  // CUSTODY_ACCOUNT_H_
