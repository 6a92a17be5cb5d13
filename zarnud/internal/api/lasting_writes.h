// LastingWrites runs the writes that must reach their end once begun (the
// history writes on this machine: a Git index lock or a story change left
// half-made would refuse every later call until a person mends it) under a
// context that carries the request's values but is not cancelled with it,
// so that a client that goes away no longer stops them, and lets the
// daemon's shutdown wait for those still under way. Once closed, a write
// runs under its request's own context, which the shutdown ends as it ends
// any other request's. Safe from several threads.
//
//   base::Result<tolq::CheckpointResult> made =
//       writes->Run(r.ctx, [&](const base::Context& ctx) { return tolq::CheckpointPackage(ctx, ...); });
//   ...
//   writes->Close();  // at shutdown: waits for the writes under way
#ifndef ZARNUD_INTERNAL_API_LASTING_WRITES_H_
#define ZARNUD_INTERNAL_API_LASTING_WRITES_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace zarnud::api {

class LastingWrites {
 public:
  LastingWrites() = default;
  LastingWrites(const LastingWrites&) = delete;
  LastingWrites& operator=(const LastingWrites&) = delete;

  // Runs write with the context it is to use, one with ctx's values that
  // ctx's end does not reach (or, once Close has begun, ctx itself), and
  // answers what write answers.
  template <class Write>
  auto Run(const base::Context& ctx, Write write) {
    std::optional<decltype(write(ctx))> out;
    run(ctx, [&](const base::Context& use) { out.emplace(write(use)); });
    return std::move(*out);
  }

  // From now on a write gets its request's own context; waits until every
  // write begun before has ended.
  void Close();

  // The writes under way.
  int Running() const;

 private:
  void run(const base::Context& ctx, const std::function<void(const base::Context&)>& write);

  mutable std::mutex mu_;
  std::condition_variable ended_;
  int running_ = 0;      // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_LASTING_WRITES_H_
