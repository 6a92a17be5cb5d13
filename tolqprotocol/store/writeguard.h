// The ordinary write guard: what every Save, Create and Replace of the
// document store asks before it touches a file. It refuses the ledger and
// visual design assets outright, lets paths outside the story snapshot
// (snapshotpath.h) through without a lock, and admits a write to a snapshot
// path only on a package that has no story ledger, under the package's
// story-transaction lock held exclusively, after recovering any interrupted
// story transaction with the recovery that the story-transaction layer above
// the store installs (SetOrdinaryWriteRecovery; InitLibrary installs it).
//
// A context may carry an exclusive hold under ordinaryStoryLockKey (put there
// by the guard itself or by WithOrdinaryStoryLock); a guarded write on the
// same package made with such a context reuses that hold instead of waiting
// for a second one. Every function here is safe from several threads; an
// OrdinaryStoryWrite belongs to one caller.
//
//   base::Result<tolq::OrdinaryStoryWrite> w = tolq::beginOrdinaryStoryWrite(ctx, root, path);
//   if (!w.ok()) return w.error();
//   ... write the file ...
//   // the hold, if any, is released when w goes out of scope
#ifndef TOLQPROTOCOL_STORE_WRITEGUARD_H_
#define TOLQPROTOCOL_STORE_WRITEGUARD_H_

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace tolq {

class StoryLock;  // storylock.h

// The context key under which an ordinary write's exclusive story lock is
// carried; it has no fields.
struct OrdinaryStoryLockKey {};
inline constexpr OrdinaryStoryLockKey ordinaryStoryLockKey{};

// A context derived from ctx that carries lock (held exclusively) under
// ordinaryStoryLockKey, so that guarded writes made with it reuse the hold.
// The context keeps only a weak reference: once the lock object is gone it
// carries nothing. lock must stay held while the context is used for writes.
base::Context WithOrdinaryStoryLock(const base::Context& ctx, const std::shared_ptr<StoryLock>& lock);

// What the guard hands back for one write: the context to write with and the
// story lock held for it, if any. Releases a hold it took itself when it is
// released or destroyed; a reused hold stays with its owner. Move-only.
class OrdinaryStoryWrite {
 public:
  OrdinaryStoryWrite(base::Context ctx, std::shared_ptr<StoryLock> lock, bool owns);
  OrdinaryStoryWrite(OrdinaryStoryWrite&& other) noexcept;
  OrdinaryStoryWrite& operator=(OrdinaryStoryWrite&& other) noexcept;
  OrdinaryStoryWrite(const OrdinaryStoryWrite&) = delete;
  OrdinaryStoryWrite& operator=(const OrdinaryStoryWrite&) = delete;
  ~OrdinaryStoryWrite();

  // The incoming context, or one carrying the hold the guard took.
  const base::Context& context() const { return ctx_; }
  // The story lock held for the write, or null when none was needed.
  StoryLock* lock() const { return lock_.get(); }
  // Whether the hold belongs to an outer write (found in the context).
  bool reused() const { return lock_ != nullptr && !owns_; }
  // Releases a hold the guard took; does nothing otherwise or when repeated.
  void Release();

 private:
  base::Context ctx_;
  std::shared_ptr<StoryLock> lock_;
  bool owns_ = false;
};

// Recovers the interrupted story transactions of the package at root under
// lock, held exclusively.
using OrdinaryWriteRecovery =
    std::function<base::Error(const base::Context& ctx, const std::string& root, StoryLock& lock)>;

// Makes recovery the one the guard runs for the whole process (an empty
// function removes it). Safe from several threads.
void SetOrdinaryWriteRecovery(OrdinaryWriteRecovery recovery);

// The guard for writing the file at path (inside the package at root), in
// this order:
//   - path is made relative to root ("tolq: resolve story-data write path:
//     ..." on failure), with "\" read as "/";
//   - below "assets/visual/": "<not conform>: visual design assets require a
//     package transaction"; "story/ledger.json": "<not conform>: the ledger is
//     written only by a package transaction";
//   - outside the story snapshot: ctx unchanged, no lock, no error;
//   - else the story lock is taken exclusively (or reused from ctx; the lock's
//     error is returned unchanged), and when story transactions are pending
//     (storyroot.h) the installed recovery runs under it; then, with the
//     lock released again before the error returns: recovery's error (or,
//     with no recovery installed, an error wrapping tolq::ErrChanged() that
//     says the package holds an interrupted story transaction), a ledger that
//     loads gives "<not conform>: v3 story data requires a package
//     transaction", a ledger that fails to load for a reason other than
//     absence gives "tolq: inspect story ledger before write: ...";
//   - else a context carrying the hold, and the hold.
base::Result<OrdinaryStoryWrite> beginOrdinaryStoryWrite(const base::Context& ctx, const std::string& root,
                                                         const std::string& path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_WRITEGUARD_H_
