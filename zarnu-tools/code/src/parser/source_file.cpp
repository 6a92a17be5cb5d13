#include "zarnu-tools/code/src/parser/source_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/fileio.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "zarnu-tools/code/src/common/errors.h"

namespace tools::parser {

namespace {

// The bound as people write it: "32 MiB", "512 KiB", else in bytes.
std::string boundText() {
  if (kMaxScreenplayBytes % (1u << 20) == 0) return base::Sprintf("%d MiB", kMaxScreenplayBytes >> 20);
  if (kMaxScreenplayBytes % (1u << 10) == 0) return base::Sprintf("%d KiB", kMaxScreenplayBytes >> 10);
  return base::Sprintf("%d bytes", kMaxScreenplayBytes);
}

}  // namespace

base::Result<std::string> ReadScreenplayFile(const std::string& path) {
  // The type comes first, from a status query that never waits: opening a
  // named pipe waits for a writer that may never come.
  if (base::Result<struct stat> st = base::Fs().Stat(path); st.ok()) {
    if (S_ISFIFO(st->st_mode)) {
      return base::Errorf("failed to read file: %w", base::Errorf("%s is a named pipe, not a screenplay file", path));
    }
    if (S_ISSOCK(st->st_mode)) {
      return base::Errorf("failed to read file: %w", base::Errorf("%s is a socket, not a screenplay file", path));
    }
  }
  base::Result<std::string> bytes = base::ReadFile(path, kMaxScreenplayBytes);
  if (bytes.ok()) return bytes;
  base::Error cause = bytes.error();
  if (base::SysErrorCode(cause) == EFBIG) {
    cause = common::WrapError(
        common::kResourceError,
        base::Sprintf("%s is larger than %s, the most a screenplay file may hold", path, boundText()), cause);
  }
  return base::Errorf("failed to read file: %w", cause);
}

}  // namespace tools::parser
