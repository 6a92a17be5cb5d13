/*
 * Reads one whole file under a package root and sorts failures into ended context, absent file and
 * everything else.
 */
#include "tolqprotocol/story/fountain_text.h"

#include "base/fileio.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/paths.h"

namespace tolq {

base::Result<std::string> ReadFountain(const base::Context& ctx, std::string_view root) {
  if (base::Error err = ctx.Err()) return err;
  const std::string path = FountainPath(root);
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), base::ErrNotExist())) {
      // Wraps ErrNotFound() in place of the file error, whose own text is dropped.
      return base::Errorf("tolq: the fountain text at %s: %w", path, ErrNotFound());
    }
    return base::Errorf("tolq: reading %s: %w", path, bytes.error());
  }
  return bytes;
}

}  // namespace tolq
