/*
 * Runs the casting migration over two kinds of package: one imported from a screenplay, whose
 * rewrites must show up in the story ledger, and a bare folder with a single casting file and no
 * ledger. Each test plants castings, calls MigrateVoiceProfileRefs, and reads the castings back
 * through the library to compare them with the reported counts. The library is initialised before
 * the package work of either test, and the helpers turn read failures into test failures or
 * visible text instead of hiding them.
 */
#include "zarnu-tools/code/src/voice/castings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/store/handle.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::voice {
namespace {

// Written out as a literal, not looked up in LegacyProfileIDs, so a changed table entry for
// "openai-alloy" fails these tests.
const char kAlloy[] = "voice_profile_01KJZE842K7KHKPXDK94K7A6SG";

// A ledger that cannot be read or parsed is recorded as a failure without ending the test; the
// count then comes from whatever the ledger object holds.
size_t LedgerChanges(const std::string& root) {
  tolq::Ledger ledger;
  base::Result<std::string> bytes = base::ReadFile(root + "/story/ledger.json");
  if (!bytes.ok() || jsonx::Unmarshal(*bytes, &ledger)) ADD_FAILURE() << "cannot read the ledger of " << root;
  return ledger.changes.size();
}

// Directory iteration has no fixed order, so the names are sorted to make ids[0] to ids[2]
// predictable.
std::vector<std::string> CharacterIDs(const std::string& root) {
  std::vector<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(root + "/story/character")) {
    ids.push_back(e.path().filename().string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The justification is the marker that VoiceOf looks for, which shows that a rewrite kept the
// other text.
tolq::CharacterCasting Casting(const std::string& voice_id) {
  tolq::CharacterCasting c;
  c.voice_profile_id = voice_id;
  c.voice_profile_name = "Cast " + voice_id;
  c.justification = "kept as it was";
  return c;
}

// A load failure comes back as its message in angle brackets: it cannot equal an expected id, and
// the failed comparison prints the reason.
std::string VoiceOf(const std::string& root, const std::string& id) {
  base::Result<tolq::Handle<tolq::CharacterCasting>> h =
      tolq::Load<tolq::CharacterCasting>(base::Background(), root, id);
  if (!h.ok()) return "<" + h.error().message() + ">";
  EXPECT_EQ(h->Value()->justification, "kept as it was");
  return h->Value()->voice_profile_id;
}

TEST(CastingMigrationTest, AnImportedPackageMigratesThroughLedgerChanges) {
  tolq::InitLibrary();
  base::ScopedTempDir dir;
  const std::string script = dir.path() + "/sample.fountain";
  // The temporary stream is closed at the end of this statement, so the whole script is on disk
  // before the import reads it.
  std::ofstream(script) << parser::ReadTestFile(parser::RepoPath("samples/the-kestrel-frequency.fountain"));
  const std::string pkg = dir.path() + "/sample.tolq";
  ASSERT_TRUE(parser::ImportStory(base::Background(), script, pkg, std::nullopt).ok());

  const std::vector<std::string> ids = CharacterIDs(pkg);
  // Three castings are planted below, and indexing needs that many characters.
  ASSERT_GE(ids.size(), 3u);
  tolq::LedgerChange change;
  change.id = "change_01KJZE842K0000000000000000";
  change.at = "2026-01-02T03:04:05Z";
  change.actor = "test";
  // All three castings are staged in one edit, and the first staging error abandons it.
  base::Result<tolq::LedgerChange> cast = tolq::EditStoryData(
      base::Background(), pkg,
      [&](tolq::StoryDataDraft* d) -> base::Error {
        if (base::Error err = tolq::StageStoryDocument(base::Background(), d, ids[0], Casting("openai-alloy"))) {
          return err;
        }
        if (base::Error err = tolq::StageStoryDocument(base::Background(), d, ids[1], Casting("kittentts-luna"))) {
          return err;
        }
        return tolq::StageStoryDocument(base::Background(), d, ids[2], Casting("voice_profile_mine"));
      },
      change);
  ASSERT_TRUE(cast.ok()) << cast.error().message();
  // Folders the migration meets besides: one whose name is no character
  // key, and one without a casting.
  std::filesystem::create_directories(pkg + "/assets/characters/Not A Key");
  std::filesystem::create_directories(pkg + "/assets/characters/character_01KJZE842K1111111111111111");
  // Taken after the planting edit, so that only changes made by the migration count.
  const size_t before = LedgerChanges(pkg);

  base::Result<::voice::MigrateResult> first = MigrateVoiceProfileRefs(base::Background(), pkg);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Two of the three planted ids are legacy; "voice_profile_mine" is not, and the folder without a
  // casting adds neither a count nor an error.
  EXPECT_EQ(first->castings_migrated, 2);
  EXPECT_EQ(first->profiles_migrated, 0);
  ASSERT_EQ(first->errors.size(), 1u);
  // Only the start is compared; the rest is the key error's own wording.
  EXPECT_EQ(first->errors[0].rfind("Not A Key: load casting: ", 0), 0u) << first->errors[0];
  EXPECT_EQ(LedgerChanges(pkg), before + 2) << "one ledger change per rewritten casting";
  EXPECT_EQ(VoiceOf(pkg, ids[0]), kAlloy);
  EXPECT_EQ(VoiceOf(pkg, ids[1]), ::voice::LegacyProfileIDs().at("kittentts-luna"));
  EXPECT_EQ(VoiceOf(pkg, ids[2]), "voice_profile_mine");

  // A second run finds no legacy id left, so it writes nothing, yet the badly named folder is
  // reported again.
  base::Result<::voice::MigrateResult> second = MigrateVoiceProfileRefs(base::Background(), pkg);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->castings_migrated, 0);
  EXPECT_EQ(second->errors.size(), 1u);
  EXPECT_EQ(LedgerChanges(pkg), before + 2);
}

TEST(CastingMigrationTest, APackageWithoutALedgerSavesThroughTheHandle) {
  tolq::InitLibrary();
  base::ScopedTempDir dir;
  // The directory is still empty here, so this covers the missing "assets/characters" folder.
  base::Result<::voice::MigrateResult> empty = MigrateVoiceProfileRefs(base::Background(), dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->castings_migrated, 0);
  EXPECT_TRUE(empty->errors.empty());

  const std::string id = "character_01KJZE842K2222222222222222";
  std::filesystem::create_directories(dir.path() + "/assets/characters/" + id);
  std::ofstream(dir.path() + "/assets/characters/" + id + "/casting.json")
      << R"({"voiceProfileId":"openai-alloy","voiceProfileName":"Alloy","justification":"kept as it was"})";
  std::ofstream(dir.path() + "/assets/characters/notes.txt") << "a plain file is no character";
  base::Result<::voice::MigrateResult> r = MigrateVoiceProfileRefs(base::Background(), dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->castings_migrated, 1);
  // The streamed errors[0] is evaluated only when the check fails, that is, when the list has an
  // element.
  EXPECT_TRUE(r->errors.empty()) << r->errors[0];
  EXPECT_EQ(VoiceOf(dir.path(), id), kAlloy);
}

}  // namespace
}  // namespace tools::voice
