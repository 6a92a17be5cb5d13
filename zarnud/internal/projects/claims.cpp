/*
 * Tracks package paths in two collections under one mutex: held claims, which Heartbeat renews,
 * and lost ones, each kept with the error that Writable returns. A path moves from held to lost
 * when a renewal meets another machine's claim. It leaves the lost ones only through a successful
 * Claim or a Release.
 */
#include "zarnud/internal/projects/claims.h"

#include "base/format.h"
#include "tolqprotocol/history/editing_claim.h"
#include "zarnud/internal/logging/daemon_log.h"
#include "zarnud/internal/projects/path.h"

namespace zarnud::projects {

base::Error Claims::Claim(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (base::Error err = tolq::ClaimPackageEditing(path, editor_.ID, editor_.Name, base::Now(clock_))) return err;
  held_.insert(path);
  // Claiming a lost package successfully ends the loss, so Writable accepts it again.
  lost_.erase(path);
  return {};
}

base::Error Claims::Release(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Forgotten before the library is asked, so a failed release does not leave the path to be
  // renewed by the next heartbeat.
  held_.erase(path);
  lost_.erase(path);
  return tolq::ReleasePackageEditing(path, editor_.ID, editor_.Name);
}

void Claims::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& path : held_) {
    if (base::Error err = tolq::ReleasePackageEditing(path, editor_.ID, editor_.Name)) {
      logging::DaemonLogLine(base::Sprintf("claims: release %s: %v", path, err));
    }
  }
  held_.clear();
}

void Claims::Heartbeat() {
  std::lock_guard<std::mutex> lock(mu_);
  base::Time now = base::Now(clock_);
  for (auto it = held_.begin(); it != held_.end();) {
    base::Error err = tolq::ClaimPackageEditing(*it, editor_.ID, editor_.Name, now);
    if (err && base::As<tolq::PackageEditedElsewhere>(err) != nullptr) {
      lost_[*it] = err;
      // erase gives the iterator after the removed one; also running ++it would skip a path.
      it = held_.erase(it);
      continue;
    }
    if (err) logging::DaemonLogLine(base::Sprintf("claims: refresh %s: %v", *it, err));
    ++it;
  }
}

void Claims::Run(const base::Context& ctx, std::chrono::nanoseconds interval) {
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    if (ctx.WaitFor(next - std::chrono::steady_clock::now())) return;
    Heartbeat();
    // Counting from the start with a 300 s interval, a heartbeat due at 300 that ends at 950 moves
    // next to 600, then 900, then 1200, so ticks stay on multiples of the interval.
    next += interval;
    // A heartbeat that overran its period skips the ticks it missed.
    auto now = std::chrono::steady_clock::now();
    while (next <= now) next += interval;
  }
}

base::Error Claims::Writable(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [lost, err] : lost_) {
    // Equal text matches without a disk read, even if the folder is gone; sameFile catches links
    // and other spellings.
    if (lost == path || sameFile(lost, path)) return err;
  }
  return {};
}

bool Claims::AnyLost() {
  std::lock_guard<std::mutex> lock(mu_);
  return !lost_.empty();
}

}  // namespace zarnud::projects
