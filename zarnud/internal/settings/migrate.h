// The start-up migration of a retired speech route in the configuration
// file: media.voice = zarnu-synth with the retired model becomes the
// default speech route (zarnu-synth, no model). Every other key and route
// stays as it was.
#ifndef ZARNUD_INTERNAL_SETTINGS_MIGRATE_H_
#define ZARNUD_INTERNAL_SETTINGS_MIGRATE_H_

#include <string>

#include "base/error.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::settings {

// The retired route: provider "zarnu-synth", model
// "Qwen3-TTS-12Hz-1.7B-8bit".
TaskRoute RetiredVoiceRoute();

// "no retired voice route": the migration's mutation found nothing to do.
const base::Error& ErrNoRetiredVoiceRoute();

// Replaces a stored retired route through Update; a file without one (or
// a missing file) is not written. Read errors are returned.
base::Error MigrateRetiredVoiceRoute(const std::string& config_path);

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_MIGRATE_H_
