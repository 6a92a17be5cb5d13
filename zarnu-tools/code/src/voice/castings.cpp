/*
 * Replaces legacy voice profile ids in a package's character castings with their new ids.
 * MigrateVoiceProfileRefs walks the folders under assets/characters and calls migrateCasting for
 * each, which saves the casting directly or, in a package with a v3 ledger, commits an authored
 * edit. Castings without a legacy id are left unwritten, so a repeated run changes only what still
 * needs it.
 */
#include "zarnu-tools/code/src/voice/castings.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/store/handle.h"
#include "zarnu-tools/code/src/tolq/authored.h"

namespace tools::voice {

namespace {

// The casting's new id when it names a legacy one.
const std::string* migratedID(const tolq::CharacterCasting& casting) {
  const std::map<std::string, std::string>& table = ::voice::LegacyProfileIDs();
  auto it = table.find(casting.voice_profile_id);
  return it == table.end() ? nullptr : &it->second;
}

// An authored edit whose draft no longer holds a legacy id: nothing to do.
const base::Error& errAlreadyMigrated() {
  // A sentinel that leaves the edit callback as an error, so that no change is committed, and is
  // recognised again by base::Is.
  static const base::Error* err = new base::Error(base::Error::New("casting already migrated"));
  return *err;
}

}  // namespace

// True only when a new id was saved. No casting, an id that is not in the legacy table and a
// casting already migrated all give false without an error.
base::Result<bool> migrateCasting(const base::Context& ctx, const std::string& root, const std::string& character_id) {
  base::Result<tolq::Handle<tolq::CharacterCasting>> handle =
      tolq::Load<tolq::CharacterCasting>(ctx, root, character_id);
  if (!handle.ok()) {
    if (base::Is(handle.error(), tolq::ErrNotFound())) return false;
    return base::Errorf("load casting: %w", handle.error());
  }
  const std::string* id = migratedID(*handle->Value());
  if (id == nullptr) return false;
  // A package with a v3 ledger refuses ordinary writes to its story
  // snapshot paths, castings among them: there the rewrite is a ledger
  // change of its own.
  base::Result<bool> v3 = tolqpkg::StoryIsV3(ctx, root);
  if (!v3.ok()) return base::Errorf("save casting: %w", v3.error());
  // Outside v3 the casting loaded above is changed and saved through its own handle.
  if (!*v3) {
    handle->Value()->voice_profile_id = *id;
    if (base::Error err = handle->Save(ctx)) return base::Errorf("save casting: %w", err);
    return true;
  }
  base::Error err = tolqpkg::commitAuthored(ctx, root, [&](tolq::StoryDataDraft* draft) -> base::Error {
    base::Result<tolq::CharacterCasting> casting =
        tolq::ReadStoryDraftDocument<tolq::CharacterCasting>(draft, character_id);
    if (!casting.ok()) return casting.error();
    // Looked up again from the draft, since the casting may have changed after the load above; the
    // id found there is the one replaced.
    const std::string* now = migratedID(*casting);
    if (now == nullptr) return errAlreadyMigrated();
    casting->voice_profile_id = *now;
    return tolq::StageStoryDocument(ctx, draft, character_id, *casting);
  });
  // Has to come before the general error check, or a casting that needs no work would be reported
  // as a failed save.
  if (base::Is(err, errAlreadyMigrated())) return false;
  if (err) return base::Errorf("save casting: %w", err);
  return true;
}

base::Result<::voice::MigrateResult> MigrateVoiceProfileRefs(const base::Context& ctx, const std::string& root) {
  ::voice::MigrateResult result;
  const std::string dir = base::filepath::Join({root, "assets", "characters"});
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) {
    // A package without character folders has nothing to migrate and gives the empty result.
    if (base::Is(entries.error(), base::ErrNotExist())) return result;
    return base::Errorf("read characters dir: %w", entries.error());
  }
  // Sorting keeps the order of edits and of reported errors independent of the order ReadDir
  // gives.
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  for (const base::DirEntry& entry : *entries) {
    if (!S_ISDIR(entry.type)) continue;
    // The folder's name serves as the character id.
    base::Result<bool> changed = migrateCasting(ctx, root, entry.name);
    if (!changed.ok()) {
      // One failing casting is recorded under its folder name and the loop goes on, so a
      // successful result can still carry errors that the caller has to look at.
      result.errors.push_back(entry.name + ": " + changed.error().message());
    } else if (*changed) {
      ++result.castings_migrated;
    }
  }
  return result;
}

}  // namespace tools::voice
