// Waits of work that runs on past its requester. Work begun for a request
// (a read that others share, an outcome to record) often runs on a context
// without the request's end (base::WithoutCancel), so that it is done
// whole; its waits for what others hold (a lock, another reader's work)
// should still end with the request, or a client that went leaves a thread
// waiting for good. WithoutCancelButWaits makes such a context; a wait that
// polls pauses with PauseOrWaitEnd and asks WaitErr why it stopped. A
// server whose requests' waits must also end when it begins to stop, while
// the work they have begun runs on to the end of its bound, gives each
// request a context made with WithWaitsAlsoEndingWith.
//
//   const base::Context work = base::WithoutCancelButWaits(request);
//   while (!TryTake()) {
//     if (base::PauseOrWaitEnd(work, 5ms)) return base::WaitErr(work);
//   }
#ifndef BASE_WAITS_H_
#define BASE_WAITS_H_

#include <chrono>

#include "base/context.h"
#include "base/error.h"

namespace base {

// As WithoutCancel for the work done on it, which runs whole whatever
// becomes of parent, while its waits still end with parent: WaitErr and
// PauseOrWaitEnd see parent's end, and that of whatever parent's own waits
// end with.
Context WithoutCancelButWaits(const Context& parent);

// parent itself (its ends and values) whose waits also end once also ends,
// and with whatever also's waits end with, beside what parent's waits end
// with already. The work done on it ends only as parent does.
Context WithWaitsAlsoEndingWith(const Context& parent, const Context& also);

// Why a wait on ctx stops: ctx's own error, else that of a context whose
// end ends its waits (WithoutCancelButWaits, WithWaitsAlsoEndingWith);
// none while all of them live.
Error WaitErr(const Context& ctx);

// Pauses up to d; true, early, once WaitErr(ctx) is set.
bool PauseOrWaitEnd(const Context& ctx, std::chrono::nanoseconds d);

}  // namespace base

#endif  // BASE_WAITS_H_
