// The generic operations on registered kinds beside the document handle:
//   Get            reads a derived document once, without a handle;
//   Replace        overwrites a derived document, last writer wins;
//   Create         writes a durable document that must not exist yet;
//   UpdateOrCreate changes a durable document, loading and saving it when it
//                  exists and creating it when it does not, retrying lost
//                  races up to five times.
// Each is generic over the document type, whose registration gives kind,
// class, path and key form; the root is settled first (storyroot.h:
// resolved when its text goes through "." or ".."). Writes pass the ordinary write guard
// (writeguard.h) and hold what it hands back until they return. Safe from
// several threads and processes: concurrent creators of one document are
// decided by the file system, concurrent UpdateOrCreate calls by the revision
// test of Save.
//
//   base::Error err = tolq::UpdateOrCreate<MediaRegistry>(ctx, root, "",
//       [&](MediaRegistry* m) { m->assets.push_back(asset); return base::Error(); });
#ifndef TOLQPROTOCOL_STORE_DOCOPS_H_
#define TOLQPROTOCOL_STORE_DOCOPS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/registry.h"

namespace tolq {

namespace internal {
// "tolq: tolq: nil document".
base::Error NilDocumentError();
base::Result<std::shared_ptr<void>> GetErased(const base::Context& ctx, const Registration& reg, const DocType& type,
                                              std::string_view root, std::string_view key);
base::Error ReplaceErased(const base::Context& ctx, const Registration& reg, const DocType& type, std::string_view root,
                          std::string_view key, const void* doc);
base::Error CreateErased(const base::Context& ctx, const Registration& reg, const DocType& type, std::string_view root,
                         std::string_view key, const void* doc);
// One attempt's outcome: done (err is final, none on success) or retry.
struct Attempt {
  bool retry = false;
  base::Error err;
};
// Runs attempts 0 to 4 with backoff before each; "tolq: gave up after 5
// attempts: <last error>" when every one asked for a retry.
base::Error RetryAttempts(const base::Context& ctx, const std::function<Attempt()>& attempt);
}  // namespace internal

// The derived document of type T with key, decoded but not validated. In
// this order: the registration; the class ("tolq: <write class>: Get is
// derived-only, <kind> is <class>"); the key; the context; the read ("tolq:
// <kind> at <path>: <not found>" or "tolq: reading <path>: ..."); the
// decoding ("tolq: decoding <path>: ...").
template <Document T>
base::Result<T> Get(const base::Context& ctx, std::string_view root, std::string_view key) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  base::Result<std::shared_ptr<void>> doc = internal::GetErased(ctx, *reg, DocTypeOf<T>(), root, key);
  if (!doc.ok()) return doc.error();
  return std::move(*static_cast<T*>(doc->get()));
}

// Overwrites the derived document of type T with key, without a revision
// test: no document ("tolq: tolq: nil document", before anything else); the
// registration; prepare (class derived); the write guard; the parent
// directories; the atomic write.
template <Document T>
base::Error Replace(const base::Context& ctx, std::string_view root, std::string_view key, const T* doc) {
  if (doc == nullptr) return internal::NilDocumentError();
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return internal::ReplaceErased(ctx, *reg, DocTypeOf<T>(), root, key, doc);
}

// Writes the durable document of type T with key, which must not exist: no
// document ("tolq: tolq: nil document"); the registration; prepare (class
// durable); the document's ValidatePackageEvidence; the write guard; the
// parent directories; writeExpectingAbsent (exclusive.h). An existing
// document gives an error wrapping tolq::ErrAlreadyExists() and keeps its
// bytes.
template <Document T>
base::Error Create(const base::Context& ctx, std::string_view root, std::string_view key, const T* doc) {
  if (doc == nullptr) return internal::NilDocumentError();
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return internal::CreateErased(ctx, *reg, DocTypeOf<T>(), root, key, doc);
}

// Changes a document in place; may be called several times in one
// UpdateOrCreate, each time on a freshly read value.
template <class T>
using ChangeFunc = std::function<base::Error(T* doc)>;

// Applies change to the durable document of type T with key: loaded and
// saved when it exists, made from a zero value and created when it does not.
// A lost race (created first by another writer, changed since it was
// loaded, vanished) starts another attempt after the backoff (backoff.h); an
// error of the change function or any other failure ends it at once. After 5
// lost races: "tolq: gave up after 5 attempts: <last error>".
template <Document T>
base::Error UpdateOrCreate(const base::Context& ctx, std::string_view root, std::string_view key,
                           const ChangeFunc<T>& change) {
  return internal::RetryAttempts(ctx, [&]() -> internal::Attempt {
    base::Result<Handle<T>> handle = Load<T>(ctx, root, key);
    if (!handle.ok()) {
      if (!base::Is(handle.error(), ErrNotFound())) return {false, handle.error()};
      T fresh{};
      if (base::Error err = change(&fresh)) return {false, err};
      base::Error err = Create<T>(ctx, root, key, &fresh);
      return {base::Is(err, ErrAlreadyExists()), err};
    }
    if (base::Error err = change(handle->Value())) return {false, err};
    base::Error err = handle->Save(ctx);
    return {base::Is(err, ErrChanged()) || base::Is(err, ErrNotFound()), err};
  });
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_DOCOPS_H_
