// The eight errors every operation of the scene-read journal fails with,
// besides the caller's own cancellation. Each is one sentinel, returned as
// it is, so callers test it with base::Is (or SameAs) and its text is fixed.
#ifndef ZARNUD_INTERNAL_SCENEREAD_ERRORS_H_
#define ZARNUD_INTERNAL_SCENEREAD_ERRORS_H_

#include "base/error.h"

namespace sceneread {

// "invalid scene-read journal input": a bad argument, plan or payload.
const base::Error& ErrInvalidInput();
// "scene-read journal capacity exhausted": a limit would be passed.
const base::Error& ErrCapacity();
// "scene-read journal record not found".
const base::Error& ErrNotFound();
// "scene-read journal revision or admission conflict": an out-of-date view,
// a receipt that does not match its line, or another admission.
const base::Error& ErrConflict();
// "invalid scene-read journal transition": the state does not allow it.
const base::Error& ErrInvalidTransition();
// "scene-read journal closed".
const base::Error& ErrClosed();
// "scene-read journal storage unavailable": the files cannot be trusted,
// read or written.
const base::Error& ErrStorage();
// "scene-read journal already owned": another open holds the folder.
const base::Error& ErrOwned();

}  // namespace sceneread

#endif  // ZARNUD_INTERNAL_SCENEREAD_ERRORS_H_
