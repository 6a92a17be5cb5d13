// LastingWrites runs the writes that must reach their end once begun (the
// history writes on this machine: a Git index lock or a story change left
// half-made would refuse every later call until a person mends it). A write
// begins for real with its first change to the package or its repository
// (tolq::BeginFirstChange, which an exclusive story lock calls): until then
// the end of its request ends its waits for that lock and refuses that
// change, so a write whose client has gone before, even before the write
// was handed here, changes nothing; from then on the client's going away
// no longer stops it. (A write's reads before its first change run on after
// its request has ended.) A task that outlives its request (Start) is
// counted the same way. The daemon's shutdown waits for the writes under
// way for a bound, then cancels those still running (their children are
// stopped) and waits for them to end. Once closed, a write runs under its
// request's own context, which the shutdown ends as it ends any other
// request's, and a task no longer begins. Safe from several threads.
//
//   base::Result<tolq::CheckpointResult> made =
//       writes->Run(r.ctx, [&](const base::Context& ctx) { return tolq::CheckpointPackage(ctx, ...); });
//   writes->Start([path](const base::Context& ctx) { (void)tolq::InitPackageHistory(ctx, path, "zarnud"); });
//   ...
//   writes->Close(std::chrono::seconds(30));  // at shutdown
#ifndef ZARNUD_INTERNAL_API_LASTING_WRITES_H_
#define ZARNUD_INTERNAL_API_LASTING_WRITES_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace zarnud::api {

// What the shutdown's wait for the writes found.
struct ClosedWrites {
  int cancelled = 0;  // still running at the bound, and so cancelled
  int left = 0;       // still running once the cancelled ones had the bound again
};

class LastingWrites {
 public:
  LastingWrites() = default;
  LastingWrites(const LastingWrites&) = delete;
  LastingWrites& operator=(const LastingWrites&) = delete;

  // Runs write with the context it is to use and answers what write
  // answers. That context carries ctx's values, and so its waits end with
  // what ctx's waits end with (a request's at the server's shutdown:
  // server/http.h); ctx's end reaches it only as the give-up of its story
  // lock waits and its first change, until that change has begun
  // (tolq::WithWriteGivenUpBy), also when ctx has ended already; Close
  // ends it at its bound. Once Close has begun it is ctx itself, with the
  // same give-up.
  template <class Write>
  auto Run(const base::Context& ctx, Write write) {
    std::optional<decltype(write(ctx))> out;
    run(ctx, [&](const base::Context& use) { out.emplace(write(use)); });
    return std::move(*out);
  }

  // Runs task on a thread of its own, beside the request that starts it
  // (which does not wait for it), under a context that no request ends and
  // Close ends at its bound; Close's wait counts it from this call on.
  // Without a thread to be had, task runs here, counted the same. Once
  // Close has begun, task runs here under a context that has ended, whose
  // waits and turns are refused at once. The object must outlive its tasks
  // (Close waits for them).
  void Start(std::function<void(const base::Context&)> task);

  // From now on a write gets its request's own context. Waits up to bound
  // for every write begun before to end; cancels those still running and
  // waits up to bound again for them.
  ClosedWrites Close(std::chrono::nanoseconds bound);

  // The writes and tasks under way.
  int Running() const;

 private:
  void run(const base::Context& ctx, const std::function<void(const base::Context&)>& write);
  // Counts a write with its cancel; false once closed.
  bool begin(const base::CancelFunc& cancel, int* id);

  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::map<int, base::CancelFunc> running_;  // guarded by mu_: each write's cancel, by a number of its own
  int next_ = 0;                             // guarded by mu_
  bool closed_ = false;                      // guarded by mu_
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_LASTING_WRITES_H_
