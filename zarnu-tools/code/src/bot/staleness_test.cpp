// Staleness verdicts and binding on an imported package whose scenes are
// stored the way the analysis commands store them.
#include "zarnu-tools/code/src/bot/staleness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tempdir_testing.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/binding.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/scenetext.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::bot {
namespace {

// Runs the verdict code against real packages: each test imports this four-scene script, stores
// analysis documents, changes something and compares the resulting words exactly. Staleness tests
// can edit the inputs in memory, because EvaluateStaleness takes the current texts as arguments.
// Binding tests must edit files, because EvaluatePackageBinding is given only the package root.
// Scenes are stored in story order, since a later analysis records the earlier ones it consumed.
// The third scene has a heading and no events, which the embedded prompt test relies on.
const char kScript[] =
    "Title: Four Rooms\n\n"
    "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA SMITH\nHello.\n\n"
    "EXT. GARDEN - DAY\n\nRain falls.\n\nBOB\nIt is wet.\n\n"
    "INT. HALL - NIGHT\n\n"
    "INT. ATTIC - DAY\n\nDust.\n";

// Id, version and hash recorded by the stored scene analyses; a prompt change is a resolver
// answering with something else.
const PromptFingerprint kPrompt{"scene-analysis", "1.0.0", "sha256:p1"};

// A file that cannot be opened reads as an empty string, which replaceInFile then reports as text
// not found.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the first occurrence only. The assertion comes before the file is reopened for writing,
// so a missing text leaves the file as it was; it returns from this helper alone, and the calling
// test goes on, marked as failed.
void replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = readFile(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << path;
  text.replace(at, from.size(), to);
  std::ofstream(path) << text;
}

// Each test gets its own object and therefore its own package, so documents stored or files
// removed by one test are not seen by another.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ImportFixture(dir_.path(), kScript);
    ids_ = SceneIDs(root_);
    // The tests index ids_ up to 3 and pair position i with Label(i), so a different count has to
    // stop the test before its body runs.
    ASSERT_EQ(ids_.size(), 4u);
  }

  // The current inputs, texts composed from the package.
  std::vector<SceneInput> Inputs() {
    // Reads the package again on each call. The returned vector is a copy: changing a text in it
    // imitates an edit without touching the files.
    base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root_);
    EXPECT_TRUE(model.ok());
    base::Result<ComposedScenes> texts = ComposeSceneTexts(root_, ids_);
    EXPECT_TRUE(texts.ok());
    std::vector<SceneInput> out;
    // The text digest stays empty so that a test can alter text afterwards without an older digest
    // contradicting it. The story data digest is empty too, which matters only for an analysis
    // that recorded one.
    for (const auto& s : model->scenes) out.push_back({s.id, s.index, s.slugline, texts->texts[s.id], "", ""});
    return out;
  }

  void StoreAll() {
    // Goes through the scenes in story order, so the earlier analyses exist when a later one
    // records their fingerprints.
    for (const std::string& id : ids_) StoreSceneAnalysis(root_, id, R"({"title":"t"})", kPrompt);
  }

  // "reason: detail" of every stale scene, "ok" for the others.
  static std::vector<std::string> Summary(const StalenessResult& r) {
    std::vector<std::string> out;
    for (const SceneState& s : r.scenes) {
      // Tested first because a scene without an analysis must not fall through to the empty line
      // that means "ok".
      if (!s.analyzed) {
        out.push_back("unanalysed");
        continue;
      }
      std::string line;
      // Reasons and details run in parallel, so one index serves both; two reasons give "r0: d0 |
      // r1: d1".
      for (size_t i = 0; i < s.reasons.size(); ++i) line += (i ? " | " : "") + s.reasons[i] + ": " + s.details[i];
      out.push_back(line.empty() ? "ok" : line);
    }
    return out;
  }

  std::string Label(int i) {
    // Must follow the headings in kScript. Label(1) gives "scene 2 (EXT. GARDEN - DAY)", as
    // SceneLabel adds one to the index.
    static const char* sluglines[] = {"INT. KITCHEN - NIGHT", "EXT. GARDEN - DAY", "INT. HALL - NIGHT",
                                      "INT. ATTIC - DAY"};
    return SceneLabel(i, sluglines[i]);
  }

  // The package at root_ lies under this directory, so root_ is usable only as long as this member
  // lives.
  base::ScopedTempDir dir_;
  std::string root_;
  std::vector<std::string> ids_;
};

