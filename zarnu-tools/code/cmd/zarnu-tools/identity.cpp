/*
 * Keeps one process-wide BuildIdentity behind a mutex: setting replaces it whole and reading
 * returns a copy, so a reader can't see half an update. VersionText works only on its argument and
 * takes no lock.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/identity.h"

#include <mutex>

namespace tools::cmd {

namespace {

std::mutex& identityMutex() {
  // Allocated on first use and never freed, so it outlives static destructors that may still ask
  // for the identity.
  static std::mutex* mu = new std::mutex;
  return *mu;
}

BuildIdentity& identitySlot() {
  static BuildIdentity* identity = new BuildIdentity;
  return *identity;
}

}  // namespace

std::string VersionText(const BuildIdentity& identity) {
  std::string text(kToolVersion);
  const bool has_revision = !identity.revision.empty();
  const bool has_time = !identity.build_time.empty();
  if (has_revision && has_time) {
    text += " (commit: " + identity.revision + ", built: " + identity.build_time + ")";
  } else if (has_revision) {
    text += " (commit: " + identity.revision + ")";
  } else if (has_time) {
    text += " (built: " + identity.build_time + ")";
  }
  return text;
}

void SetBuildIdentity(BuildIdentity identity) {
  std::lock_guard<std::mutex> lock(identityMutex());
  identitySlot() = std::move(identity);
}

BuildIdentity CurrentBuildIdentity() {
  std::lock_guard<std::mutex> lock(identityMutex());
  return identitySlot();
}

}  // namespace tools::cmd
