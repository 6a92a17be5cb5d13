// Whole-file replacement for the daemon's settings files: the bytes go into
// a temporary file beside the target, which is synced, given mode 0644,
// closed and renamed over the target; the folder is synced after the
// rename. A reader sees the old file or the new one, never a cut-short one.
// "Beside" is the target's folder as its path writes it
// (base::filepath::DirAsWritten, never cleaned), so a target through
// "<link>/.." has its temporary in the folder the file system walks to.
// Named steps for crash tests: "settings.written", "settings.beforeRename".
#ifndef ZARNUD_INTERNAL_SETTINGS_ATOMIC_FILE_H_
#define ZARNUD_INTERNAL_SETTINGS_ATOMIC_FILE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarnud::settings {

// The temporary's name and the prefixes of the three failures; an empty
// prefix returns the failure unchanged.
struct AtomicFile {
  std::string temp_prefix;      // "<base>.tmp-" when empty
  std::string create_failure;   // creating the temporary
  std::string write_failure;    // writing, mode, sync or close
  std::string replace_failure;  // the rename
};

// Writes bytes to target as above. The target's folder must exist.
base::Error writeFileAtomic(const std::string& target, std::string_view bytes, const AtomicFile& how);

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_ATOMIC_FILE_H_