TEST_F(PackageTest, EveryStoredSceneIsCurrentAndBindsExactly) {
  // Evaluated before anything is stored: missing documents still give one verdict per input, not
  // an error or a shorter list.
  EXPECT_EQ(Summary(EvaluateStaleness(root_, Inputs(), nullptr)),
            (std::vector<std::string>{"unanalysed", "unanalysed", "unanalysed", "unanalysed"}));
  StoreAll();
  StalenessResult r = EvaluateStaleness(root_, Inputs(), nullptr);
  EXPECT_EQ(Summary(r), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_FALSE(r.flagged);
  // What the analysis recorded is the digest of the composed text (slugline,
  // speaker names), which the read model's joined event texts never equal:
  // binding compares the composed text, so the scenes bind as current.
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root_);
  ASSERT_TRUE(model.ok());
  EXPECT_NE(HashText(model->scenes[0].text), ReadSceneProvenance(root_, ids_[0])->input.scene_text_sha256);
  base::Result<PackageBindingReport> b = EvaluatePackageBinding(root_);
  ASSERT_TRUE(b.ok()) << b.error().message();
  ASSERT_EQ(b->scenes.size(), 4u);
  // A digest from the envelope decides these, hence "exact"; a match on an embedded prompt is only
  // "heuristic".
  for (const BindingVerdict& v : b->scenes) {
    EXPECT_EQ(v.state, "current") << v.entity_id << " " << v.detail;
    EXPECT_EQ(v.evidence, "provenance");
    EXPECT_EQ(v.confidence, "exact");
  }
}

TEST_F(PackageTest, EditReanalysisAndPromptChanges) {
  StoreAll();
  std::vector<SceneInput> in = Inputs();
  // Only the input changes; the stored documents still hold the old digest. Scene 0 stays current
  // because staleness passes to later scenes only, and scenes 2 and 3 both name scene 1 as the
  // cause.
  in[1].text += " Edited.";
  EXPECT_EQ(
      Summary(EvaluateStaleness(root_, in, nullptr)),
      (std::vector<std::string>{
          "ok", "scene text changed: the scene has been edited since it was analysed",
          "context changed upstream: " + Label(1) + " is itself stale, so this scene's context has not caught up",
          "context changed upstream: " + Label(1) + " is itself stale, so this scene's context has not caught up"}));

  // Re-analysing the edited scene makes it current and its consumers out of date.
  StoreSceneAnalysis(root_, ids_[1], R"({"title":"t2"})", kPrompt, std::nullopt, in[1].text);
  // Scene 1 now matches its input, so the detail for scenes 2 and 3 changes from "is itself stale"
  // to "has been re-analysed": they still hold its former fingerprint.
  EXPECT_EQ(
      Summary(EvaluateStaleness(root_, in, nullptr)),
      (std::vector<std::string>{
          "ok", "ok", "context changed upstream: " + Label(1) + " has been re-analysed since this scene consumed it",
          "context changed upstream: " + Label(1) + " has been re-analysed since this scene consumed it"}));

  // Re-analysing with unchanged inputs reproduces the fingerprint.
  for (int i = 2; i < 4; ++i) StoreSceneAnalysis(root_, ids_[i], R"({"title":"t"})", kPrompt);
  // Scene 3 has just recorded this fingerprint of scene 2. The next store changes the answer but
  // no input, so the value must stay the same, or scene 3 would turn stale for a mere rewording.
  std::string before = ReadSceneProvenance(root_, ids_[2])->fingerprint;
  StoreSceneAnalysis(root_, ids_[2], R"({"title":"other words"})", kPrompt);
  EXPECT_EQ(ReadSceneProvenance(root_, ids_[2])->fingerprint, before);
  EXPECT_EQ(Summary(EvaluateStaleness(root_, in, nullptr)), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));

  // The prompt the resolver reports for scene 0, and the summary expected for that scene.
  struct PromptCase {
    PromptFingerprint current;
    std::string want;
  };
  // A different id or version is named in the detail, with empty names shown as "unknown". The
  // same id and version with another hash counts as changed content. The two rows with an empty
  // hash report no change.
  std::vector<PromptCase> cases = {
      {{"scene-analysis", "2.0.0", "sha256:p1"},
       "prompt version changed: analysed under scene-analysis/1.0.0, current is scene-analysis/2.0.0"},
      {{"", "", "x"}, "prompt version changed: analysed under scene-analysis/1.0.0, current is unknown/unknown"},
      {{"scene-analysis", "1.0.0", "sha256:p2"},
       "prompt version changed: prompt scene-analysis/1.0.0 content changed since the analysis"},
      {{"scene-analysis", "1.0.0", ""}, "ok"},
      {{"", "", ""}, "ok"},
  };
  for (const PromptCase& c : cases) {
    // Only scene 0 gets the prompt under test, and only its summary is compared. The count check
    // shows that the resolver is told the number of scenes, here 4, along with the input.
    auto resolver = [&](const SceneInput& s, int64_t n) {
      EXPECT_EQ(n, 4);
      return s.index == 0 ? c.current : kPrompt;
    };
    EXPECT_EQ(Summary(EvaluateStaleness(root_, in, resolver))[0], c.want);
  }
}

