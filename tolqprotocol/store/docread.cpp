/*
 * Splits loading a document into reading the file and decoding its bytes, so that each failure
 * carries a message naming the path and an error the caller can test for.
 */
#include "tolqprotocol/store/docread.h"

#include "base/fileio.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq::internal {

base::Result<std::string> ReadDocumentFile(std::string_view kind, const std::string& path) {
  base::Result<std::string> bytes = base::ReadFile(path);
  if (bytes.ok()) return bytes;
  if (base::Is(bytes.error(), base::ErrNotExist())) {
    // The system's own error is dropped here and ErrNotFound takes its place.
    return base::Errorf("tolq: %s at %s: %w", kind, path, ErrNotFound());
  }
  return base::Errorf("tolq: reading %s: %w", path, bytes.error());
}

base::Result<std::shared_ptr<void>> DecodeDocument(const DocType& type, const std::string& path,
                                                   std::string_view bytes) {
  std::shared_ptr<void> doc = type.make();
  // doc is type-erased, so type.json must describe the same type that type.make builds.
  if (base::Error err = jsonx::UnmarshalOps(bytes, *type.json, doc.get(), jsonx::Strict())) {
    return base::Errorf("tolq: decoding %s: %w", path, err);
  }
  return doc;
}

}  // namespace tolq::internal
