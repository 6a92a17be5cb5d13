/*
 * Checks the legacy id table and the migration that applies it to a registry on disk. The table is
 * compared with an independently written list and a few fixed pairs. The migration runs on seeded
 * temporary directories, where file bytes before and after show whether something was written.
 */
#include "voice/migrate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "base/ulid.h"
#include "voice/profiles_testing.h"
#include "voice/registry.h"

namespace voice {
namespace {

// Builds ids from a list of words separated by single spaces: Keys("openai-", "alloy echo") gives
// "openai-alloy" and "openai-echo". Two spaces in a row would add an entry with an empty word.
std::vector<std::string> Keys(const std::string& prefix, const std::string& names, const std::string& suffix = "") {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find(' ', start);
    // The last word has no space after it, so its end is the end of the text; start then moves
    // past the end and the loop stops.
    if (end == std::string::npos) end = names.size();
    keys.push_back(prefix + names.substr(start, end - start) + suffix);
    start = end + 1;
  }
  return keys;
}

// The groups hold 9, 9, 40, 8 and 6 names, 72 in total. Comparing sets reports a missing legacy id
// as well as an unexpected one.
TEST(MigrateTest, TheTableIsTheFixedOne) {
  std::set<std::string> expected;
  for (const std::vector<std::string>& group : {
           Keys("aws-polly-", "amy danielle gregory ivy joanna justin kevin matthew ruth"),
           Keys("azure-tts-", "aria davis guy jane jason jenny nancy sara tony", "-neural"),
           Keys("elevenlabs-",
                "adam alice antoni aria arnold bella bill brian callum charlie charlotte chris clyde daniel domi "
                "dorothy elli eric ethan fin freya george gigi glinda grace harry jessica joseph josh laura liam lily "
                "matilda michael rachel river roger sam serena will"),
           Keys("kittentts-", "bella bruno hugo jasper kiki leo luna rosie"),
           Keys("openai-", "alloy echo fable nova onyx shimmer"),
       }) {
    expected.insert(group.begin(), group.end());
  }
  const std::map<std::string, std::string>& table = LegacyProfileIDs();
  std::set<std::string> keys, ids;
  for (const auto& [legacy, id] : table) {
    keys.insert(legacy);
    ids.insert(id);
    ASSERT_EQ(id.rfind("voice_profile_", 0), 0u) << id;
    // 14 is the length of "voice_profile_"; what follows must be a ULID by itself.
    const std::string ulid = id.substr(14);
    EXPECT_TRUE(base::ValidateULID(ulid)) << id;
    // The first ten characters of a ULID encode its time in milliseconds. J and K are neighbours
    // in that alphabet, so the ids come from two successive milliseconds.
    EXPECT_TRUE(ulid.rfind("01KJZE842J", 0) == 0 || ulid.rfind("01KJZE842K", 0) == 0) << id;
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(ids.size(), 72u) << "every new id is distinct";
  // The set comparisons cannot see ids paired with the wrong voice. These pairs, the first two
  // rows and the first and last of the openai group, reveal a shift between the two lists.
  EXPECT_EQ(table.at("aws-polly-amy"), "voice_profile_01KJZE842JH843VH1J1DABM3XS");
  EXPECT_EQ(table.at("aws-polly-danielle"), "voice_profile_01KJZE842KJKEPRK07ZCVYWDNP");
  EXPECT_EQ(table.at("openai-alloy"), "voice_profile_01KJZE842K7KHKPXDK94K7A6SG");
  EXPECT_EQ(table.at("openai-shimmer"), "voice_profile_01KJZE842KKXN2TDRY41QTYS8M");
}

TEST(MigrateTest, RewritesLegacyIdsOnceAndNothingElse) {
  base::ScopedTempDir dir;
  Profile legacy = voicetest::Plain("openai-alloy", "Alloy");
  legacy.provider = "openai";
  legacy.provider_voice_id = "alloy";
  voicetest::Seed(dir.path(), {legacy, voicetest::Plain("voice_profile_x", "Mine")});

  base::Result<MigrateResult> first = MigrateProfileIDs(dir.path());
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->profiles_migrated, 1);
  base::Result<std::vector<Profile>> after = LoadProfiles(dir.path());
  ASSERT_TRUE(after.ok());
  // Copying the legacy profile and changing only its id makes the comparison cover the other
  // fields too, such as the provider binding names and the times.
  Profile expected = legacy;
  expected.id = "voice_profile_01KJZE842K7KHKPXDK94K7A6SG";
  EXPECT_EQ((*after)[0], expected);
  EXPECT_EQ((*after)[1], voicetest::Plain("voice_profile_x", "Mine"));

  // A second run finds nothing and writes nothing.
  const std::string bytes = voicetest::FileBytes(dir.path());
  // Installed after the first run and after the bytes were read, so it counts only the second run.
  // Equal bytes alone could also come from an identical rewrite, which is why renames are counted
  // as well.
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  base::Result<MigrateResult> second = MigrateProfileIDs(dir.path());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->profiles_migrated, 0);
  EXPECT_EQ(fs.Calls(base::FsOp::kRename), 0);
  EXPECT_EQ(voicetest::FileBytes(dir.path()), bytes);
}

// In both cases "openai-alloy" comes first and could be migrated by itself. The unchanged bytes
// show that it is not saved when its neighbour causes a refusal.
TEST(MigrateTest, AProtectedLegacyProfileOrATakenIdFailsTheWholeMigration) {
  struct Case {
    const char* name;
    std::vector<Profile> seed;
    const char* error;
  };
  // "openai-echo" is itself a legacy id, so the migration would have to rename a claimed profile.
  Profile claimed = voicetest::Claimed("openai-echo");
  const Case cases[] = {
      {"claimed legacy profile",
       {voicetest::Plain("openai-alloy", "a"), claimed},
       "save migrated profiles: voice profile already has another provider binding"},
      {"new id already taken",
       {voicetest::Plain("openai-alloy", "a"), voicetest::Plain("voice_profile_01KJZE842K7KHKPXDK94K7A6SG", "b")},
       "save migrated profiles: voice registry has missing or duplicate profile identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    voicetest::Seed(dir.path(), c.seed);
    const std::string before = voicetest::FileBytes(dir.path());
    base::Result<MigrateResult> r = MigrateProfileIDs(dir.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(voicetest::FileBytes(dir.path()), before);
  }
}

}  // namespace
}  // namespace voice
