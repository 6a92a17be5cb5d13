// The steps the registry's operations are made of, for callers that change
// the registry in a way of their own (the voice command group's bulk merge):
// the lock, the validated write for a holder of the lock, and the rules a
// bulk write must keep. Every write cycle is lockProfiles, LoadProfiles,
// check and change, saveProfiles, then the lock's release.
//
// The lock is an exclusive flock(2) on "<dir>/.profiles.lock" that every
// taker opens itself: the lock belongs to the open file, so two threads of
// one process exclude each other as two processes do. It waits as long as
// it takes and is not re-entrant: while holding it, call only LoadProfiles,
// GetProfile and the steps here, never an operation that takes it again
// (that would wait for ever). Safe from several threads.
//
//   base::Result<voice::ProfilesLock> lock = voice::lockProfiles(dir);
//   if (!lock.ok()) return lock.error();
//   base::Result<std::vector<voice::Profile>> stored = voice::LoadProfiles(dir);
//   ...
//   return voice::saveProfiles(dir, changed);   // the lock is released on return
#ifndef VOICE_REGISTRY_STEPS_H_
#define VOICE_REGISTRY_STEPS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fsys.h"
#include "base/result.h"
#include "voice/profile.h"

namespace voice {

// A held registry lock. Releases it (unlock, then close) once: on Release or
// when destroyed. Movable, not copyable.
class ProfilesLock {
 public:
  explicit ProfilesLock(base::File file) : file_(std::move(file)) {}
  ProfilesLock(ProfilesLock&& other) noexcept;
  ProfilesLock& operator=(ProfilesLock&& other) noexcept;
  ProfilesLock(const ProfilesLock&) = delete;
  ProfilesLock& operator=(const ProfilesLock&) = delete;
  ~ProfilesLock();

  // Releases the lock now; later calls do nothing.
  void Release();

 private:
  base::File file_;
};

// Creates dir (0755, parents), opens "<dir>/.profiles.lock" (created 0600,
// never removed) and waits for its exclusive lock. Failure: "lock voice
// registry: %w".
base::Result<ProfilesLock> lockProfiles(const std::string& dir);

// A change of one profile in place; true asks for the write.
using ProfileChange = std::function<base::Result<bool>(Profile& profile)>;

// One write cycle on the profile with that id: lock, load, change, the
// validated write when the change asks for it, release. An unknown id gives
// not_found; the lock's, the load's, the change's and the write's errors are
// returned unchanged, and nothing is written after a failure.
base::Result<Profile> changeProfile(const std::string& dir, const std::string& id, const base::Error& not_found,
                                    const ProfileChange& change);

// The validated write of the whole list, for a holder of the lock: the
// registry invariants (their error unchanged), the folder ("create voices
// dir: %w"), the encoding ("marshal voice profiles: %w"), the publish.
base::Error saveProfiles(const std::string& dir, const std::vector<Profile>& profiles);

// The conflict error when newer does not keep every protected profile of
// stored with its binding, admission, stock selection, audition proof,
// provider, provider voice id, reference recording and name (a name may
// change, never to or from a blank one, while an active accepted binding is
// held); plain profiles may come, go and change.
base::Error validateBulkBindings(const std::vector<Profile>& stored, const std::vector<Profile>& newer);

// The registry invariants, profile by profile: a non-blank id not seen
// before ("voice registry has missing or duplicate profile identity"), then a
// valid pending stock selection of the profile's provider without an
// admission, an audition proof beside an identical selection and a binding,
// and a valid admission (the conflict error otherwise).
base::Error validateProfileIDs(const std::vector<Profile>& profiles);

// Whether the profile may take new_name: an active binding accepted at a set
// time, and a name that is not blank.
bool canRenameProfile(const Profile& profile, std::string_view new_name);

// The list as the file holds it: two-space indentation, no final newline,
// "[]" for none.
base::Result<std::string> encodeProfiles(const std::vector<Profile>& profiles);

// Replaces path with bytes: a ".profiles-<digits>" temporary beside it
// (0644, written, synced, closed), renamed over path, the folder synced; the
// temporary is removed on every way out. Failures before the rename and of
// the folder sync: "write voice registry: %w"; the rename's is unchanged.
base::Error publishProfiles(const std::string& path, std::string_view bytes);

// The current time, RFC 3339 to the second with the local offset: the form
// of "createdAt" and "updatedAt".
std::string profileTimeNow();

}  // namespace voice

#endif  // VOICE_REGISTRY_STEPS_H_
