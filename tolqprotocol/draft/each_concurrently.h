// eachConcurrently runs independent per-item work (of a draft operation or
// an import) on the bounded worker pool (forEachConcurrently) and keeps what
// running it in a loop would have shown the caller: an exception an item
// throws (an allocation failure, say) is not lost on a worker thread but
// thrown again on the calling thread once every worker has stopped.
//
//   std::vector<Bytes> out(docs.size());
//   tolq::eachConcurrently(ctx, docs.size(), [&](int64_t i) { out[i] = Encode(docs[i]); });
#ifndef TOLQPROTOCOL_DRAFT_EACH_CONCURRENTLY_H_
#define TOLQPROTOCOL_DRAFT_EACH_CONCURRENTLY_H_

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace tolq {

// forEachConcurrently(ctx, n, work); the first exception caught from an
// item is thrown again here after the workers have joined (the items still
// handed out run meanwhile). Returns the context's error, or none.
base::Error eachConcurrently(const base::Context& ctx, int64_t n, const std::function<void(int64_t)>& work);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_EACH_CONCURRENTLY_H_
