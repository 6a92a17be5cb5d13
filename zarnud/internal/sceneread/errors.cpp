/*
 * Defines one accessor function per journal error through a macro, and every call of the same
 * accessor returns a reference to the same object.
 */
#include "zarnud/internal/sceneread/errors.h"

namespace sceneread {

// The object is built on the first call and never deleted, so the reference stays valid even while
// other statics are destroyed at exit.
#define SCENEREAD_SENTINEL(name, text)                                     \
  const base::Error& name() {                                              \
    static const base::Error* e = new base::Error(base::Error::New(text)); \
    return *e;                                                             \
  }

SCENEREAD_SENTINEL(ErrInvalidInput, "invalid scene-read journal input")
SCENEREAD_SENTINEL(ErrCapacity, "scene-read journal capacity exhausted")
SCENEREAD_SENTINEL(ErrNotFound, "scene-read journal record not found")
SCENEREAD_SENTINEL(ErrConflict, "scene-read journal revision or admission conflict")
SCENEREAD_SENTINEL(ErrInvalidTransition, "invalid scene-read journal transition")
SCENEREAD_SENTINEL(ErrClosed, "scene-read journal closed")
SCENEREAD_SENTINEL(ErrStorage, "scene-read journal storage unavailable")
SCENEREAD_SENTINEL(ErrOwned, "scene-read journal already owned")

#undef SCENEREAD_SENTINEL

}  // namespace sceneread
