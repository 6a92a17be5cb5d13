// A give-up for a write that must run whole once it has begun changing a
// story package or its repository (a checkpoint, a history's init, a
// restore). Such a write runs under a context that its client's going away
// does not end; WithWriteGivenUpBy marks that context with the client's.
// The give-up counts until the write begins its first change, which the
// write announces with BeginFirstChange just before making it: until then
// the end of the client's context ends the write's waits for the story lock
// and makes BeginFirstChange fail, so a write given up then has changed
// nothing. From its first change on, the give-up no longer counts and the
// write runs to its end. An exclusive story lock is taken only to change the
// package, so AcquireStoryLock begins the first change once it holds one;
// a write that changes anything before (or without) that lock calls
// BeginFirstChange itself. Safe from several threads.
//
//   base::Context use = tolq::WithWriteGivenUpBy(base::WithoutCancel(request), request);
//   ... read what the write needs: the request's end does not stop it ...
//   if (base::Error err = tolq::BeginFirstChange(use)) return err;  // the request ended: nothing changed
//   ... change the package: the request's end no longer counts ...
#ifndef TOLQPROTOCOL_LOCK_WRITE_GIVE_UP_H_
#define TOLQPROTOCOL_LOCK_WRITE_GIVE_UP_H_

#include <optional>

#include "base/context.h"

namespace tolq {

// ctx, carrying give_up as the give-up of the write that runs under the
// returned context (and the contexts made from it).
base::Context WithWriteGivenUpBy(const base::Context& ctx, const base::Context& give_up);

// The give-up that still counts under ctx: the context given to
// WithWriteGivenUpBy while the write has not begun its first change; none
// once it has, or when ctx carries no give-up.
std::optional<base::Context> WriteGiveUp(const base::Context& ctx);

// To be called by a write just before each change that may be its first:
// fails with the give-up's error when a give-up that still counts has
// ended (the write must then change nothing); otherwise the write has
// begun, the give-up no longer counts and later calls succeed. Succeeds at
// once when ctx carries no give-up.
base::Error BeginFirstChange(const base::Context& ctx);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_WRITE_GIVE_UP_H_
