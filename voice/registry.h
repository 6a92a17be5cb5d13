// The voice profile registry: the one list of a user's voice profiles, kept
// in "profiles.json" in the voices folder and shared by zarnu-tools and
// zarnud. Readers take no lock and see the previous file or the new one
// whole; every writer, in any process or thread, takes the registry's lock
// (registry_steps.h), reads the file afresh, checks and changes the list,
// checks the whole list and publishes it with one rename. Nothing is cached.
// Every function is safe from several threads and processes; ids are
// compared exactly. Results are copies.
//
//   std::string dir = voice::DefaultDir();
//   voice::Profile draft;
//   draft.name = "Narrator";
//   base::Result<voice::Profile> made = voice::CreateProfile(dir, draft);
//   base::Result<voice::Profile> renamed = voice::UpdateProfile(dir, made->id, R"({"tone":"dry"})");
//   if (base::Is(renamed.error(), voice::ErrProviderBindingConflict())) { ... }
#ifndef VOICE_REGISTRY_H_
#define VOICE_REGISTRY_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "voice/profile.h"

namespace voice {

// "voice profile already has another provider binding": every refusal of a
// change that would disturb a binding, an admission or a stock selection.
const base::Error& ErrProviderBindingConflict();

// ".zarnu/voices" under the user's home folder ($HOME when set and not
// empty, else the password database); relative to the working directory
// when there is none. ZARNU_HOME does not move it.
std::string DefaultDir();

// The profiles in registry order; none without a file. Failures: "read
// voice profiles: %w", "parse voice profiles: %w" (strict JSON: exact names,
// unknown members ignored, repeats, invalid UTF-8 and wrong types refused;
// null is an empty list), and the registry invariants' error unwrapped.
base::Result<std::vector<Profile>> LoadProfiles(const std::string& dir);

// The profile with that id: "GetProfile: %w" around a load failure, "voice
// profile %q not found".
base::Result<Profile> GetProfile(const std::string& dir, const std::string& id);

// Appends profile with a new "voice_profile_" id, both times set to now and
// "en" for an empty language; a profile that arrives protected is refused
// with the conflict error before anything is read. Failures: the lock's
// error, "generate voice profile ID: %w", "CreateProfile: %w" (load),
// "CreateProfile: save profiles: %w".
base::Result<Profile> CreateProfile(const std::string& dir, Profile profile);

// Merges patch, the bytes of one JSON object, into the stored profile
// member by member: "id" and "createdAt" are dropped, "updatedAt" is set to
// now, a null member empties its field and members of no exact field name
// are dropped. Binding, admission and stock members are refused, and on a
// protected profile also its provider, provider voice id, reference
// recording and a name change the rename permission does not allow (the
// conflict error). Failures: the lock's error, "UpdateProfile: %w" (load),
// "voice profile %q not found", "marshal existing profile: %w", "unmarshal
// existing: %w", "unmarshal patch: %w", "marshal merged: %w", "unmarshal
// merged profile: %w", "UpdateProfile: save profiles: %w".
base::Result<Profile> UpdateProfile(const std::string& dir, const std::string& id, std::string_view patch);

// Removes the profile, unless it holds a pending stock selection, a binding
// not yet "deleted", or an admission without a "deleted" binding (the
// conflict error). Failures: the lock's error, "DeleteProfile: %w" (load),
// "voice profile %q not found", the validated write's error.
base::Error DeleteProfile(const std::string& dir, const std::string& id);

// Replaces the whole registry with profiles under the bulk-write rules
// (validateBulkBindings): changes other writers made after the caller read
// its list are overwritten. Failures: the lock's, the load's, the conflict
// error, the validated write's, each unchanged.
base::Error SaveProfiles(const std::string& dir, const std::vector<Profile>& profiles);

}  // namespace voice

#endif  // VOICE_REGISTRY_H_
