// Preparing a document for writing, shared by Save, Create and Replace and by
// the story-data draft: the class and key checks, the stamp applied to a
// copy, validation, the preservation check and the encoding. The caller's
// document is never changed. Stateless and safe from several threads.
//
//   base::Result<std::string> bytes =
//       tolq::prepare(ctx, tolq::Class::kDerived, key, &doc, {}, reg);
//   // two-space indented JSON and one line feed, or the first failure
#ifndef TOLQPROTOCOL_STORE_PREPARE_H_
#define TOLQPROTOCOL_STORE_PREPARE_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/registry.h"

namespace tolq {

// Top-level keys a document carries without modelling them.
using KeySet = std::set<std::string, std::less<>>;

namespace internal {
// The type-erased forms of the functions below; doc points to a value of the
// type that `type` describes.
base::Result<std::string> PrepareErased(const base::Context& ctx, Class op, std::string_view key, const DocType& type,
                                        const void* doc, const KeySet& preserved, const Registration& reg);
std::shared_ptr<void> StampedCopyErased(const DocType& type, const void* doc);
KeySet PreservedSetErased(const DocType& type, const void* doc);
base::Error CheckPreservationErased(const DocType& type, const void* doc, const KeySet& preserved,
                                    const Registration& reg);
}  // namespace internal

// The bytes to write for doc, or the first failure in this order: no document
// ("tolq: tolq: nil document: <kind>"); reg's class is not op's; the key
// (validateKey); the context has ended (its error); the stamped copy's
// Validate (an error not wrapping tolq::ErrNotConform() is wrapped in it);
// checkPreservation; the encoding ("tolq: encoding <kind>: ...").
template <Document T>
base::Result<std::string> prepare(const base::Context& ctx, Class op, std::string_view key, const T* doc,
                                  const KeySet& preserved, const Registration& reg) {
  return internal::PrepareErased(ctx, op, key, DocTypeOf<T>(), doc, preserved, reg);
}

// A copy of doc with its Stamp applied when the type has one.
template <Document T>
T stampedCopy(const T& doc) {
  T copy = doc;
  if constexpr (Stamper<T>) copy.Stamp();
  return copy;
}

// The keys doc's PreservedKeys reports; empty for a type without it.
template <Document T>
KeySet preservedSet(const T& doc) {
  return internal::PreservedSetErased(DocTypeOf<T>(), &doc);
}

// Refuses the first key of doc's PreservedKeys, in reported order, that is
// not in preserved, with an error wrapping tolq::ErrMintedKey(). Types
// without PreservedKeys always pass.
template <Document T>
base::Error checkPreservation(const T& doc, const KeySet& preserved, const Registration& reg) {
  return internal::CheckPreservationErased(DocTypeOf<T>(), &doc, preserved, reg);
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_PREPARE_H_