TEST_F(PackageTest, TheEarlierScenesAloneAreJudgedAsAmongAll) {
  StoreAll();
  std::vector<SceneInput> in = Inputs();
  in[1].text += " Edited.";
  // The last position is judged by a prompt of its own, which a shorter
  // list would move.
  auto resolver = [&](const SceneInput& s, int64_t n) {
    // With n at 4 only index 3 gets version 2.0.0. If evaluating the first two scenes passed n as
    // 2, index 1 would get it instead and gain a prompt reason, so the comparison below would
    // fail.
    return s.index + 1 == n ? PromptFingerprint{"scene-analysis", "2.0.0", "sha256:p1"} : kPrompt;
  };
  const std::vector<std::string> all = Summary(EvaluateStaleness(root_, in, resolver));
  ASSERT_EQ(all.size(), 4u);
  // Makes sure the verdicts differ from one another, as equal ones would hide a mix-up of
  // positions.
  EXPECT_NE(all[0], all[1]);
  // Runs from 0, which must give an empty list, to 5, one more than there are scenes, which must
  // give the same four verdicts as no limit.
  for (size_t k = 0; k <= in.size() + 1; ++k) {
    SCOPED_TRACE(k);
    const std::vector<std::string> first = Summary(EvaluateStaleness(root_, in, resolver, k));
    EXPECT_EQ(first, std::vector<std::string>(all.begin(), all.begin() + std::min(k, all.size())));
  }
}

TEST_F(PackageTest, RawAnswersStoryDataAndTheMarker) {
  StoreAll();
  // The raw answer carries an envelope with a fingerprint, yet the verdict below is "not valid":
  // raw_response decides before the fingerprint is considered. As the last scene it has no
  // consumers to affect.
  WriteRawAnalysis(root_, "scene", ids_[3], R"({"raw_response":"not json","_provenance":{"fingerprint":"x"}})");
  // A scene analysed with stage-one story data.
  std::vector<SceneInput> in = Inputs();
  InputFingerprint fp = BuildInputFingerprint(root_, in[0].text, {}, kPrompt.id, kPrompt.version, kPrompt.hash);
  // Set before Compute is called below, so that the fingerprint covers the story data which the
  // envelope also records.
  fp.story_data = tolq::AnalysisStoryData{"change_01ARZ3NDEKTSV4RRFFQ69G5FAV", "sha256:" + std::string(64, 'a')};
  std::optional<JSONMap> doc =
      MergeProvenanceInto(R"({"title":"t"})", fp.scene_text_sha256, kPrompt.id, kPrompt.version, kPrompt.hash, {},
                          fp.story_data, fp.Compute(), std::nullopt);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(AnalysisStore{root_}.WriteAnalysisResult(base::Background(), "scene", ids_[0], *doc).ok());

  // The input for scene 0 still has an empty story data digest while the analysis recorded one.
  // That counts as stale with a detail of its own, not as unchanged.
  std::vector<std::string> summary = Summary(EvaluateStaleness(root_, in, nullptr));
  EXPECT_EQ(summary[0], "stage 1 story data changed: the Stage 1 story data could not be read to compare");
  EXPECT_EQ(summary[3],
            "analysis is not valid: the stored analysis is the model's raw answer, which never validated; "
            "re-analyse it");
  // A readable digest that differs, b's against the recorded a's, keeps the reason but changes the
  // detail.
  in[0].story_data_sha256 = "sha256:" + std::string(64, 'b');
  EXPECT_EQ(Summary(EvaluateStaleness(root_, in, nullptr))[0],
            "stage 1 story data changed: a Stage 1 record in this or an earlier scene has changed since the analysis");
  // With the recorded digest restored no reason remains, so story data was the only cause.
  in[0].story_data_sha256 = fp.story_data->sha256;
  EXPECT_EQ(Summary(EvaluateStaleness(root_, in, nullptr))[0], "ok");

  // A document without an envelope, and one the package holds but cannot read.
  WriteRawAnalysis(root_, "scene", ids_[2], R"({"title":"old"})");
  // The scene counts as analysed because a document exists. With no recorded inputs to compare,
  // this is its single reason, although scene 0 before it has been stored anew.
  EXPECT_EQ(Summary(EvaluateStaleness(root_, in, nullptr))[2],
            "no recorded fingerprint: analysis predates input fingerprinting; re-analyse to make it decidable");

  // The directory has to exist first, as opening an output stream does not create it.
  std::filesystem::create_directories(root_ + "/.zarnu/stale");
  std::ofstream(root_ + "/.zarnu/stale/analysis") << "not a time";
  StalenessResult r = EvaluateStaleness(root_, in, nullptr);
  // The marker's presence alone sets the flag; content that does not parse only leaves the time at
  // zero.
  EXPECT_TRUE(r.flagged);
  EXPECT_EQ(r.flagged_at, base::Time{});
}

