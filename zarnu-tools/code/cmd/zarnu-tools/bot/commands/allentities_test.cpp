/*
 * Runs the analyze-all character and location commands end to end on packages imported from a
 * three-scene script into a temporary directory, with mock or scripted providers answering for the
 * model. The package on disk is the state shared within a test: each run reads what earlier runs
 * wrote, so the order of the calls matters and scenes must be analysed before entities. Outcomes
 * are checked through the output streams, the stale flag and the provenance read back from the
 * package. The last test instead calls the helper functions directly, on a run that has neither a
 * package nor a registry.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allentities.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityprovenance.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::botcmd::commands {
namespace {

namespace bot = ::tools::bot;

std::shared_ptr<providers::Provider> mock() { return std::make_shared<bot::mock::MockProvider>(); }

// A parse failure is recorded with EXPECT and the rows parsed so far are returned, since ASSERT
// cannot be used in a function that returns a value. Callers therefore check the row count before
// they index.
std::vector<bot::JSONMap> rowsOf(const inProcessRun& r) {
  std::vector<bot::JSONMap> rows;
  EXPECT_FALSE(jsonx::Unmarshal(r.out->Text(), &rows)) << r.out->Text();
  return rows;
}

// Keys come in the map's iteration order; the comparison with the location row's key list expects
// that to be alphabetical.
std::vector<std::string> keysOf(const bot::JSONMap& row) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : row) keys.push_back(k);
  return keys;
}

// An entity without provenance is kept under its id with an empty string instead of being left
// out, so the later check for the "sha256:" prefix fails on it by id.
std::map<std::string, std::string> fingerprints(const std::string& root, const std::string& kind,
                                                const std::vector<std::string>& ids) {
  std::map<std::string, std::string> out;
  for (const std::string& id : ids) {
    std::optional<bot::EntityProvenance> p = bot::ReadEntityProvenance(root, kind, id);
    out[id] = p ? p->fingerprint : "";
  }
  return out;
}

// Walks one package through the whole first pass: refusal, scenes, characters, a forced repeat,
// then places. Each stage relies on the state the one before it left on disk.
TEST(AnalyzeAllEntitiesTest, GateRowsProvenanceAndFlag) {
  base::ScopedTempDir tmp;
  const std::string root = bot::ImportFixture(tmp.path(), threeSceneScript());
  const tools::tolqpkg::Model model = *tools::tolqpkg::ReadModel(root);
  std::vector<std::string> characters, places;
  for (const auto& c : model.characters) characters.push_back(c.id);
  for (const auto& l : model.locations) places.push_back(l.id);
  // The model's order need not be the order of the rows, which are compared index by index with
  // this list.
  std::sort(characters.begin(), characters.end());
  ASSERT_FALSE(characters.empty());
  ASSERT_FALSE(places.empty());

  // Before any scene analysis: refused, nothing planned.
  inProcessRun refused = runInProcess("analyze-all-characters", root, mock(), {"--provider", "mock", "--json"}, "json");
  const NotReadyError* nr = AsNotReadyError(refused.error);
  ASSERT_NE(nr, nullptr) << refused.error.message();
  EXPECT_EQ(nr->Message, "The characters can't be analysed yet: 3 scenes have not been analysed.");
  EXPECT_EQ(refused.err->Text().find("\"type\":\"plan\""), std::string::npos) << refused.err->Text();
  EXPECT_EQ(refused.out->Text(), "");

  ASSERT_FALSE(runInProcess("analyze-all-scenes", root, mock(), {"--provider", "mock"}).error);
  // Raised by hand so that the two flag checks mean something: it must survive the character run
  // and be gone after the place run.
  ASSERT_FALSE(tools::triggers::MarkStale(root, "analysis"));

  inProcessRun first = runInProcess("analyze-all-characters", root, mock(), {"--provider", "mock", "--json"}, "json");
  ASSERT_FALSE(first.error) << first.error.message() << first.err->Text();
  std::vector<bot::JSONMap> rows = rowsOf(first);
  ASSERT_EQ(rows.size(), characters.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // The registry's order, by id.
    EXPECT_EQ(rows[i].at("character_id").text, "\"" + characters[i] + "\"");
    EXPECT_EQ(rows[i].at("status").text, "\"completed\"");
    for (const char* key : {"name", "traits", "attention_tier", "result_file", "prompt_id"}) {
      EXPECT_EQ(rows[i].count(key), 1u) << key << " in " << *jsonx::Marshal(rows[i]);
    }
  }
  // The flag stays while the places have no analysis.
  EXPECT_TRUE(tools::triggers::IsStale(root, "analysis"));
  EXPECT_NE(first.err->Text().find("The analysis domain is flagged stale"), std::string::npos);

  // Nothing in the package changes between the two runs, so --force must reproduce the same
  // fingerprints even though it analyses again. The prefix check keeps two sets of missing records
  // from comparing as equal.
  const std::map<std::string, std::string> before = fingerprints(root, "character", characters);
  for (const auto& [id, fp] : before) EXPECT_EQ(fp.rfind("sha256:", 0), 0u) << id;
  ASSERT_FALSE(runInProcess("analyze-all-characters", root, mock(), {"--provider", "mock", "--force"}).error);
  EXPECT_EQ(fingerprints(root, "character", characters), before);

  // The place run completes the first pass and clears the flag.
  inProcessRun located = runInProcess("analyze-all-locations", root, mock(), {"--provider", "mock", "--json"});
  ASSERT_FALSE(located.error) << located.error.message() << located.err->Text();
  rows = rowsOf(located);
  ASSERT_EQ(rows.size(), places.size());
  // The full key list is compared, so a field added to or dropped from location rows fails here;
  // the character rows above are checked just for the presence of some keys.
  EXPECT_EQ(keysOf(rows[0]), (std::vector<std::string>{"location_id", "mood", "name", "prompt_hash", "prompt_id",
                                                        "prompt_version", "result_file", "status"}));
  for (const std::string& id : places) {
    EXPECT_TRUE(bot::ReadEntityProvenance(root, "location", id).has_value()) << id;
  }
  EXPECT_FALSE(tools::triggers::IsStale(root, "analysis"));
  EXPECT_NE(located.err->Text().find("INFO Analysis is current; cleared the \"analysis\" staleness flag"),
            std::string::npos)
      << located.err->Text();
}

// Changes a scene's analysis while the character run is under way and checks that each character's
// provenance matches what that character read. Fingerprints taken after the run would make the
// first character look current.
TEST(AnalyzeAllEntitiesTest, RecordsTheEvidenceAsRead) {
  base::ScopedTempDir tmp;
  const std::string root = bot::ImportFixture(tmp.path(), threeSceneScript());
  const std::vector<std::string> scenes = bot::SceneIDs(root);
  ASSERT_FALSE(runInProcess("analyze-all-scenes", root, mock(), {"--provider", "mock"}).error);
  const tools::tolqpkg::Model model = *tools::tolqpkg::ReadModel(root);
  std::vector<std::string> characters;
  for (const auto& c : model.characters) characters.push_back(c.id);
  // After sorting, characters[0] is the one the run analyses first. The old and new split checked
  // below depends on that.
  std::sort(characters.begin(), characters.end());

  // Another writer re-analyses the last scene (nothing reads it, and both
  // characters are in it) during the first character's calls.
  const std::string last = scenes.back();
  const std::optional<bot::AnalysisProvenance> was = bot::ReadSceneProvenance(root, last);
  ASSERT_TRUE(was);
  const std::string body = **bot::AnalysisStore{root}.ReadAnalysisResult(base::Background(), "scene", last);
  // Stores the same body under the same prompt again. The ASSERT_NE after the run confirms that
  // this still gave the scene a new fingerprint, without which the staleness checks would prove
  // nothing.
  auto provider = std::make_shared<scriptedProvider>("", [root, last, was, body] {
    bot::StoreSceneAnalysis(root, last, body, was->input.prompt);
  });
  inProcessRun run = runInProcess("analyze-all-characters", root, provider, {"--provider", "mock"});
  ASSERT_FALSE(run.error) << run.error.message() << run.err->Text();
  ASSERT_NE(bot::ReadSceneProvenance(root, last)->fingerprint, was->fingerprint);

  base::Result<std::vector<bot::EntityInput>> inputs = entityInputsFor(root, "character");
  ASSERT_TRUE(inputs.ok());
  std::map<std::string, bot::EntityState> states;
  for (bot::EntityState& s : bot::EvaluateEntityStaleness(root, "character", *inputs, {}, "", "", "")) {
    states[s.entity_id] = s;
  }
  // The first character read the old analysis; the second the new one.
  ASSERT_TRUE(states[characters[0]].Stale());
  EXPECT_EQ(states[characters[0]].reasons.front(), "evidence changed");
  ASSERT_GE(characters.size(), 2u);
  // Just this one reason is ruled out; the second character may be stale for others without
  // failing the test.
  for (const std::string& r : states[characters[1]].reasons) EXPECT_NE(r, "evidence changed");

  // The next run reports it; with --refresh-stale it analyses it again.
  inProcessRun report = runInProcess("analyze-all-characters", root, mock(), {"--provider", "mock"});
  EXPECT_NE(report.err->Text().find("are stale and will NOT be re-analysed"), std::string::npos) << report.err->Text();
  inProcessRun refresh = runInProcess("analyze-all-characters", root, mock(), {"--provider", "mock", "--refresh-stale"});
  ASSERT_FALSE(refresh.error);
  EXPECT_NE(refresh.out->Text().find("Analyzed: "), std::string::npos);
  // Inputs are gathered afresh, since the refresh has rewritten the analyses that the earlier
  // states were judged by.
  for (bot::EntityState& s : bot::EvaluateEntityStaleness(root, "character", *entityInputsFor(root, "character"), {},
                                                          "", "", "")) {
    for (const std::string& r : s.reasons) EXPECT_NE(r, "evidence changed") << s.entity_id;
  }
}

// With a package path that does not exist and no prompt registry, each helper must degrade in its
// own way: the hook reports no stale entity but leaves one note, the prompt lookup returns an
// error, and the skip checks let the entity through to be analysed.
TEST(AnalyzeAllEntitiesTest, StaleHookAndPrompt) {
  base::ScopedTempDir tmp;
  RunDeps run;
  run.ScreenplayPath = tmp.path() + "/none";
  const auto hook = staleEntitiesOfType("character", "character-story");
  EXPECT_TRUE(hook(run, {{"character_a", "A"}}).empty());
  ASSERT_EQ(run.StalenessUndetermined.size(), 1u);
  EXPECT_EQ(run.StalenessUndetermined[0].rfind("character staleness undetermined (total): entity staleness: ", 0), 0u)
      << run.StalenessUndetermined[0];
  EXPECT_EQ(entityPromptFor(run, "character-story").error().message(),
            "entityPromptFor: prompt registry does not support artifact provenance");
  EXPECT_EQ(shouldSkipCharacter(run, "character_a", "A"), (std::pair<bool, std::string>{false, ""}));
  EXPECT_EQ(shouldSkipLocation(run, "location_a", "A"), (std::pair<bool, std::string>{false, ""}));
}

}  // namespace
}  // namespace tools::botcmd::commands
