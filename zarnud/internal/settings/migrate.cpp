/*
 * Swaps the retired speech route for the default one in two passes. A plain read first decides
 * whether there is anything to do, so an ordinary start does not go through Update. The callback
 * given to Update then repeats the check on the raw JSON and replaces that single entry.
 */
#include "zarnud/internal/settings/migrate.h"

#include <map>

namespace zarnud::settings {

TaskRoute RetiredVoiceRoute() { return TaskRoute{"zarnu-synth", "Qwen3-TTS-12Hz-1.7B-8bit"}; }

const base::Error& ErrNoRetiredVoiceRoute() {
  static const base::Error* e = new base::Error(base::Error::New("no retired voice route"));
  return *e;
}

base::Error MigrateRetiredVoiceRoute(const std::string& config_path) {
  base::Result<Config> stored = ReadStored(config_path);
  if (!stored.ok()) return stored.error();
  auto it = stored->provider_profiles.find("media.voice");
  // The whole route must match: the same provider with another model is left alone.
  if (it == stored->provider_profiles.end() || !(it->second == RetiredVoiceRoute())) return base::Error();
  base::Error err = Update(config_path, [](RawConfig& raw) -> base::Error {
    auto profiles = raw.find("provider_profiles");
    if (profiles == raw.end()) return ErrNoRetiredVoiceRoute();
    // Routes stay raw text here, so the other tasks' entries are not decoded into TaskRoute and
    // lose no fields it does not know.
    std::map<std::string, jsonx::RawValue> routes;
    if (base::Error e = jsonx::Unmarshal(profiles->second.text, &routes)) return e;
    // Checked again under the lock: another writer may have changed it.
    TaskRoute voice;
    auto entry = routes.find("media.voice");
    if (entry == routes.end() || jsonx::Unmarshal(entry->second.text, &voice) || !(voice == RetiredVoiceRoute())) {
      return ErrNoRetiredVoiceRoute();
    }
    base::Result<std::string> replaced = jsonx::Marshal(DefaultVoiceRoute());
    if (!replaced.ok()) return replaced.error();
    entry->second = jsonx::RawValue{*replaced};
    base::Result<std::string> all = jsonx::Marshal(routes);
    if (!all.ok()) return all.error();
    profiles->second = jsonx::RawValue{*all};
    return base::Error();
  });
  // The sentinel only stops the write; for the caller, nothing to migrate is success.
  if (base::Is(err, ErrNoRetiredVoiceRoute())) return base::Error();
  return err;
}

}  // namespace zarnud::settings
