// Error of bound: the cause of a stop for lack of progress ("no progress for
// 2m0s") or at a total time limit ("exceeded its 5m0s time limit"). Only a
// total-limit error counts as a deadline: it wraps the context package's
// deadline error, so base::Is(err, base::ErrDeadlineExceeded()) holds for it
// and not for a no-progress stop. Plain values; safe to share.
#ifndef ZARNUD_INTERNAL_BOUND_BOUND_H_
#define ZARNUD_INTERNAL_BOUND_BOUND_H_

#include <chrono>

#include "base/error.h"

namespace zarnud::bound {

// The payload that As<Limit> finds in either error.
struct Limit {
  std::chrono::nanoseconds limit{0};
  bool no_progress = false;
};

// "no progress for %s".
base::Error NoProgress(std::chrono::nanoseconds limit);
// "exceeded its %s time limit", a deadline.
base::Error Total(std::chrono::nanoseconds limit);
// The Limit in err's tree, or null.
const Limit* AsLimit(const base::Error& err);

}  // namespace zarnud::bound

#endif  // ZARNUD_INTERNAL_BOUND_BOUND_H_
