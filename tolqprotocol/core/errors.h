// The sentinel errors of the story-package library. Each is one error value
// made once; callers test for them with base::Is after any wrapping. Every
// library error text begins "tolq: " (the kind registry's own refusals begin
// "tolqprotocol: ").
//
//   if (base::Is(err, tolq::ErrNotFound())) { ... create it ... }
//   return tolq::Nonconform("%q is not a scene identifier", id);
#ifndef TOLQPROTOCOL_CORE_ERRORS_H_
#define TOLQPROTOCOL_CORE_ERRORS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace tolq {

// "tolq: document not found"
const base::Error& ErrNotFound();
// "tolq: document already exists"
const base::Error& ErrAlreadyExists();
// "tolq: document changed since it was loaded"
const base::Error& ErrChanged();
// "tolq: document does not conform": every validation failure wraps it.
const base::Error& ErrNotConform();
// "tolq: nil document"
const base::Error& ErrNilDocument();
// "tolq: operation is not permitted for this document's write class"
const base::Error& ErrWriteClass();
// "tolq: document type is not registered"
const base::Error& ErrNotRegistered();
// "tolq: invalid entity ID"
const base::Error& ErrInvalidEntityID();
// "tolq: mutation minted a key outside the modelled-key set"
const base::Error& ErrMintedKey();
// "tolq: package needs a newer reader"
const base::Error& ErrNeedsNewerReader();
// "tolq: history object was fetched without its Git LFS bytes; run git lfs pull"
const base::Error& ErrLFSPointer();
// "tolq: still referred to": an identity cannot go while something names it.
const base::Error& ErrStillReferred();

// "tolq: document does not conform: <sentence>", wrapping ErrNotConform().
// The sentence is formatted like base::Sprintf.
template <class... Args>
base::Error Nonconform(std::string_view sentence, const Args&... args) {
  return base::Errorf("%w: %s", ErrNotConform(), base::Sprintf(sentence, args...));
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_CORE_ERRORS_H_
