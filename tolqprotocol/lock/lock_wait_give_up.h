// A give-up for a write's waits for the story-transaction lock. A write that
// must reach its end once it has begun (a checkpoint, a restore) runs under a
// context that its client's going away does not end; WithLockWaitGivenUpBy
// marks such a context so that, until the write has held the lock
// exclusively, the end of another context (the client's) also ends every
// wait for the lock under it. A write given up that way fails before it
// holds the lock, so it has changed nothing that the lock guards; once it
// has held the lock, it runs on. Safe from several threads.
//
//   base::Context use = tolq::WithLockWaitGivenUpBy(base::WithoutCancel(request), request);
//   auto lock = tolq::AcquireStoryLock(use, root, tolq::StoryLockMode::kExclusive);
//   // the request ended first: request.Err(); else held, and the request's end no longer counts
#ifndef TOLQPROTOCOL_LOCK_LOCK_WAIT_GIVE_UP_H_
#define TOLQPROTOCOL_LOCK_LOCK_WAIT_GIVE_UP_H_

#include <optional>

#include "base/context.h"

namespace tolq {

// ctx, carrying a give-up: until an exclusive story lock has been held under
// the returned context (or a context made from it), a lock wait under it
// ends with give_up's error once give_up ends, and a wait begun after that
// fails at once.
base::Context WithLockWaitGivenUpBy(const base::Context& ctx, const base::Context& give_up);

// The give-up that still counts under ctx: the context given to
// WithLockWaitGivenUpBy while no exclusive hold has been taken under it;
// none once one has, or when ctx carries no give-up.
std::optional<base::Context> LockWaitGiveUp(const base::Context& ctx);

// Records that an exclusive hold has been taken under ctx: the give-up no
// longer counts. AcquireStoryLock calls it; does nothing when ctx carries no
// give-up.
void NoteExclusiveLockHeld(const base::Context& ctx);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_LOCK_WAIT_GIVE_UP_H_
