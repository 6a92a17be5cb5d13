/*
 * Checks how a stored configuration decides what the daemon offers. The first group of tests
 * builds Config values in memory and asks which capabilities are on, why an advanced switch is
 * off, which preference applies and how a refusal is worded for a setup path. The second group
 * runs DeriveSetupPath on real files in temporary directories and reads them back, because leaving
 * a file untouched is as much a part of its contract as storing a path.
 */
#include "zarnud/internal/settings/features.h"

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::settings {
namespace {

// Splits the path because base::WriteTree takes a directory plus names and contents:
// "<dir>/config.json" becomes the root "<dir>" with the single entry "config.json".
void writeFile(const std::string& path, const std::string& bytes) {
  base::WriteTree(base::filepath::Dir(path), {{base::filepath::Base(path), bytes}});
}

// Sets the setup path and leaves the rest at its defaults, so a difference between two such
// configurations comes from the path alone.
Config withPath(const std::string& path) {
  Config c;
  c.setup = settings::Setup{path};
  return c;
}

TEST(Features, TableAndCapabilities) {
  Config empty;
  // An ASSERT, since the next lines index entries 0 to 2 and must not run on a shorter table.
  ASSERT_EQ(FeatureTable().size(), 3u);
  EXPECT_TRUE(FeatureEnabled(empty, FeatureTable()[0]));
  EXPECT_TRUE(FeatureEnabled(empty, FeatureTable()[1]));
  EXPECT_FALSE(FeatureEnabled(empty, FeatureTable()[2]));
  // With no switches stored, the table's defaults decide. The last row shows that a task id is
  // matched whole: "analysis.text.extra" does not inherit from "analysis.text".
  struct Case {
    std::string task;
    bool on;
  } cases[] = {{"media.voice", true},  {"analysis.text", true}, {"decision.same_entity", true}, {"chat.project", false},
               {"media.image", false}, {"media.music", false},  {"analysis.text.extra", false}};
  for (const Case& c : cases) EXPECT_EQ(CapabilityEnabled(empty, c.task), c.on) << c.task;

  Config switched;
  // Turning "analyse" off has no effect because that feature is locked, while "voices" and "ask"
  // follow their stored values and flip media.voice off and chat.character on.
  switched.features = {{"analyse", false}, {"voices", false}, {"ask", true}};
  EXPECT_TRUE(CapabilityEnabled(switched, "analysis.text"));  // locked
  EXPECT_FALSE(CapabilityEnabled(switched, "media.voice"));
  EXPECT_TRUE(CapabilityEnabled(switched, "chat.character"));
}

TEST(Features, AdvancedSwitchesAndReasons) {
  const std::string partOf =
      "Saving versions of a project is part of Advanced. Switch to Advanced in Settings to use it.";
  const std::string historyOff = "Project history is off. Turn it on in Settings.";
  const std::string syncOff = "Git sync is off. Turn it on in Settings.";
  // The rows fix the order of the checks: first the setup path, then history, then the feature's
  // own switch. Row one has git_sync on but history off, so the history sentence is the answer;
  // row three has history on and no git_sync entry, so the sync sentence is. A name that is
  // neither feature gets the history sentence even when history is on, and an empty path is
  // refused just as "basic" is.
  struct Case {
    std::string path;
    std::map<std::string, bool> switches;
    std::string name;
    std::string reason;
  } cases[] = {
      {"advanced", {{"git_sync", true}, {"history", false}}, "git_sync", historyOff},
      {"advanced", {{"git_sync", true}, {"history", true}}, "git_sync", ""},
      {"advanced", {{"history", true}}, "git_sync", syncOff},
      {"advanced", {{"history", true}}, "history", ""},
      {"advanced", {}, "history", historyOff},
      {"advanced", {{"history", true}}, "other", historyOff},
      {"basic", {{"git_sync", true}, {"history", true}}, "history", partOf},
      {"basic", {{"git_sync", true}, {"history", true}}, "git_sync", partOf},
      {"", {{"history", true}}, "history", partOf},
  };
  for (const Case& c : cases) {
    Config config = withPath(c.path);
    config.advanced_features = c.switches;
    EXPECT_EQ(AdvancedFeatureOffReason(config, c.name), c.reason) << c.path << " " << c.name;
    // The yes/no form must agree with the reason form: on exactly when the reason is empty.
    EXPECT_EQ(AdvancedFeatureOn(config, c.name), c.reason.empty()) << c.path << " " << c.name;
  }
}

TEST(Features, PreferenceAndStartWith) {
  Config basic = withPath("basic");
  basic.inference = Inference{"local"};
  basic.start_engines = {{"synth-speech", true}};
  // In Basic the stored "local" is kept but not applied: InferencePreference still reports it,
  // while EffectivePreference answers "cloud". A stored engine start is ignored in the same way.
  EXPECT_EQ(EffectivePreference(basic), "cloud");
  EXPECT_EQ(InferencePreference(basic), "local");
  EXPECT_FALSE(StartWithZarnu(basic, "synth-speech"));

  // A copy with only the path changed, so the stored preference and engine start take effect
  // without being written again.
  Config advanced = basic;
  advanced.setup = settings::Setup{"advanced"};
  EXPECT_EQ(EffectivePreference(advanced), "local");
  EXPECT_TRUE(StartWithZarnu(advanced, "synth-speech"));
  EXPECT_FALSE(StartWithZarnu(advanced, "synth-kitten"));
  // With no setup path and no preference the result is empty, not "cloud".
  EXPECT_EQ(EffectivePreference(Config{}), "");
  // The path is compared case-sensitively, so "Advanced" does not count as "advanced".
  EXPECT_FALSE(Advanced(withPath("Advanced")));
}

TEST(Features, ReasonForPath) {
  std::string refusal = NoModelSelectedReason("openrouter", "analysis.text");
  EXPECT_EQ(refusal, "OpenRouter has no model selected — choose one in Settings > Routing > Analysis");
  // In Basic, the advice after the dash is swapped when it points to the routing screen of the
  // task asked about; the part before the dash stays. In Advanced the sentence passes through
  // unchanged.
  EXPECT_EQ(ReasonForPath(withPath("basic"), "analysis.text", refusal),
            "OpenRouter has no model selected — choose another configuration or connect a provider in Settings > "
            "Providers");
  EXPECT_EQ(ReasonForPath(withPath("advanced"), "analysis.text", refusal), refusal);
  // Advice about another task's screen, and a reason without the dash.
  EXPECT_EQ(ReasonForPath(withPath("basic"), "chat.project", refusal), refusal);
  EXPECT_EQ(ReasonForPath(withPath("basic"), "analysis.text", "no dash here"), "no dash here");
  EXPECT_EQ(SignInOnlyInBasicReason("Gemini"),
            "In Basic, Gemini connects by signing in — switch to Advanced in Settings to paste a key");
}

TEST(DeriveSetupPath, Cases) {
  // An empty setup means the file must keep its exact bytes; otherwise it is the path expected
  // after the call. A local provider or a "hybrid" preference leads to "advanced", and a cloud
  // provider or an unrelated key to "basic". A file holding only advanced_features is left alone,
  // as is one that already has a path.
  struct Case {
    std::string name;
    std::string before;  // "" with missing = true: no file
    bool missing;
    std::string setup;  // the path stored afterwards, "" when the file is unchanged
  } cases[] = {
      {"no file", "", true, ""},
      {"blank", "  \n", false, ""},
      {"only the switches", R"({"advanced_features":{"history":true}})", false, ""},
      {"already basic", R"({"setup":{"path":"basic"},"inference":{"preference":"local"}})", false, ""},
      {"local provider", R"({"provider_profiles":{"analysis.text":{"provider":"ollama","model":"x"}}})", false,
       "advanced"},
      {"alias of cloud", R"({"provider_profiles":{"analysis.text":{"provider":"OpenRouter"}}})", false, "basic"},
      {"hybrid", R"({"inference":{"preference":"hybrid"}})", false, "advanced"},
      {"foreign key only", R"({"theme":"dark"})", false, "basic"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so no file from an earlier row can stand in for the "no file"
    // row.
    base::ScopedTempDir dir;
    std::string path = dir.path() + "/config.json";
    if (!c.missing) writeFile(path, c.before);
    // A base::Error converts to true when it holds an error, so ASSERT_FALSE means the call
    // succeeded.
    ASSERT_FALSE(DeriveSetupPath(path)) << c.name;
    base::Result<std::string> after = base::ReadFile(path);
    if (c.missing) {
      // Deriving a path for a missing file must succeed without creating that file.
      EXPECT_FALSE(after.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(after.ok());
    if (c.setup.empty()) {
      EXPECT_EQ(*after, c.before) << c.name;
      continue;
    }
    base::Result<Config> stored = ReadStored(path);
    ASSERT_TRUE(stored.ok()) << c.name;
    EXPECT_EQ(SetupPath(*stored), c.setup) << c.name;
  }
}

TEST(DeriveSetupPath, BrokenFileIsReturnedAndKept) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  // Not JSON at all, so parsing fails; the error must reach the caller and the bytes must stay for
  // the user to repair.
  writeFile(path, "{broken");
  base::Error err = DeriveSetupPath(path);
  EXPECT_TRUE(err);
  EXPECT_EQ(*base::ReadFile(path), "{broken");
  // A value of the wrong type fails in decoding, and nothing is written.
  writeFile(path, R"({"setup":"advanced"})");
  EXPECT_TRUE(DeriveSetupPath(path));
  EXPECT_EQ(*base::ReadFile(path), R"({"setup":"advanced"})");
}

}  // namespace
}  // namespace zarnud::settings
