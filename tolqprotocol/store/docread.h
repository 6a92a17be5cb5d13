// Reading and decoding one document file, with the messages that Load, Get
// and the write guard share. Internal to the document store; stateless and
// safe from several threads.
#ifndef TOLQPROTOCOL_STORE_DOCREAD_H_
#define TOLQPROTOCOL_STORE_DOCREAD_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq::internal {

// The file's bytes; "tolq: <kind> at <path>: tolq: document not found" for a
// missing file, "tolq: reading <path>: ..." for any other failure.
base::Result<std::string> ReadDocumentFile(std::string_view kind, const std::string& path);

// A new document of the type decoded strictly from bytes; "tolq: decoding
// <path>: ..." on failure.
base::Result<std::shared_ptr<void>> DecodeDocument(const DocType& type, const std::string& path,
                                                   std::string_view bytes);

}  // namespace tolq::internal

#endif  // TOLQPROTOCOL_STORE_DOCREAD_H_
