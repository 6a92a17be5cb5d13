// Where a model read takes its documents from: the bytes of the committed
// read, when the read has them, so that a committed package is read from
// disk once; the files as they stand for every other document and for a
// package read without a committed copy. Internal to the read model.
#ifndef TOLQPROTOCOL_READMODEL_DOC_SOURCE_H_
#define TOLQPROTOCOL_READMODEL_DOC_SOURCE_H_

#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/store/handle.h"

namespace tolq {

struct docSource {
  std::string root;                                            // the package as the caller named it
  const std::map<std::string, std::string>* served = nullptr;  // package-relative path -> bytes

  // The document of type T with key, as Load reads it.
  template <Document T>
  base::Result<Handle<T>> load(const base::Context& ctx, std::string_view key) const {
    if (served == nullptr) return Load<T>(ctx, root, key);
    return LoadServed<T>(ctx, root, key, *served);
  }
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_READMODEL_DOC_SOURCE_H_
