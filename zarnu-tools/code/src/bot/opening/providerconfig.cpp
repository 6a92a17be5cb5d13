/*
 * Parses the provider configuration JSON into a map of entries and answers default-model lookups
 * from it. Control runs from LoadProviderConfig through readEntry and stringMap; the resulting
 * store becomes shared once SetProviderConfigStore puts it behind one process-wide pointer. The
 * resolver given to the provider factory fetches that pointer anew on each call, so a store set
 * later takes effect without installing the resolver again.
 */
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"

#include <mutex>

#include "base/fileio.h"
#include "base/format.h"
#include "base/syserror.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"
#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::bot {
namespace {

using providers::Value;

// Folds ASCII A to Z without regard to the locale; other bytes, such as those of UTF-8 letters,
// pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A null counts as an empty map. On failure out may already hold the members read before the bad
// one, so the caller must drop it.
base::Error stringMap(const Value& v, std::map<std::string, std::string>* out) {
  if (v.is_null()) return base::Error();
  if (!v.is_object()) return base::Error::New("json: expected an object of strings");
  for (const auto& [k, item] : v.members) {
    if (!item.is_string()) return base::Errorf("json: %q is not a string", k);
    (*out)[k] = item.text;
  }
  return base::Error();
}

// Missing or null fields leave the defaults in out, while a wrong type fails the entry and,
// through LoadProviderConfig, the whole file.
base::Error readEntry(const Value& v, ProviderConfigEntry* out) {
  if (!v.is_object()) return base::Error::New("json: an entry is not an object");
  if (const Value* m = v.Find("defaultModel"); m != nullptr && !m->is_null()) {
    if (!m->is_string()) return base::Error::New("json: defaultModel is not a string");
    out->default_model = m->text;
  }
  if (const Value* b = v.Find("backupModels"); b != nullptr && !b->is_null()) {
    if (!b->is_array()) return base::Error::New("json: backupModels is not a list");
    for (const Value& item : b->items) {
      if (!item.is_string()) return base::Error::New("json: backupModels holds a value that is not a string");
      out->backup_models.push_back(item.text);
    }
  }
  // Both spellings are read and type-checked, so a bad value under either is an error even when
  // the other would win.
  std::map<std::string, std::string> primary, misspelt;
  if (const Value* p = v.Find("promptConfiguration")) {
    if (base::Error err = stringMap(*p, &primary)) return err;
  }
  if (const Value* p = v.Find("promptConfiguation")) {
    if (base::Error err = stringMap(*p, &misspelt)) return err;
  }
  // The two maps are not merged: the misspelt one is taken when it has strings and the other has
  // none, as with {} beside {"a":"b"}.
  out->prompt_configuration = primary.empty() && !misspelt.empty() ? misspelt : primary;
  return base::Error();
}

// Allocated once and not destroyed, so code still running at process exit can lock it.
std::shared_mutex& storeMu() {
  static std::shared_mutex* mu = new std::shared_mutex();
  return *mu;
}

// Hold storeMu while reading or assigning through this reference.
std::shared_ptr<ProviderConfigStore>& storeRef() {
  static auto* store = new std::shared_ptr<ProviderConfigStore>();
  return *store;
}

}  // namespace

ProviderConfigStore::ProviderConfigStore(std::map<std::string, ProviderConfigEntry> entries, std::string path,
                                         bool loaded)
    : entries_(std::move(entries)), path_(std::move(path)), loaded_(loaded) {}

// The pointer leads into the store's own map, so the caller must keep the store alive while using
// it.
const ProviderConfigEntry* ProviderConfigStore::Entry(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = entries_.find(lower(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::string ProviderConfigStore::GetDefaultModel(std::string_view name) const {
  if (const ProviderConfigEntry* e = Entry(name); e != nullptr && !e->default_model.empty()) return e->default_model;
  return tools::providercatalog::DefaultModel(name);
}

base::Result<std::shared_ptr<ProviderConfigStore>> LoadProviderConfig(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  if (!data.ok()) {
    if (base::Is(data.error(), base::ErrNotExist())) {
      return std::make_shared<ProviderConfigStore>(std::map<std::string, ProviderConfigEntry>{}, path, false);
    }
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to read provider config file", data.error());
  }
  auto invalid = [](const base::Error& cause) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "invalid provider config JSON", cause);
  };
  base::Result<Value> v = providers::ParseJSON(*data);
  if (!v.ok()) return invalid(v.error());
  if (!v->is_object()) return invalid(base::Error::New("json: the file is not an object"));
  std::map<std::string, ProviderConfigEntry> entries;
  for (const auto& [key, value] : v->members) {
    ProviderConfigEntry entry;
    // One bad entry rejects the file, so no partly read configuration is handed out.
    if (base::Error err = readEntry(value, &entry)) return invalid(base::Errorf("UnmarshalJSON: unmarshal: %w", err));
    entries[key] = std::move(entry);
  }
  return std::make_shared<ProviderConfigStore>(std::move(entries), path, true);
}

void SetProviderConfigStore(std::shared_ptr<ProviderConfigStore> store) {
  std::unique_lock<std::shared_mutex> lock(storeMu());
  storeRef() = std::move(store);
}

std::shared_ptr<ProviderConfigStore> GetProviderConfigStore() {
  // The shared pointer is copied under the lock, so a caller's store stays alive even if another
  // thread replaces it straight afterwards.
  std::shared_lock<std::shared_mutex> lock(storeMu());
  if (storeRef()) return storeRef();
  return std::make_shared<ProviderConfigStore>();
}

void InstallDefaultModelResolver() {
  providers::ProcessFactory().SetDefaultModelResolver(
      [](std::string_view type) { return GetProviderConfigStore()->GetDefaultModel(type); });
}

}  // namespace tools::bot
