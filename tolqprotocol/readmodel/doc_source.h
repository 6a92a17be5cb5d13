// Where a model read takes its documents from: the bytes of the committed
// read, when the read has them, so that a committed package is read from
// disk once; the files as they stand for every other document and for a
// package read without a committed copy. Internal to the read model.
#ifndef TOLQPROTOCOL_READMODEL_DOC_SOURCE_H_
#define TOLQPROTOCOL_READMODEL_DOC_SOURCE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/store/handle.h"

namespace tolq {

struct docSource {
  std::string root;                                            // the package as the caller named it
  const std::map<std::string, std::string>* served = nullptr;  // package-relative path -> bytes

  // The document of type T with key, as Load reads it. Safe from several
  // threads at once.
  template <Document T>
  base::Result<Handle<T>> load(const base::Context& ctx, std::string_view key) const {
    if (served == nullptr) return Load<T>(ctx, root, key);
    return LoadServed<T>(ctx, root, key, *served);
  }
};

// One document load made ahead of its use, on whichever thread runs it: run
// makes the load, take hands its result over, making the load there when
// run never did (a worker pool stopped by its context). Either way the
// result is what src.load gives.
template <Document T>
struct aheadLoad {
  std::string key;
  std::optional<base::Result<Handle<T>>> result;

  void run(const base::Context& ctx, const docSource& src) { result.emplace(src.load<T>(ctx, key)); }
  base::Result<Handle<T>> take(const base::Context& ctx, const docSource& src) {
    if (!result) run(ctx, src);
    return std::move(*result);
  }
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_READMODEL_DOC_SOURCE_H_
