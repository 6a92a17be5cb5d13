/*
 * Runs the state functions and the voice route migration on files in temporary directories and
 * compares the bytes left on disk. Fixed clocks make the written times exact, and readFile turns a
 * read failure into text so that it shows up in a comparison. The power loss test reduces each
 * outcome to a word, so that an old file, a new file and an unreadable one can be told apart.
 */
#include "zarnud/internal/settings/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fileio.h"
#include "base/fsys.h"
#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/settings/migrate.h"

namespace zarnud::settings {
namespace {

// The clock stands one hour east of UTC, so a save that skipped the conversion would write
// 04:04:05+01:00 where the tests expect 03:04:05Z.
base::Clock fixedClock(int64_t seconds, int32_t nanos) {
  return [=] { return base::Time{seconds, nanos, 3600}; };
}

// The angle brackets keep an error message from passing for file content.
std::string readFile(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  return text.ok() ? *text : "<" + text.error().message() + ">";
}

TEST(StateFile, FirstSeenIsStoredOnceInUtc) {
  base::ScopedTempDir dir;
  // Neither home nor .zarnu exists yet, so the first save has to make both.
  std::string path = dir.path() + "/home/.zarnu/state.json";
  base::Result<FirstSeen> first = EnsureFirstSeen(path, fixedClock(1735787045, 123456789));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->stored);
  EXPECT_EQ(readFile(path), "{\n  \"schema_version\": 1,\n  \"first_seen_at\": \"2025-01-02T03:04:05.123456789Z\"\n}");
  // This clock is 100000000 seconds later; the time stored first must win over it.
  base::Result<FirstSeen> again = EnsureFirstSeen(path, fixedClock(1835787045, 0));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->stored);
  EXPECT_EQ(again->state.first_seen_at, first->state.first_seen_at);
  base::Result<struct stat> st = base::Fs().Stat(path);
  ASSERT_TRUE(st.ok());
  // The file arrives by renaming a temporary, whose mode comes along with it, so the final mode
  // needs its own check.
  EXPECT_EQ(st->st_mode & 0777, 0644u);
}

TEST(StateFile, WelcomeKeepsRecentsAndVersionAndDropsUnknownKeys) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/state.json";
  // The input holds a zero schema, an unknown key and a time with an offset, each of which the
  // save must change.
  base::WriteTree(dir.path(),
                  {{"state.json", R"({"schema_version":0,"last_version":"1.2.0","extra":true,)"
                                  R"("recents":[{"path":"/p","id":"s1","opened_at":"2025-01-02T04:04:05+01:00"}]})"}});
  ASSERT_TRUE(MarkWelcomed(path, fixedClock(1735787045, 0)).ok());
  // The second dismissal replaces the first, and its half second, 500000000 nanoseconds, is
  // written as ".5" without trailing zeros.
  base::Result<State> second = MarkWelcomed(path, fixedClock(1735787046, 500000000));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"welcomed_at\": \"2025-01-02T03:04:06.5Z\",\n"
            "  \"last_version\": \"1.2.0\",\n"
            "  \"recents\": [\n"
            "    {\n"
            "      \"path\": \"/p\",\n"
            "      \"id\": \"s1\",\n"
            "      \"opened_at\": \"2025-01-02T03:04:05Z\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(StateFile, BadFilesAreRefusedAndKept) {
  // In turn: an empty file, only white space, a repeated key, an object where a list belongs and
  // text that is not a time.
  for (std::string bytes : {"", " \n", R"({"schema_version":1,"schema_version":1})", R"({"recents":{}})",
                            R"({"welcomed_at":"yesterday"})"}) {
    SCOPED_TRACE(bytes);
    base::ScopedTempDir dir;
    std::string path = dir.path() + "/state.json";
    base::WriteTree(dir.path(), {{"state.json", bytes}});
    EXPECT_FALSE(LoadState(path).ok());
    EXPECT_FALSE(EnsureFirstSeen(path).ok());
    EXPECT_FALSE(MarkWelcomed(path).ok());
    // The load fails before anything is saved, so the user's bytes survive for repair by hand.
    EXPECT_EQ(readFile(path), bytes);
  }
  base::ScopedTempDir dir;
  base::Result<State> missing = LoadState(dir.path() + "/none.json");
  ASSERT_TRUE(missing.ok());
  // The empty state carries schema 1 from its default, not 0.
  EXPECT_EQ(*missing, State{});
}

TEST(StateFile, PowerLossLeavesTheOldOrTheNewFileNeverAnEmptyOne) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/state.json";
  const std::string before = R"({"schema_version":1,"last_version":"1"})";
  base::PowerLossTable t;
  t.root = dir.path();
  t.setup = [&] { base::WriteTree(dir.path(), {{"state.json", before}}); };
  t.op = [&] {
    base::Result<State> r = MarkWelcomed(path, fixedClock(1735787045, 0));
    return r.ok() ? base::Error() : r.error();
  };
  // A damaged file gives an "unreadable" text, which matches neither of the two accepted words.
  t.state = [&] {
    base::Result<State> s = LoadState(path);
    if (!s.ok()) return "unreadable: " + s.error().message();
    return s->welcomed_at.has_value() ? std::string("welcomed") : std::string("old");
  };
  base::RunPowerLossTable(t, "old", "welcomed");
}

TEST(RetiredVoiceRoute, MigrationCases) {
  const std::string retired = R"({"tui":1,"provider_profiles":{"analysis.text":{"provider":"openrouter","model":"x"},)"
                              R"("media.voice":{"provider":"zarnu-synth","model":"Qwen3-TTS-12Hz-1.7B-8bit"}}})";
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // empty: unchanged
  };
  // Only the exact pair of provider and model is migrated. In the first case the voice route loses
  // its model but keeps its provider, and the other route and the "tui" key survive. The cases
  // after it differ in one half of the pair or have no such route.
  std::vector<Case> cases = {
      {"retired", retired,
       "{\n"
       "  \"provider_profiles\": {\n"
       "    \"analysis.text\": {\n"
       "      \"provider\": \"openrouter\",\n"
       "      \"model\": \"x\"\n"
       "    },\n"
       "    \"media.voice\": {\n"
       "      \"provider\": \"zarnu-synth\"\n"
       "    }\n"
       "  },\n"
       "  \"tui\": 1\n"
       "}"},
      {"other model", R"({"provider_profiles":{"media.voice":{"provider":"zarnu-synth","model":"other"}}})", ""},
      {"other provider",
       R"({"provider_profiles":{"media.voice":{"provider":"elsewhere","model":"Qwen3-TTS-12Hz-1.7B-8bit"}}})", ""},
      {"no route", R"({"setup":{"path":"advanced"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    std::string path = dir.path() + "/config.json";
    base::WriteTree(dir.path(), {{"config.json", c.before}});
    ASSERT_FALSE(MigrateRetiredVoiceRoute(path));
    // An unchanged case must keep its compact text, which shows that the file is not rewritten
    // just to format it.
    EXPECT_EQ(readFile(path), c.after.empty() ? c.before : c.after);
  }
  base::ScopedTempDir dir;
  // A missing file is no error, and the migration must not create one.
  EXPECT_FALSE(MigrateRetiredVoiceRoute(dir.path() + "/config.json"));
  EXPECT_FALSE(base::Fs().Stat(dir.path() + "/config.json").ok());
  base::WriteTree(dir.path(), {{"config.json", "[1]"}});
  // Valid JSON whose root is a list and not an object is an error.
  EXPECT_TRUE(MigrateRetiredVoiceRoute(dir.path() + "/config.json"));
}

}  // namespace
}  // namespace zarnud::settings
