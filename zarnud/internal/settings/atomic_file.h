// Whole-file replacement for the daemon's settings files: the bytes go into
// "<base>.tmp-<random>" beside the target, which is synced, given mode 0644,
// closed and renamed over the target; the folder is synced after the
// rename. A reader sees the old file or the new one, never a cut-short one.
// Named steps for crash tests: "settings.written", "settings.beforeRename".
#ifndef ZARNUD_INTERNAL_SETTINGS_ATOMIC_FILE_H_
#define ZARNUD_INTERNAL_SETTINGS_ATOMIC_FILE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarnud::settings {

// Errors carry what (e.g. "config"): "create temp <what>: ...", "write temp
// <what>: ...", "replace <what>: ...". The target's folder must exist.
base::Error writeFileAtomic(const std::string& target, std::string_view bytes, std::string_view what);

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_ATOMIC_FILE_H_
