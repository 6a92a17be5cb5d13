/*
 * Runs the registry's write cycle: take the folder's file lock, load, change, validate, encode and
 * swap the result into profiles.json. changeProfile goes through the whole cycle for one profile,
 * while saveProfiles and publishProfiles take no lock themselves and rely on the caller holding
 * it. The new list reaches its final name only by a rename, so a reader without the lock gets the
 * old file or the new one. The bulk check works on two lists in memory and runs each retention
 * rule in both directions.
 */
#include "voice/registry_steps.h"

#include <fcntl.h>
#include <sys/file.h>

#include <ctime>
#include <set>
#include <utility>

#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/registry.h"

namespace voice {

// The source is left with a default File, so its destructor does not unlock or close the
// descriptor that now belongs here.
ProfilesLock::ProfilesLock(ProfilesLock&& other) noexcept : file_(std::exchange(other.file_, base::File{})) {}

// The lock held so far is released before the other is taken over, or its descriptor would leak.
// The self check keeps a self-move from dropping the lock.
ProfilesLock& ProfilesLock::operator=(ProfilesLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::exchange(other.file_, base::File{});
  }
  return *this;
}

ProfilesLock::~ProfilesLock() { Release(); }

void ProfilesLock::Release() {
  if (!file_.is_open()) return;
  // Closing the last descriptor of the open file drops the lock even when
  // the unlock itself failed.
  (void)base::Fs().Flock(file_, LOCK_UN);
  (void)base::Fs().Close(file_);
}

base::Result<ProfilesLock> lockProfiles(const std::string& dir) {
  // The folder comes first because the lock file lives in it, and the first create may run before
  // the folder exists.
  if (base::Error err = base::MkdirAll(dir, 0755)) return base::Errorf("lock voice registry: %w", err);
  base::Result<base::File> file =
      base::Fs().Open(base::filepath::Join({dir, ".profiles.lock"}), O_RDWR | O_CREAT, 0600);
  if (!file.ok()) return base::Errorf("lock voice registry: %w", file.error());
  base::File lock_file = *file;
  // This blocks until the lock is free. On failure the descriptor is closed here, since no
  // ProfilesLock owns it yet.
  if (base::Error err = base::Fs().Flock(lock_file, LOCK_EX)) {
    (void)base::Fs().Close(lock_file);
    return base::Errorf("lock voice registry: %w", err);
  }
  return ProfilesLock(lock_file);
}

base::Result<std::string> encodeProfiles(const std::vector<Profile>& profiles) {
  return jsonx::MarshalIndent(profiles, "  ");
}

base::Error publishProfiles(const std::string& path, std::string_view bytes) {
  const std::string dir = base::filepath::Dir(path);
  // The temporary is made in the target's own folder because a rename replaces a file atomically
  // only within one file system.
  base::Result<base::File> created = base::Fs().CreateTemp(dir, ".profiles-");
  if (!created.ok()) return base::Errorf("write voice registry: %w", created.error());
  base::File tmp = *created;
  const std::string tmp_path = tmp.path;
  // The mode is set before the rename, so the published name never shows a file with another mode.
  base::Error err = base::Fs().Chmod(tmp, 0644);
  if (!err) err = base::Fs().WriteAll(tmp, bytes);
  // The data is synced before the rename. Otherwise a power loss could leave the final name
  // pointing at content that never reached the disk.
  if (!err) err = base::Fs().Sync(tmp);
  // The close runs even after a failed step, so the descriptor does not leak. Its own error counts
  // only when nothing failed earlier.
  base::Error close_err = base::Fs().Close(tmp);
  if (!err) err = close_err;
  if (err) {
    (void)base::Fs().Remove(tmp_path);
    return base::Errorf("write voice registry: %w", err);
  }
  // A named point where a test file system can stop the process: the temporary is complete and
  // path still has its old content.
  base::Fs().Step("publishProfiles.beforeRename");
  if (base::Error rename_err = base::Fs().Rename(tmp_path, path)) {
    (void)base::Fs().Remove(tmp_path);
    return rename_err;
  }
  // After the rename the temporary's name is gone. The folder is synced so
  // that a power loss cannot undo the rename: a binding or claim the daemon
  // has acted on must not vanish.
  base::Result<base::File> folder = base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0);
  // From here on an error no longer means that nothing changed: the rename is done and readers
  // already see the new list.
  if (!folder.ok()) return base::Errorf("write voice registry: %w", folder.error());
  base::Error sync_err = base::Fs().Sync(*folder);
  base::Error folder_close = base::Fs().Close(*folder);
  if (!sync_err) sync_err = folder_close;
  if (sync_err) return base::Errorf("write voice registry: %w", sync_err);
  return base::Error();
}

base::Error saveProfiles(const std::string& dir, const std::vector<Profile>& profiles) {
  // Validation runs before the folder or a file is touched, so a list that breaks a rule leaves
  // the stored one as it was.
  if (base::Error err = validateProfileIDs(profiles)) return err;
  if (base::Error err = base::MkdirAll(dir, 0755)) return base::Errorf("create voices dir: %w", err);
  base::Result<std::string> bytes = encodeProfiles(profiles);
  if (!bytes.ok()) return base::Errorf("marshal voice profiles: %w", bytes.error());
  return publishProfiles(base::filepath::Join({dir, "profiles.json"}), *bytes);
}

