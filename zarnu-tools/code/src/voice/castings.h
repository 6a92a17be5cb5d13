// The story-package half of the voice profile id migration: every character
// casting of a package that names a legacy voice profile id is rewritten to
// the id the registry's migration gives it (voice/migrate.h). On a package
// with a version-3 story ledger each rewritten casting is one authored edit
// (one ledger change); elsewhere it is saved through the document handle's
// revision test. A failed casting is reported and the others still migrate.
// Safe from several threads and processes.
//
//   base::Result<voice::MigrateResult> r = tools::voice::MigrateVoiceProfileRefs(ctx, package);
//   for (const std::string& e : r->errors) Warn(e);   // "character_x: load casting: ..."
#ifndef TOOLS_VOICE_CASTINGS_H_
#define TOOLS_VOICE_CASTINGS_H_

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "voice/migrate.h"

namespace tools::voice {

// Migrates the casting of every folder of "assets/characters", in name
// order; a missing folder gives an empty result. Only "castingsMigrated"
// and "errors" are filled; each error is the folder's name, ": " and the
// casting's error. Fails only with "read characters dir: %w".
base::Result<::voice::MigrateResult> MigrateVoiceProfileRefs(const base::Context& ctx, const std::string& root);

// Rewrites the casting of one character when it names a legacy id: true
// when it did. A character without a casting is unchanged. Failures: "load
// casting: %w" (a key the kind refuses included), "save casting: %w".
base::Result<bool> migrateCasting(const base::Context& ctx, const std::string& root, const std::string& character_id);

}  // namespace tools::voice

#endif  // TOOLS_VOICE_CASTINGS_H_
