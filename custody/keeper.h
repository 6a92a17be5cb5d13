// Keepers hold the custody store somewhere. FileKeeper keeps it in one file:
// Load reads it without a lock (saves replace it atomically), Save writes a
// temporary ".custody-*.tmp" file of mode 0600 beside it, syncs it, renames
// it over the store and syncs the directory, and Lock takes the exclusive
// advisory lock on "<path>.lock" that serialises writers in every process.
// Every failure is an UnavailableError (errors.h) or the context's own error.
// A FileKeeper holds no state between calls and is safe from several threads.
//
//   custody::FileKeeper keeper("/home/me/.zarnu/custody.json");
//   auto unlock = keeper.Lock(ctx);
//   if (!unlock.ok()) return unlock.error();
//   ...
//   (*unlock)();
#ifndef CUSTODY_KEEPER_H_
#define CUSTODY_KEEPER_H_

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "custody/store.h"

namespace custody {

// Releases a lock; safe to call once.
using Unlock = std::function<void()>;

class Keeper {
 public:
  virtual ~Keeper();
  // Where the store lives ("file:" and the path for a FileKeeper).
  virtual std::string Describe() const = 0;
  // The store; an absent store is an empty one.
  virtual base::Result<Store> Load(const base::Context& ctx) = 0;
  // Persists the whole store.
  virtual base::Error Save(const base::Context& ctx, const Store& store) = 0;
  // Whether Lock serialises writers; false for keepers without a lock.
  virtual bool CanLock() const { return false; }
  // Takes the exclusive writer lock.
  virtual base::Result<Unlock> Lock(const base::Context& ctx);
  // Takes the lock that serialises token refreshes across processes; it may
  // be held across a network call, so it waits as long as ctx allows. A
  // keeper without one gives a lock that excludes nothing.
  virtual base::Result<Unlock> LockRefresh(const base::Context& ctx);
};

class FileKeeper final : public Keeper {
 public:
  // A keeper of the file at path. own_directory says that the store's
  // directory belongs to the store (the default ~/.zarnu folder), so Save
  // sets it to 0700; any other existing directory keeps its mode and is
  // refused when group or others can write to it.
  explicit FileKeeper(std::string path, bool own_directory = false);

  const std::string& Path() const { return path_; }
  std::string Describe() const override { return "file:" + path_; }
  base::Result<Store> Load(const base::Context& ctx) override;
  base::Error Save(const base::Context& ctx, const Store& store) override;
  bool CanLock() const override { return true; }
  base::Result<Unlock> Lock(const base::Context& ctx) override;
  base::Result<Unlock> LockRefresh(const base::Context& ctx) override;

  // How long Lock waits for another writer (2 s when zero).
  void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ = wait; }
  // Runs after every lock attempt that finds the lock held.
  void set_on_contended(std::function<void()> f) { on_contended_ = std::move(f); }

 private:
  std::string path_;
  bool own_directory_;
  std::chrono::milliseconds lock_wait_{0};
  std::function<void()> on_contended_;
};

}  // namespace custody

#endif  // CUSTODY_KEEPER_H_