base::Result<Profile> changeProfile(const std::string& dir, const std::string& id, const base::Error& not_found,
                                    const ProfileChange& change) {
  // The lock lives until the function returns, so load, change and save form one unit. If it were
  // released after the load, another writer's update could be overwritten.
  base::Result<ProfilesLock> lock = lockProfiles(dir);
  if (!lock.ok()) return lock.error();
  base::Result<std::vector<Profile>> profiles = LoadProfiles(dir);
  if (!profiles.ok()) return profiles.error();
  for (Profile& p : *profiles) {
    if (p.id != id) continue;
    // The change works on the loaded copy. When it returns false, the profile is returned as the
    // change left it, but nothing is written.
    base::Result<bool> write = change(p);
    if (!write.ok()) return write.error();
    if (*write) {
      if (base::Error err = saveProfiles(dir, *profiles)) return err;
    }
    return p;
  }
  return not_found;
}

base::Error validateProfileIDs(const std::vector<Profile>& profiles) {
  // The set holds views into the ids of profiles, which outlives it. For the ids "a", "b", "a" the
  // third insert reports a duplicate and the whole list is refused.
  std::set<std::string_view> seen;
  for (const Profile& p : profiles) {
    if (base::TrimWhiteSpace(p.id).empty() || !seen.insert(p.id).second) {
      return base::Error::New("voice registry has missing or duplicate profile identity");
    }
    if (p.pending_stock_selection) {
      const PendingStockSelection& s = *p.pending_stock_selection;
      if (!ValidSelection(s) || p.candidate_admission || p.provider != s.intent.voice.provider) {
        return ErrProviderBindingConflict();
      }
    }
    if (p.stock_audition_proof) {
      if (!p.pending_stock_selection || !(*p.pending_stock_selection == p.stock_audition_proof->selection) ||
          !p.provider_binding) {
        return ErrProviderBindingConflict();
      }
    }
    if (p.candidate_admission && !ValidAdmission(*p.candidate_admission)) return ErrProviderBindingConflict();
  }
  return base::Error();
}

bool canRenameProfile(const Profile& profile, std::string_view new_name) {
  const std::optional<ProviderBinding>& b = profile.provider_binding;
  return b && b->state == kStateActive && !b->accepted_at.IsZero() && !base::TrimWhiteSpace(new_name).empty();
}

namespace {

// The profile of list with that id, or null.
const Profile* counterpart(const std::vector<Profile>& list, const std::string& id) {
  for (const Profile& p : list) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// The name of other counts as p's: equal, or a rename p's binding allows.
bool sameName(const Profile& p, const Profile& other) {
  // Only p's binding is asked, and only other's name is tested for blank. As the bulk check also
  // runs with the lists swapped, a rename must pass from both sides: "Alto" to "Bass" can pass,
  // "Alto" to "" cannot.
  return p.name == other.name || canRenameProfile(p, other.name);
}

bool noReference(const Profile& p) { return p.reference_audio_b64.empty() && p.reference_text.empty(); }

// Every profile of from with a stock selection or audition proof keeps them
// in to.
bool stockRetained(const std::vector<Profile>& from, const std::vector<Profile>& to) {
  for (const Profile& p : from) {
    if (!p.pending_stock_selection && !p.stock_audition_proof) continue;
    const Profile* q = counterpart(to, p.id);
    // A proof without a selection fails here even when both lists are equal.
    if (q == nullptr || !p.pending_stock_selection || !q->pending_stock_selection ||
        !(*p.pending_stock_selection == *q->pending_stock_selection) || p.provider != q->provider ||
        p.provider_voice_id != q->provider_voice_id || !noReference(*q) || !sameName(p, *q) ||
        p.stock_audition_proof != q->stock_audition_proof) {
      return false;
    }
  }
  return true;
}

// Every profile of from with an admission keeps it in to.
bool admittedRetained(const std::vector<Profile>& from, const std::vector<Profile>& to) {
  for (const Profile& p : from) {
    if (!p.candidate_admission) continue;
    const Profile* q = counterpart(to, p.id);
    // Reference audio and text have to be equal here, while the other two rules demand that the
    // counterpart has none.
    if (q == nullptr || p.candidate_admission != q->candidate_admission || p.provider != q->provider ||
        !sameName(p, *q) || p.provider_voice_id != q->provider_voice_id ||
        p.reference_audio_b64 != q->reference_audio_b64 || p.reference_text != q->reference_text) {
      return false;
    }
  }
  return true;
}

// Every profile of from with a binding keeps it in to.
bool boundRetained(const std::vector<Profile>& from, const std::vector<Profile>& to) {
  for (const Profile& p : from) {
    if (!p.provider_binding) continue;
    const Profile* q = counterpart(to, p.id);
    if (q == nullptr || p.provider_binding != q->provider_binding || p.provider != q->provider ||
        p.provider_voice_id != q->provider_voice_id || !noReference(*q) || !sameName(p, *q)) {
      return false;
    }
  }
  return true;
}

}  // namespace

base::Error validateBulkBindings(const std::vector<Profile>& stored, const std::vector<Profile>& newer) {
  // The pass from stored to newer catches protected state that was dropped or altered, and the
  // reverse pass catches state that was added. A new profile that arrives with a binding has no
  // counterpart in stored, so boundRetained(newer, stored) gives the conflict.
  bool kept = stockRetained(stored, newer) && stockRetained(newer, stored) && admittedRetained(stored, newer) &&
              admittedRetained(newer, stored) && boundRetained(newer, stored) && boundRetained(stored, newer);
  return kept ? base::Error() : ErrProviderBindingConflict();
}

std::string profileTimeNow() {
  base::Time now = base::Now();
  time_t seconds = static_cast<time_t>(now.unix_seconds);
  struct tm local {};
  int32_t offset = 0;
  // tm_gmtoff counts seconds east of UTC, for example 7200 for +02:00. If the conversion fails the
  // offset stays 0 and the time is written as UTC.
  if (localtime_r(&seconds, &local) != nullptr) offset = static_cast<int32_t>(local.tm_gmtoff);
  return base::FormatRFC3339(base::WithOffset(now, offset));
}

}  // namespace voice
