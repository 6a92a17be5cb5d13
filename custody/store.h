// The custody store in memory and its file form. The file is one JSON object,
// version 2: {"version", "providers", "accounts", "records", "pending"}, two
// spaces of indentation and a final newline, map entries in key order, every
// map written as an object ({} when empty). Version 1 ({"version": 1,
// "accounts": {id: record}}) is still read. Plain data; safe to copy.
#ifndef CUSTODY_STORE_H_
#define CUSTODY_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "custody/account.h"

namespace custody {

// One stored credential.
struct Record {
  std::string cls;
  std::map<std::string, std::string> values;  // field name to plain value
  int64_t expires_at_unix = 0;                // 0: no expiry
  std::string subject;                        // who it belongs to; may be empty
  static const jsonx::RecordDesc& JsonFields();
};

// A named account over a provider definition.
struct AccountRef {
  std::string provider;
  std::string label;
  static const jsonx::RecordDesc& JsonFields();
};

// A login in progress, kept and written back unchanged.
struct PendingLogin {
  std::string account;
  std::string verifier;
  std::string redirect_uri;
  int64_t expires_at_unix = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// The whole store.
struct Store {
  std::map<std::string, Account> providers;
  std::map<std::string, AccountRef> accounts;
  std::map<std::string, Record> records;
  std::map<std::string, PendingLogin> pending;
};

// The version-2 file text of store.
base::Result<std::string> EncodeStore(const Store& store);

// Decodes a store file; errors are the "corrupt" UnavailableErrors of path.
base::Result<Store> DecodeStore(std::string_view text, const std::string& path);

}  // namespace custody

#endif  // CUSTODY_STORE_H_
