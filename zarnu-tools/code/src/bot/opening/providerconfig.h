// The provider configuration file "provider-config.json": an object keyed by
// provider type name whose entries name a default model per provider (plus
// backup models and a prompt configuration that are kept but not read). One
// process-wide store, installed at start; stores are safe from several
// threads.
//
//   base::Result<std::shared_ptr<ProviderConfigStore>> s = LoadProviderConfig(path);
//   SetProviderConfigStore(*s);
//   GetProviderConfigStore()->GetDefaultModel("ollama");
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_OPENING_PROVIDERCONFIG_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_OPENING_PROVIDERCONFIG_H_

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tools::bot {

struct ProviderConfigEntry {
  std::string default_model;
  std::vector<std::string> backup_models;
  std::map<std::string, std::string> prompt_configuration;
};

class ProviderConfigStore {
 public:
  ProviderConfigStore() = default;
  ProviderConfigStore(std::map<std::string, ProviderConfigEntry> entries, std::string path, bool loaded);

  // The entry's "defaultModel" for the lower-cased name when not empty, else
  // the catalogue's default model for name as given (may be empty).
  std::string GetDefaultModel(std::string_view name) const;
  // The entry of the lower-cased name, or none.
  const ProviderConfigEntry* Entry(std::string_view name) const;
  const std::string& path() const { return path_; }
  // True only when a file was read.
  bool loaded() const { return loaded_; }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, ProviderConfigEntry> entries_;
  std::string path_;
  bool loaded_ = false;
};

// A missing file gives an empty store; 2999 "failed to read provider config
// file" and "invalid provider config JSON" otherwise.
base::Result<std::shared_ptr<ProviderConfigStore>> LoadProviderConfig(const std::string& path);

// Installs the process-wide store.
void SetProviderConfigStore(std::shared_ptr<ProviderConfigStore> store);
// The process-wide store, or a new empty one (not kept) when none is set.
std::shared_ptr<ProviderConfigStore> GetProviderConfigStore();

// Sets the process factory's default model resolver to the process-wide
// store's GetDefaultModel.
void InstallDefaultModelResolver();

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_OPENING_PROVIDERCONFIG_H_
