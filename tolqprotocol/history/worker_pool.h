// forEachConcurrently: the bounded worker pool for per-file work of a
// snapshot (hashing, observing). At most eight threads take indexes from
// one atomic counter; each index below n is handed out exactly once unless
// the context ends first. Work items should write only their own result
// slot; the caller reads the slots after the call returns. Safe to call from
// any thread.
//
//   std::vector<base::Error> errs(files.size());
//   base::Error err = tolq::forEachConcurrently(ctx, files.size(),
//                                               [&](int64_t i) { errs[i] = Hash(files[i]); });
#ifndef TOLQPROTOCOL_HISTORY_WORKER_POOL_H_
#define TOLQPROTOCOL_HISTORY_WORKER_POOL_H_

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace tolq {

// The most workers a pool starts.
inline constexpr int kMaxPoolWorkers = 8;

// Runs work(i) for every i in [0, n) on min(n, 8) workers (none when n <= 0)
// and waits for them. A worker tests the context before each item and stops
// when it has ended. Returns the context's error, or none.
base::Error forEachConcurrently(const base::Context& ctx, int64_t n, const std::function<void(int64_t)>& work);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_WORKER_POOL_H_
