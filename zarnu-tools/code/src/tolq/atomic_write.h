// The adapter's own atomic file replace: a ".tmp-" file beside the target,
// owner-only (0600), written, always flushed, renamed over the target, and
// the directory flushed, all through the file seam. A reader sees the old
// or the new whole file; after a reported success the new file survives a
// power cut. Safe from several threads; two writers of one target race and
// the last rename wins.
#ifndef TOOLS_TOLQ_ATOMIC_WRITE_H_
#define TOOLS_TOLQ_ATOMIC_WRITE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tools::tolqpkg {

// Errors: "cannot create temp file: %w", "cannot write to temp file: %w",
// "cannot sync temp file: %w", "cannot rename temp file: %w", "cannot sync
// directory: %w". After a failure no temporary file is left.
base::Error atomicWrite(const std::string& path, std::string_view bytes);

// atomicWrite with the given permission bits for the new file.
base::Error atomicWriteMode(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_ATOMIC_WRITE_H_
