// The document handle: the typed way to read and rewrite one durable
// document of a story package under a revision test. Load reads the
// document and remembers the revision of the bytes it read; the caller
// changes the document in place through Value; Save stamps, validates and
// encodes a copy and replaces the file only while the file still holds the
// bytes that were read ("changed since it was loaded" otherwise). Load takes
// no lock; Save holds the story lock for story snapshot paths (writeguard.h)
// and the package's document write lock for the other durable documents
// (writelock.h) from its re-read to its rename. The root given to Load is
// settled first (storyroot.h: resolved when its text goes through "." or
// ".."), and Save writes below the same root.
//
// A handle is used by one thread at a time; several handles on one document,
// in one process or in several, are held apart by the revision test.
//
//   base::Result<tolq::Handle<MediaRegistry>> h = tolq::Load<MediaRegistry>(ctx, root, "");
//   if (!h.ok()) return h.error();
//   h->Value()->assets.push_back(asset);
//   if (base::Error err = h->Save(ctx)) return err;   // may wrap tolq::ErrChanged()
#ifndef TOLQPROTOCOL_STORE_HANDLE_H_
#define TOLQPROTOCOL_STORE_HANDLE_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/prepare.h"
#include "tolqprotocol/store/registry.h"

namespace tolq {

namespace internal {
// A handle's state, independent of the document type.
struct HandleState {
  std::string root;
  std::string key;
  Registration reg;
  const DocType* type = nullptr;
  std::shared_ptr<void> value;
  std::string revision;
  KeySet preserved;
};
base::Result<HandleState> LoadErased(const base::Context& ctx, const Registration& reg, const DocType& type,
                                     std::string_view root, std::string_view key);
// LoadErased over bytes already read: served(rel) gives the bytes of the
// package-relative path rel, or null when it has none, and then the file is
// read as LoadErased reads it.
using ServedBytes = const std::string* (*)(const void* source, std::string_view rel);
base::Result<HandleState> LoadErasedFrom(const base::Context& ctx, const Registration& reg, const DocType& type,
                                         std::string_view root, std::string_view key, ServedBytes served,
                                         const void* source);
base::Error SaveErased(const base::Context& ctx, HandleState& state);
}  // namespace internal

template <Document T>
class Handle {
 public:
  Handle(Handle&&) noexcept = default;
  Handle& operator=(Handle&&) noexcept = default;

  // The handle's document (the same object, not a copy).
  T* Value() const { return static_cast<T*>(state_.value.get()); }

  // Writes the document when the file still holds the bytes last read or
  // written. In this order: prepare (class durable, the preserved set); the
  // document's ValidatePackageEvidence; the write guard; the parent
  // directories (0755; "tolq: creating the parent of <path>: ..."); the
  // re-read ("tolq: <kind> at <path> vanished: <not found>" when missing,
  // "tolq: re-reading <path>: ..."); the revision test ("tolq: <kind> at
  // <path> changed since it was loaded (<old> → <new>): <changed>", the file
  // left alone); the atomic write. On success revision() and preserved()
  // describe what was written; a failure leaves the handle as it was.
  base::Error Save(const base::Context& ctx) { return internal::SaveErased(ctx, state_); }

  // The package root given to Load, settled (settledStoryPackageRoot).
  const std::string& root() const { return state_.root; }
  // The key given to Load; empty for singleton kinds.
  const std::string& key() const { return state_.key; }
  // The handle's copy of the kind's registration.
  const Registration& registration() const { return state_.reg; }
  // "rev_" and 16 hex digits: the revision of the bytes last read or written.
  const std::string& revision() const { return state_.revision; }
  // The unmodelled top-level keys the document carried when last read or
  // saved.
  const KeySet& preserved() const { return state_.preserved; }

 private:
  template <Document U>
  friend base::Result<Handle<U>> Load(const base::Context& ctx, std::string_view root, std::string_view key);
  template <Document U>
  friend base::Result<Handle<U>> LoadServed(const base::Context& ctx, std::string_view root, std::string_view key,
                                            const std::map<std::string, std::string>& files);
  explicit Handle(internal::HandleState state) : state_(std::move(state)) {}

  internal::HandleState state_;
};

// Reads the durable document of type T with key in the package at root. In
// this order: the registration (its lookup error unchanged); the class
// ("tolq: <write class>: Load is durable-only, <kind> is <class>"); the key
// (validateKey); the context; the read ("tolq: <kind> at <path>: <not
// found>" for a missing file, "tolq: reading <path>: ..."); the strict
// decoding ("tolq: decoding <path>: ..."). The document is not validated.
template <Document T>
base::Result<Handle<T>> Load(const base::Context& ctx, std::string_view root, std::string_view key) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  base::Result<internal::HandleState> state = internal::LoadErased(ctx, *reg, DocTypeOf<T>(), root, key);
  if (!state.ok()) return state.error();
  return Handle<T>(std::move(*state));
}

namespace internal {
const std::string* servedFileOf(const void* files, std::string_view rel);
}  // namespace internal

// Load, taking the document's bytes from files (package-relative paths to
// the bytes a reader already holds, such as a committed read's copy of the
// served files) when files has the document's path, and reading the file
// as Load does when it has not. The same checks, decoding and errors; the
// revision is that of the bytes used.
template <Document T>
base::Result<Handle<T>> LoadServed(const base::Context& ctx, std::string_view root, std::string_view key,
                                   const std::map<std::string, std::string>& files) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  base::Result<internal::HandleState> state =
      internal::LoadErasedFrom(ctx, *reg, DocTypeOf<T>(), root, key, internal::servedFileOf, &files);
  if (!state.ok()) return state.error();
  return Handle<T>(std::move(*state));
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_HANDLE_H_