TEST_F(PackageTest, EntityVerdicts) {
  StoreAll();
  // Stores a character analysis that names the scenes it drew on with their fingerprints. The same
  // evidence goes into the fingerprint and the envelope so that the two agree. The assertion
  // inside returns from the lambda only.
  auto store = [&](const std::string& id, const std::vector<EvidenceScene>& evidence) {
    EntityInputFingerprint in{HashText("prompt"), {"character-analysis", "1.0.0", "sha256:c"}, evidence};
    std::optional<JSONMap> doc =
        MergeEntityProvenanceInto(R"({"name":"x"})", in.context_sha256, in.prompt.id, in.prompt.version, in.prompt.hash,
                                  evidence, in.Compute(), 10, 20, 30, std::nullopt);
    ASSERT_TRUE(AnalysisStore{root_}.WriteAnalysisResult(base::Background(), "character", id, *doc).ok());
  };
  const std::string c1 = "character_01ARZ3NDEKTSV4RRFFQ69G5FA1";
  // Read after StoreAll, because the evidence has to equal the fingerprints the scene documents
  // really hold.
  std::string f0 = ReadSceneProvenance(root_, ids_[0])->fingerprint;
  std::string f1 = ReadSceneProvenance(root_, ids_[1])->fingerprint;
  std::string f2 = ReadSceneProvenance(root_, ids_[2])->fingerprint;
  store(c1, {{ids_[0], f0}, {ids_[1], f1}, {ids_[2], f2}});
  // Scene 2 is left out on purpose, so the case that loses it shows the fallback label "scene
  // <id>".
  std::map<std::string, std::string> labels = {{ids_[0], Label(0)}, {ids_[1], Label(1)}};
  // The scenes the entity appears in now, the version of the current prompt, and the joined
  // reasons expected, empty when the analysis is current.
  struct Case {
    std::map<std::string, SceneEvidence> now;
    std::string prompt_version;
    std::string want;
  };
  // Row two adds a scene, so 3 becomes 4. Row three also has three scenes, but one was exchanged,
  // so an equal count is not enough and the lost scene is named. Row four keeps every fingerprint
  // and is stale only through scene 1. Row five has two causes and fixes their order: evidence
  // before prompt.
  std::vector<Case> cases = {
      {{{ids_[0], {f0, false}}, {ids_[1], {f1, false}}, {ids_[2], {f2, false}}}, "1.0.0", ""},
      {{{ids_[0], {f0, false}}, {ids_[1], {f1, false}}, {ids_[2], {f2, false}}, {ids_[3], {"", false}}},
       "1.0.0",
       "evidence changed: analysed across 3 scenes, now appears in 4"},
      {{{ids_[0], {f0, false}}, {ids_[1], {f1, false}}, {ids_[3], {"", false}}},
       "1.0.0",
       "evidence changed: scene " + ids_[2] + " no longer features this entity"},
      {{{ids_[0], {f0, false}}, {ids_[1], {f1, true}}, {ids_[2], {f2, false}}},
       "1.0.0",
       "evidence changed: " + Label(1) + " is itself stale, so this analysis cannot be current"},
      {{{ids_[0], {"sha256:new", false}}, {ids_[1], {f1, false}}, {ids_[2], {f2, false}}},
       "2.0.0",
       "evidence changed: " + Label(0) +
           " has been re-analysed since this analysis | prompt version changed: "
           "analysed under character-analysis/1.0.0, current is character-analysis/2.0.0"},
  };
  for (const Case& c : cases) {
    // The second character has no stored document; it must still get a verdict, in input order,
    // and count as unanalysed.
    std::vector<EntityState> st = EvaluateEntityStaleness(
        root_, "character", {{c1, "Anna", c.now}, {"character_01ARZ3NDEKTSV4RRFFQ69G5FA2", "B", {}}}, labels,
        "character-analysis", c.prompt_version, "sha256:c");
    ASSERT_EQ(st.size(), 2u);
    EXPECT_TRUE(st[0].analyzed);
    EXPECT_FALSE(st[1].analyzed);
    std::string line;
    for (size_t i = 0; i < st[0].reasons.size(); ++i) {
      line += (i ? " | " : "") + st[0].reasons[i] + ": " + st[0].details[i];
    }
    EXPECT_EQ(line, c.want);
    EXPECT_EQ(st[0].Stale(), !c.want.empty());
  }
}

