/*
 * Converts a Store to and from its JSON text; reading and writing the file itself happens
 * elsewhere. DecodeStore decodes the text twice, first for the version alone and then with the
 * layout of that version, and moves the maps found into one Store. EncodeStore writes just the
 * current layout, so a version 1 store that is loaded and encoded again comes out as version 2.
 * Decoding failures name the path and a remedy but drop the decoder's own message.
 */
#include "custody/store.h"

#include <optional>

#include "base/format.h"
#include "custody/errors.h"

namespace custody {

const jsonx::RecordDesc& Record::JsonFields() {
  // Built on the first call, which C++ makes safe across threads, and never freed, so the returned
  // reference stays valid even while static objects are being destroyed. The other JsonFields
  // functions here do the same.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("class", &Record::cls),
      jsonx::Field("values", &Record::values),
      jsonx::Field("expires_at_unix", &Record::expires_at_unix, jsonx::kOmitZero),
      jsonx::Field("subject", &Record::subject, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& AccountRef::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider", &AccountRef::provider),
      jsonx::Field("label", &AccountRef::label),
  });
  return *d;
}

const jsonx::RecordDesc& PendingLogin::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("account", &PendingLogin::account),
      jsonx::Field("verifier", &PendingLogin::verifier),
      jsonx::Field("redirect_uri", &PendingLogin::redirect_uri),
      jsonx::Field("expires_at_unix", &PendingLogin::expires_at_unix),
  });
  return *d;
}

namespace {

// Both the version that EncodeStore writes and the newest one that DecodeStore accepts. A new
// layout needs its own branch there, or existing files stop loading.
constexpr int64_t kVersion = 2;

struct VersionOnly {
  int64_t version = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("version", &VersionOnly::version)});
    return *d;
  }
};

// In version 1 "accounts" maps to whole records, while in version 2 the same key maps to
// AccountRef values and the records have a key of their own. This is why the version must be known
// before the maps are decoded.
struct FileV1 {
  int64_t version = 0;
  std::optional<std::map<std::string, Record>> accounts;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("version", &FileV1::version),
        jsonx::Field("accounts", &FileV1::accounts),
    });
    return *d;
  }
};

// Absent or null maps decode as absent and load as empty ones.
struct FileV2 {
  int64_t version = 0;
  std::optional<std::map<std::string, Account>> providers;
  std::optional<std::map<std::string, AccountRef>> accounts;
  std::optional<std::map<std::string, Record>> records;
  std::optional<std::map<std::string, PendingLogin>> pending;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("version", &FileV2::version),
        jsonx::Field("providers", &FileV2::providers),
        jsonx::Field("accounts", &FileV2::accounts),
        jsonx::Field("records", &FileV2::records),
        jsonx::Field("pending", &FileV2::pending),
    });
    return *d;
  }
};

// The written form: every map present.
struct OutV2 {
  int64_t version = kVersion;
  std::map<std::string, Account> providers;
  std::map<std::string, AccountRef> accounts;
  std::map<std::string, Record> records;
  std::map<std::string, PendingLogin> pending;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("version", &OutV2::version),
        jsonx::Field("providers", &OutV2::providers),
        jsonx::Field("accounts", &OutV2::accounts),
        jsonx::Field("records", &OutV2::records),
        jsonx::Field("pending", &OutV2::pending),
    });
    return *d;
  }
};

base::Error notJSON(const std::string& path) {
  return Unavailable({kReasonCorrupt, path, "inspect " + path + " and repair or remove it", "store is not valid JSON"});
}

}  // namespace

base::Result<std::string> EncodeStore(const Store& store) {
  OutV2 out;
  out.providers = store.providers;
  out.accounts = store.accounts;
  out.records = store.records;
  out.pending = store.pending;
  // A failure is replaced by a fixed text, so no detail from the encoder reaches the caller.
  base::Result<std::string> text = jsonx::MarshalIndent(out, "  ");
  if (!text.ok()) return base::Error::New("custody: cannot encode store");
  *text += "\n";
  return text;
}

base::Result<Store> DecodeStore(std::string_view text, const std::string& path) {
  VersionOnly v;
  // Lenient decoding is needed because the text holds members that VersionOnly does not list.
  if (jsonx::Unmarshal(text, &v, jsonx::Lenient())) return notJSON(path);
  Store store;
  if (v.version == 1) {
    FileV1 f;
    if (jsonx::Unmarshal(text, &f, jsonx::Lenient())) return notJSON(path);
    // Version 1 fills the records alone; providers, account references and pending logins stay
    // empty.
    if (f.accounts) store.records = std::move(*f.accounts);
  } else if (v.version == kVersion) {
    FileV2 f;
    if (jsonx::Unmarshal(text, &f, jsonx::Lenient())) return notJSON(path);
    if (f.providers) store.providers = std::move(*f.providers);
    if (f.accounts) store.accounts = std::move(*f.accounts);
    if (f.records) store.records = std::move(*f.records);
    if (f.pending) store.pending = std::move(*f.pending);
  } else {
    // Also reached with version 0, the default of VersionOnly. A version 3 file reports "store
    // format version 3, this build understands 2".
    return Unavailable({kReasonCorrupt, path, "upgrade zarnu-custody, or inspect " + path,
                        base::Sprintf("store format version %d, this build understands %d", v.version, kVersion)});
  }
  // Runs for both versions. One record of unknown class refuses the whole store, so callers never
  // get a partly usable one; the message names the first such id in map order.
  for (const auto& [id, record] : store.records) {
    if (!ValidClass(record.cls)) {
      return Unavailable({kReasonCorrupt, path, "inspect " + path + " and repair or remove it",
                          base::Sprintf("account %q has unknown class", id)});
    }
  }
  return store;
}

}  // namespace custody
