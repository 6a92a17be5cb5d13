// The one wait for a flock on a story package's lock file: a try without
// blocking, then tries after pauses growing from 1 ms to 25 ms through
// base::PauseOrWaitEnd, so that the wait ends with its context and with the
// one its waits end with (base::WithoutCancelButWaits); it never blocks in
// flock. Both the acquisition of a hold (storylock.h) and the wait that only
// passes the lock (writer_wait.h) wait through it. Stateless and safe from
// any thread.
#ifndef TOLQPROTOCOL_LOCK_FLOCK_WAIT_H_
#define TOLQPROTOCOL_LOCK_FLOCK_WAIT_H_

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace tolq {

// Calls try_once until it gives true (had: no error) or an error (that
// error), pausing between tries. After each pause, once ctx's waits have
// ended, the wait ends with base::WaitErr(ctx); after_pause, when given,
// may end it with an error of its own (a write's give-up). The first try
// does not look at the waits' end, so a free lock is had even then.
base::Error WaitForFlock(const base::Context& ctx, const std::function<base::Result<bool>()>& try_once,
                         const std::function<base::Error()>& after_pause = nullptr);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_FLOCK_WAIT_H_
