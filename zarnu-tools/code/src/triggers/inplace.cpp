/*
 * Replaces a file's content by truncating and refilling it, and reports the first error met.
 */
#include "zarnu-tools/code/src/triggers/inplace.h"

#include <fcntl.h>

#include "base/fsys.h"

namespace tools::triggers {

base::Error writeInPlace(const std::string& path, std::string_view bytes) {
  base::Result<base::File> file = base::Fs().Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file.ok()) return file.error();
  base::Error err = base::Fs().WriteAll(*file, bytes);
  // Closed after a failed write too, so the descriptor is not leaked.
  base::Error closed = base::Fs().Close(*file);
  return err ? err : closed;
}

}  // namespace tools::triggers
