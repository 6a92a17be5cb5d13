// Migration of legacy voice profile ids. Early registries named their
// built-in voices with readable ids ("openai-alloy"); profile ids are now
// "voice_profile_" and a ULID. Each legacy id maps to one fixed new id, so a
// registry and a story package migrated at different times still agree.
// This is the registry's half; the tool rewrites the castings of a package
// with the same table. Safe from several threads and processes.
//
//   base::Result<voice::MigrateResult> r = voice::MigrateProfileIDs(voice::DefaultDir());
#ifndef VOICE_MIGRATE_H_
#define VOICE_MIGRATE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace voice {

// What a migration changed.
struct MigrateResult {
  int64_t profiles_migrated = 0;    // "profilesMigrated"
  int64_t castings_migrated = 0;    // "castingsMigrated"
  std::vector<std::string> errors;  // "errors", left out when empty: "<character>: <error>"
  static const jsonx::RecordDesc& JsonFields();
};

// The 72 legacy ids (lower case: provider prefix, "-", voice) and their
// fixed new ids.
const std::map<std::string, std::string>& LegacyProfileIDs();

// Rewrites every legacy profile id of the registry under one hold of its
// lock; nothing is written when there is none. The bulk-write rules apply,
// so a legacy profile that is protected fails the whole migration.
// Failures: "load profiles for migration: %w", "save migrated profiles: %w";
// the lock's error unchanged.
base::Result<MigrateResult> MigrateProfileIDs(const std::string& dir);

}  // namespace voice

#endif  // VOICE_MIGRATE_H_