TEST_F(PackageTest, SwappedAnalysesAreMisBoundAndAnEditedEventIsStale) {
  std::vector<SceneInput> in = Inputs();
  // The last argument replaces the text whose digest is recorded. Scene 0 gets the garden's text
  // and scene 1 the kitchen's, so each digest matches the other scene. Scene 2 is left without a
  // document and scene 3 is stored normally for contrast.
  StoreSceneAnalysis(root_, ids_[0], R"({"title":"garden"})", kPrompt, std::nullopt, in[1].text);
  StoreSceneAnalysis(root_, ids_[1], R"({"title":"kitchen"})", kPrompt, std::nullopt, in[0].text);
  StoreSceneAnalysis(root_, ids_[3], R"({"title":"attic"})", kPrompt);
  base::Result<PackageBindingReport> b = EvaluatePackageBinding(root_);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->scenes[0].state, "mis-bound");
  EXPECT_EQ(b->scenes[0].resolves_to, ids_[1]);
  EXPECT_EQ(b->scenes[0].detail,
            "recorded evidence now matches " + ids_[1] + " (EXT. GARDEN - DAY) instead of this ID");
  EXPECT_EQ(b->scenes[1].state, "mis-bound");
  EXPECT_EQ(b->scenes[1].resolves_to, ids_[0]);
  EXPECT_EQ(b->scenes[1].detail,
            "recorded evidence now matches " + ids_[0] + " (INT. KITCHEN - NIGHT) instead of this ID");
  EXPECT_EQ(b->scenes[2].state, "unanalyzed");
  EXPECT_EQ(b->scenes[2].detail, "no analysis artifact exists for this scene yet");
  EXPECT_EQ(b->scenes[3].state, "current");

  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root_);
  ASSERT_TRUE(model.ok());
  // Edits the event on disk, where binding finds its text. No scene composes to the old attic text
  // any more, so the verdict is "stale"; a match elsewhere would have made it "mis-bound".
  replaceInFile(tolq::EventPath(root_, model->scenes[3].events[0].id), "Dust.", "Cobwebs.");
  b = EvaluatePackageBinding(root_);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->scenes[3].state, "stale");
  EXPECT_EQ(b->scenes[3].detail,
            "recorded evidence no longer matches this ID, and matches no entity currently in the package");
  EXPECT_EQ(b->scenes[3].confidence, "exact");
}

