/*
 * Builds the two stop errors around a Limit payload, so AsLimit can recover the bound and the kind
 * of stop from a wrapped error without reading its text.
 */
#include "zarnud/internal/bound/bound.h"

#include "base/context.h"
#include "base/format.h"

namespace zarnud::bound {

base::Error NoProgress(std::chrono::nanoseconds limit) {
  return base::Error::WithPayload(base::Sprintf("no progress for %s", base::FormatDuration(limit)), Limit{limit, true});
}

base::Error Total(std::chrono::nanoseconds limit) {
  return base::Error::WithPayload(base::Sprintf("exceeded its %s time limit", base::FormatDuration(limit)),
                                  Limit{limit, false}, {base::ErrDeadlineExceeded()});
}

const Limit* AsLimit(const base::Error& err) { return base::As<Limit>(err); }

}  // namespace zarnud::bound
