/*
 * Keeps the voice profiles as one JSON list that is loaded and saved whole. A change takes the
 * lock, loads the list, edits it in memory and hands it to saveProfiles, with the lock object in
 * scope until the function returns. Loading before locking would let two writers start from the
 * same list and the later save drop the earlier change. GetProfile only loads, so its answer may
 * be out of date by the time it is used.
 */
#include "voice/registry.h"

#include <map>
#include <utility>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/syserror.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/registry_steps.h"

namespace voice {

const base::Error& ErrProviderBindingConflict() {
  // Allocated once and never freed, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static const base::Error* err =
      new base::Error(base::Error::New("voice profile already has another provider binding"));
  return *err;
}

std::string DefaultDir() {
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return ".zarnu/voices";
  return base::filepath::Join({*home, ".zarnu", "voices"});
}

base::Result<std::vector<Profile>> LoadProfiles(const std::string& dir) {
  base::Result<std::string> text = base::ReadFile(base::filepath::Join({dir, "profiles.json"}));
  if (!text.ok()) {
    // Only a missing file counts as an empty registry. Any other read failure is returned, because
    // a writer that took it for an empty list would go on to replace the existing profiles.
    if (base::Is(text.error(), base::ErrNotExist())) return std::vector<Profile>{};
    return base::Errorf("read voice profiles: %w", text.error());
  }
  std::vector<Profile> profiles;
  if (base::Error err = jsonx::Unmarshal(*text, &profiles)) return base::Errorf("parse voice profiles: %w", err);
  if (base::Error err = validateProfileIDs(profiles)) return err;
  return profiles;
}

base::Result<Profile> GetProfile(const std::string& dir, const std::string& id) {
  base::Result<std::vector<Profile>> profiles = LoadProfiles(dir);
  if (!profiles.ok()) return base::Errorf("GetProfile: %w", profiles.error());
  for (Profile& p : *profiles) {
    if (p.id == id) return std::move(p);
  }
  return base::Errorf("voice profile %q not found", id);
}

base::Result<Profile> CreateProfile(const std::string& dir, Profile profile) {
  // Needs only the argument, so it is settled before waiting for the lock.
  if (profile.Protected()) return ErrProviderBindingConflict();
  base::Result<ProfilesLock> lock = lockProfiles(dir);
  if (!lock.ok()) return lock.error();
  base::Result<std::string> id = base::GenerateEntityID("voice_profile_");
  if (!id.ok()) return base::Errorf("generate voice profile ID: %w", id.error());
  profile.id = *id;
  profile.created_at = profileTimeNow();
  profile.updated_at = profile.created_at;
  if (profile.language.empty()) profile.language = "en";
  base::Result<std::vector<Profile>> profiles = LoadProfiles(dir);
  if (!profiles.ok()) return base::Errorf("CreateProfile: %w", profiles.error());
  profiles->push_back(profile);
  if (base::Error err = saveProfiles(dir, *profiles)) return base::Errorf("CreateProfile: save profiles: %w", err);
  return profile;
}

namespace {

using Members = std::map<std::string, jsonx::RawValue>;

// Both sides are folded, so a variant spelling that folds to a guarded name is refused too,
// although the merge itself goes by exact names.
bool nameIs(const std::string& member, std::string_view name) {
  return jsonx::FoldName(member) == jsonx::FoldName(name);
}

// The patch rules: binding, admission and stock members are never patched;
// a protected profile also keeps its provider, provider voice id and
// reference recording, and its name unless the rename permission allows
// the new one.
bool patchAllowed(const Profile& stored, const Members& patch) {
  const bool guarded = stored.provider_binding || stored.candidate_admission || stored.pending_stock_selection;
  for (const auto& [member, value] : patch) {
    for (std::string_view record :
         {"providerBinding", "candidateAdmission", "pendingStockSelection", "stockAuditionProof"}) {
      // Tested before the guarded check, so it holds for plain profiles as well. The value is not
      // looked at: {"providerBinding": null} is refused like any other.
      if (nameIs(member, record)) return false;
    }
    if (!guarded) continue;
    if (nameIs(member, "name")) {
      std::string name;
      // A name that does not parse as a string is refused here as a conflict, before the merge
      // could report it as a type error.
      if (jsonx::Unmarshal(value.text, &name) || !canRenameProfile(stored, name)) return false;
    }
    for (std::string_view locked : {"provider", "providerVoiceId", "referenceAudioB64", "referenceText"}) {
      if (nameIs(member, locked)) return false;
    }
  }
  return true;
}

}  // namespace

// Works on JSON members rather than struct fields, so that a member absent from the patch keeps
// its stored value while one given as null is still seen as a change.
base::Result<Profile> UpdateProfile(const std::string& dir, const std::string& id, std::string_view patch) {
  base::Result<ProfilesLock> lock = lockProfiles(dir);
  if (!lock.ok()) return lock.error();
  base::Result<std::vector<Profile>> profiles = LoadProfiles(dir);
  if (!profiles.ok()) return base::Errorf("UpdateProfile: %w", profiles.error());
  // Points into the loaded list, so nothing may be added to or removed from that list until the
  // updated profile has been assigned through it.
  Profile* stored = nullptr;
  for (Profile& p : *profiles) {
    if (p.id == id) {
      stored = &p;
      break;
    }
  }
  if (stored == nullptr) return base::Errorf("voice profile %q not found", id);

  base::Result<std::string> existing = jsonx::Marshal(*stored);
  if (!existing.ok()) return base::Errorf("marshal existing profile: %w", existing.error());
  Members merged;
  if (base::Error err = jsonx::Unmarshal(*existing, &merged)) return base::Errorf("unmarshal existing: %w", err);
  Members changes;
  if (base::Error err = jsonx::Unmarshal(patch, &changes)) return base::Errorf("unmarshal patch: %w", err);
  if (!patchAllowed(*stored, changes)) return ErrProviderBindingConflict();
  for (auto& [member, value] : changes) {
    // A patch of {"id":"x","tone":"dry"} therefore changes the tone and leaves the id alone,
    // without an error.
    if (member == "id" || member == "createdAt") continue;
    merged[member] = std::move(value);
  }
  base::Result<std::string> now = jsonx::Marshal(profileTimeNow());
  if (!now.ok()) return base::Errorf("marshal merged: %w", now.error());
  // Set after the merge, so a time given in the patch is overwritten. The value was marshalled
  // first because a raw member holds JSON text, quotes included.
  merged["updatedAt"] = jsonx::RawValue{*now};
  base::Result<std::string> bytes = jsonx::Marshal(merged);
  if (!bytes.ok()) return base::Errorf("marshal merged: %w", bytes.error());
  Profile updated;
  // Parsed into a fresh profile, so a patch value of the wrong type fails here with the list still
  // unchanged.
  if (base::Error err = jsonx::Unmarshal(*bytes, &updated)) return base::Errorf("unmarshal merged profile: %w", err);

  *stored = updated;
  if (base::Error err = saveProfiles(dir, *profiles)) return base::Errorf("UpdateProfile: save profiles: %w", err);
  return updated;
}

base::Error DeleteProfile(const std::string& dir, const std::string& id) {
  base::Result<ProfilesLock> lock = lockProfiles(dir);
  if (!lock.ok()) return lock.error();
  base::Result<std::vector<Profile>> profiles = LoadProfiles(dir);
  if (!profiles.ok()) return base::Errorf("DeleteProfile: %w", profiles.error());
  for (auto it = profiles->begin(); it != profiles->end(); ++it) {
    if (it->id != id) continue;
    // A "deleted" binding also releases the admission beside it. An admission with no binding
    // leaves this false and blocks the removal, and a pending stock selection blocks it whatever
    // the binding's state.
    const bool deleted = it->provider_binding && it->provider_binding->state == kStateDeleted;
    if (it->pending_stock_selection || (it->provider_binding && !deleted) || (it->candidate_admission && !deleted)) {
      return ErrProviderBindingConflict();
    }
    // Invalidates the iterator, which is why the function returns straight after instead of
    // continuing the loop.
    profiles->erase(it);
    return saveProfiles(dir, *profiles);
  }
  return base::Errorf("voice profile %q not found", id);
}

base::Error SaveProfiles(const std::string& dir, const std::vector<Profile>& profiles) {
  base::Result<ProfilesLock> lock = lockProfiles(dir);
  if (!lock.ok()) return lock.error();
  // Loaded only to be compared with the caller's list; what gets saved is the caller's list. A
  // file that cannot be loaded thus also stops the replacement.
  base::Result<std::vector<Profile>> stored = LoadProfiles(dir);
  if (!stored.ok()) return stored.error();
  if (base::Error err = validateBulkBindings(*stored, profiles)) return err;
  return saveProfiles(dir, profiles);
}

}  // namespace voice
