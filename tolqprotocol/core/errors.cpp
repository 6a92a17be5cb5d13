/*
 * Defines every sentinel through one macro, as a function that returns a reference to its own
 * static error, so repeated calls give the same object.
 */
#include "tolqprotocol/core/errors.h"

namespace tolq {

// The error is made on the first call, which the language keeps to one thread, and is never
// deleted, so the reference stays valid during static destruction.
#define TOLQ_SENTINEL(name, text)                                          \
  const base::Error& name() {                                              \
    static const base::Error* e = new base::Error(base::Error::New(text)); \
    return *e;                                                             \
  }

// Nonconform puts the text of ErrNotConform before each sentence, and tests compare whole
// messages, so rewording it breaks them.
TOLQ_SENTINEL(ErrNotFound, "tolq: document not found")
TOLQ_SENTINEL(ErrAlreadyExists, "tolq: document already exists")
TOLQ_SENTINEL(ErrChanged, "tolq: document changed since it was loaded")
TOLQ_SENTINEL(ErrNotConform, "tolq: document does not conform")
TOLQ_SENTINEL(ErrNilDocument, "tolq: nil document")
TOLQ_SENTINEL(ErrWriteClass, "tolq: operation is not permitted for this document's write class")
TOLQ_SENTINEL(ErrNotRegistered, "tolq: document type is not registered")
TOLQ_SENTINEL(ErrInvalidEntityID, "tolq: invalid entity ID")
TOLQ_SENTINEL(ErrMintedKey, "tolq: mutation minted a key outside the modelled-key set")
TOLQ_SENTINEL(ErrNeedsNewerReader, "tolq: package needs a newer reader")
TOLQ_SENTINEL(ErrLFSPointer, "tolq: history object was fetched without its Git LFS bytes; run git lfs pull")
TOLQ_SENTINEL(ErrStillReferred, "tolq: still referred to")

#undef TOLQ_SENTINEL

}  // namespace tolq