TEST_F(PackageTest, AnUncomposableSceneMatchesNothingAndTheOthersBindAsUsual) {
  StoreAll();
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root_);
  ASSERT_TRUE(model.ok());
  // Without its event document scene 3 cannot be composed. The failure is listed under that
  // scene's id, while the result as a whole stays ok and the other scenes keep their texts.
  std::filesystem::remove(tolq::EventPath(root_, model->scenes[3].events[0].id));
  base::Result<ComposedScenes> texts = ComposeSceneTexts(root_, ids_);
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->failures.count(ids_[3]), 1u);
  base::Result<PackageBindingReport> b = EvaluatePackageBinding(root_);
  ASSERT_TRUE(b.ok()) << b.error().message();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->scenes[i].state, "current") << i;
  // The envelope can still be read, so the evidence is "provenance"; with no current text to
  // match, the recorded digest fits nothing.
  EXPECT_EQ(b->scenes[3].state, "stale");
  EXPECT_EQ(b->scenes[3].evidence, "provenance");
}

TEST_F(PackageTest, EmbeddedPromptsOfEarlierProducersBindHeuristically) {
  // The hall has no events; without its scene document it composes to "".
  std::filesystem::remove(tolq::SceneDocumentPath(root_, ids_[2]));
  base::Result<ComposedScenes> texts = ComposeSceneTexts(root_, ids_);
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->texts[ids_[2]], "");
  WriteRawAnalysis(
      root_, "scene", ids_[2],
      R"({"title":"hall","user_prompt":"intro\n## Scene Text\n\nScene 2 ()\n\n\n---\n\n## Analysis Instructions\nmore"})");
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root_);
  ASSERT_TRUE(model.ok());
  // The script has two speakers, and their order in the model is not assumed.
  const std::string anna =
      model->characters[0].name == "ANNA SMITH" ? model->characters[0].id : model->characters[1].id;
  // The stored name gets the same letter case as the prompt below, so the two differ only in
  // spacing. The "current" verdict shows that extra spaces do not prevent a match.
  replaceInFile(root_ + "/story/character/" + anna + "/character.json", "\"ANNA SMITH\"", "\"Anna Smith\"");
  WriteRawAnalysis(
      root_, "character", anna,
      R"({"analysis":{"user_prompt":"## Character Context\n\nCharacter:   Anna  Smith\nRole: lead\n\nCHARACTER_CONTEXT is assembled here"}})");
  // A document that exists but carries nothing either source can use.
  WriteRawAnalysis(root_, "scene", ids_[3], R"({"title":"attic"})");

  base::Result<PackageBindingReport> b = EvaluatePackageBinding(root_);
  ASSERT_TRUE(b.ok());
  // The prompt's scene section has no text under its heading, which agrees with the empty text the
  // scene composes to now.
  EXPECT_EQ(b->scenes[2].state, "current") << b->scenes[2].detail;
  EXPECT_EQ(b->scenes[2].evidence, "embedded-prompt");
  EXPECT_EQ(b->scenes[2].confidence, "heuristic");
  EXPECT_EQ(b->scenes[3].state, "undecidable");
  EXPECT_EQ(b->scenes[3].detail,
            "an analysis artifact exists but carries no evidence either source can use (predates fingerprinting, and "
            "its embedded prompt did not parse)");
  // Without this flag the test would pass even if the list held no verdict for the character,
  // since the checks in the loop would never run.
  bool found = false;
  for (const BindingVerdict& v : b->characters) {
    if (v.entity_id != anna) {
      EXPECT_EQ(v.state, "unanalyzed");
      continue;
    }
    found = true;
    EXPECT_EQ(v.state, "current") << v.detail;
    EXPECT_EQ(v.confidence, "heuristic");
  }
  EXPECT_TRUE(found);
  for (const BindingVerdict& v : b->locations) EXPECT_EQ(v.state, "unanalyzed");
}

TEST_F(PackageTest, TypedRecordWithoutProvenanceIsRefused) {
  // Only the scene id is filled in, so the record has no provenance to store.
  SceneAnalysis record;
  record.scene_id = ids_[0];
  base::Result<std::string> path =
      AnalysisStore{root_}.WriteAnalysisResult(base::Background(), "scene", ids_[0], record);
  ASSERT_FALSE(path.ok());
  // A position of 0 means the message starts with this prefix; the wording after it is left open.
  EXPECT_EQ(path.error().message().rfind("WriteAnalysisResult scene " + ids_[0] + ": ", 0), 0u)
      << path.error().message();
  // The refused write must leave no analysis recorded, or the scene would later count as analysed.
  EXPECT_FALSE(tolqpkg::AnalysisRecorded(base::Background(), root_, "scene", ids_[0]));
}

}  // namespace
}  // namespace tools::bot
