// The character and location analyzers with the in-process mock: an
// imported package for the loading road, and records built from injected
// reads for ties, mentions and the other shapes a small package cannot
// hold. The real prompt registry serves the six calls.
#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/characteranalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/entitycalls.h"
#include "zarnu-tools/code/src/bot/analyzers/locationanalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/graph/open.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {
namespace {

using tolq::JsonValue;

// The counts asserted below come from these three scenes: HOUSE holds two and YARD one, ANNA
// speaks in the first and third and BOB in the first two. Adding a scene or a cue changes the
// expected scene counts, the number of location calls and the prompt texts.
const char kScreenplay[] =
    "Title: Test\n\nINT. HOUSE - NIGHT\n\nAnna waits by the door.\n\nANNA\nWhere is he?\n\nBOB\nComing.\n\n"
    "EXT. YARD - DAY\n\nBob digs.\n\nBOB\nHelp me.\n\nINT. HOUSE - DAY\n\nAnna reads.\n\nANNA\nLater.\n";

// A failed MarshalJSON marks the test as failed but still returns what was written, so the
// comparison that follows also reports. The expected strings list object keys alphabetically, not
// in the order in which the answers gave them.
std::string json(const JsonValue& v) {
  std::string out;
  EXPECT_FALSE(v.MarshalJSON(&out));
  return out;
}

// Fails the n-th call (from 1) and hands every other to the mock.
class FailingProvider : public providers::Provider {
 public:
  // Both the provider and the test share the mock. The call that fails returns before reaching it
  // and is therefore missing from GetCallCount.
  FailingProvider(std::shared_ptr<mock::MockProvider> mock, int fail_at) : mock_(std::move(mock)), fail_at_(fail_at) {}
  base::Result<std::string> Call(const base::Context& ctx, std::string_view system, std::string_view user,
                                 std::string_view schema) override {
    // The count goes up before the comparison, so fail_at 1 means the first call. Just that one
    // call fails: a caller that simply tried again would get an answer from the mock.
    if (++calls_ == fail_at_) return base::Error::New("the model is down");
    return mock_->Call(ctx, system, user, schema);
  }
  base::Error Close() override { return base::Error(); }

 private:
  std::shared_ptr<mock::MockProvider> mock_;
  int fail_at_;
  int calls_ = 0;
};

// Builds a fresh package, graph, registry and mock for each test, so queued answers and call
// counts do not carry over from one test to the next.
class AnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the import produces root_, the model and the graph are read from it, and
    // the registry needs both the story id of the model and the opened storage. A failed ASSERT
    // here ends SetUp, and gtest then skips the test body.
    root_ = ImportFixture(dir_.path(), kScreenplay);
    base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root_);
    ASSERT_TRUE(model.ok());
    model_ = *model;
    // Ids are made by the import, so tests look them up by name. Two entries with the same name
    // would leave the id of the later one.
    for (const auto& c : model_.characters) ids_[c.name] = c.id;
    for (const auto& l : model_.locations) places_[l.name] = l.id;
    base::Result<std::unique_ptr<graph::storage::Storage>> storage = graph::OpenMemoryStorage(ctx_, root_);
    ASSERT_TRUE(storage.ok()) << storage.error().message();
    storage_ = std::move(*storage);
    registry_ = std::make_shared<EntityRegistry>(model_.story_id);
    // A base::Error converts to true when it holds an error, so ASSERT_FALSE means that the load
    // succeeded.
    ASSERT_FALSE(registry_->LoadAll(ctx_, *storage_));
    base::Result<std::shared_ptr<FileSystemPromptRegistry>> prompts = OpenPromptRegistry();
    ASSERT_TRUE(prompts.ok());
    prompts_ = *prompts;
    mock_ = std::make_shared<mock::MockProvider>();
  }

  // Without an argument the analyzer talks to the mock. It gets a bare pointer to the storage,
  // which the fixture keeps owning, so the analyzer must not be used after the test ends.
  CharacterAnalyzer character(std::shared_ptr<providers::Provider> provider = nullptr) {
    CharacterAnalyzer a = NewCharacterAnalyzer(provider ? provider : mock_, registry_, storage_.get(),
                                               {WithCharacterPromptRegistry(prompts_), WithCharacterTOLQPath(root_)});
    // Retries call the sleeper between attempts; returning at once without an error lets the retry
    // tests run without real waiting.
    a.base.sleeper = [](const base::Context&, std::chrono::milliseconds) { return base::Error(); };
    return a;
  }
  // Same setup as character(), except that the package path is set directly on base_dir rather
  // than through an option.
  LocationAnalyzer location() {
    LocationAnalyzer a = NewLocationAnalyzer(mock_, registry_, storage_.get(), {WithLocationPromptRegistry(prompts_)});
    a.base_dir = root_;
    a.base.sleeper = [](const base::Context&, std::chrono::milliseconds) { return base::Error(); };
    return a;
  }

  base::Context ctx_ = base::Background();
  // Members are destroyed in reverse order, so the storage opened on this directory goes away
  // before the directory object does.
  base::ScopedTempDir dir_;
  std::string root_;
  tolqpkg::Model model_;
  std::map<std::string, std::string> ids_, places_;
  std::unique_ptr<graph::storage::Storage> storage_;
  std::shared_ptr<EntityRegistry> registry_;
  std::shared_ptr<PromptRegistry> prompts_;
  std::shared_ptr<mock::MockProvider> mock_;
};

// ANNA has no tie slot here, so the story and casting calls are sent and the ties section is
// filled in without asking the model.
TEST_F(AnalyzerTest, CharacterWithoutTies) {
  ASSERT_EQ(ids_.count("ANNA"), 1u);
  std::vector<std::string> scenes = SceneIDs(root_);
  // An analysis is stored for the first scene alone. ANNA is in two scenes, yet the read list
  // below must hold one entry, carrying exactly the fingerprint returned here.
  std::string fp = StoreSceneAnalysis(root_, scenes[0], R"({"summary":"Anna waits.","character_interactions":[]})",
                                      {"scene-analysis", "1", "h"});
  CharacterAnalyzer a = character();
  ReadSceneAnalyses read;
  base::Result<CharacterAnalysis> r = a.Analyze(ctx_, ids_["ANNA"], &read);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Two calls, story and casting; a third would mean that ties were asked about with nothing
  // pending.
  EXPECT_EQ(mock_->GetCallCount(), 2);
  EXPECT_EQ(r->character_id, ids_["ANNA"]);
  EXPECT_EQ(r->name, "ANNA");
  EXPECT_EQ(json(r->analysis.at("ties")), R"({"pending":[]})");
  EXPECT_EQ(json(r->analysis.at("_response_review")), R"({"casting":[],"story":[],"ties":[]})");
  EXPECT_EQ(r->analysis.at("_scenes").object.size(), 2u);
  EXPECT_EQ(json(r->analysis.at("_scenes").object.at("S1")),
            R"({"id":")" + scenes[0] + R"(","number":1,"slugline":"INT. HOUSE - NIGHT"})");
  EXPECT_EQ(r->summary, "A guarded figure learns to trust again.");
  EXPECT_EQ(r->arc, "open");
  EXPECT_TRUE(r->gender.empty());
  EXPECT_EQ(r->prompt_id, "character-story");
  EXPECT_EQ(r->provider, "mock");
  // The stored response is the whole assembled analysis as JSON, not the raw text of one model
  // answer.
  EXPECT_EQ(r->llm_response, json(JsonValue::Object(r->analysis)));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].scene_id, scenes[0]);
  EXPECT_EQ(read[0].fingerprint, fp);

  PromptRender render;
  base::Result<std::string> name = a.RenderPrompt(ctx_, ids_["ANNA"], &render);
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, "ANNA");
  EXPECT_EQ(render.prompt_id, "character-story");
  EXPECT_EQ(render.prompt_version, "1.0.0");
  EXPECT_FALSE(render.schema.empty());
  // Still two: rendering the prompt makes no model call.
  EXPECT_EQ(mock_->GetCallCount(), 2);
  // The analysis's prompts are the three sections without their headings.
  std::vector<std::string> sections;
  // Each search starts where the previous heading ended, so the loop also proves the order story,
  // casting, ties. The ties heading is rendered even though its call was not sent.
  size_t at = 0;
  for (const char* id : {"character-story", "character-casting", "character-ties"}) {
    std::string head = std::string("===== ") + id + " =====\n";
    size_t found = render.user_prompt.find(head, at);
    ASSERT_NE(found, std::string::npos) << id;
    if (!sections.empty()) sections.back() = sections.back().substr(0, sections.back().size() - 2);
    at = found + head.size();
    sections.push_back(render.user_prompt.substr(at));
  }
  // Each section was first taken up to the end of the whole prompt. This cuts all but the last at
  // the blank line before the next heading, leaving the bodies that the analysis joins with blank
  // lines.
  for (size_t i = 0; i + 1 < sections.size(); ++i) {
    sections[i] = sections[i].substr(0, sections[i].find("\n\n===== character-"));
  }
  EXPECT_EQ(r->user_prompt, sections[0] + "\n\n" + sections[1] + "\n\n" + sections[2]);
  EXPECT_NE(sections[0].find("CHARACTER\nANNA\nSpeaks in 2 scenes"), std::string::npos);

  base::Result<int64_t> n = CharacterScenes(ctx_, root_, ids_["ANNA"]);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2);
}

TEST_F(AnalyzerTest, CharacterFailures) {
  // The story call is number 1 and succeeds, so failing number 2 hits casting. The error must name
  // that part and end the analysis, although another attempt would have reached the mock.
  CharacterAnalyzer a = character(std::make_shared<FailingProvider>(mock_, 2));
  base::Result<CharacterAnalysis> r = a.Analyze(ctx_, ids_["BOB"]);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can match only at the start, so comparing with 0 is a starts-with check.
  // The rest of the message is left open.
  EXPECT_EQ(r.error().message().rfind("Analyze casting: CallLLMWithRetry: ", 0), 0u) << r.error().message();

  base::Result<CharacterAnalysis> unknown = character().Analyze(ctx_, "character_missing");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Analyze: character not found: character_missing");

  // Built without the package path, so there are no scene records to read and both Analyze and
  // RenderPrompt must refuse.
  CharacterAnalyzer nopath = NewCharacterAnalyzer(mock_, registry_, storage_.get(), {WithCharacterPromptRegistry(prompts_)});
  base::Result<CharacterAnalysis> none = nopath.Analyze(ctx_, ids_["BOB"]);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(errors::CodeOf(none.error()), errors::kCodeGeneral);
  EXPECT_EQ(none.error().message().rfind("Analyze: character analysis reads the package's scene records", 0), 0u);
  PromptRender render;
  // Filled beforehand to prove that a failed render clears the output instead of leaving the old
  // prompt in place.
  render.user_prompt = "stale";
  base::Result<std::string> rp = nopath.RenderPrompt(ctx_, ids_["BOB"], &render);
  ASSERT_FALSE(rp.ok());
  EXPECT_EQ(rp.error().message().rfind("RenderPrompt: ", 0), 0u);
  EXPECT_TRUE(render.user_prompt.empty());
}

// A record of ANNA, who never speaks, with one tie slot.
characterWork injectedWork(bool speaks) {
  // The flag changes two things: the presence text of the scene and whether rec.lines holds
  // "Hello.". The calls stay empty, so buildCharacterCalls has to run on the result before
  // analyzeCharacter.
  characterWork w;
  w.rec.id = "character_anna";
  w.rec.name = "ANNA";
  w.rec.total = 1;
  w.rec.scenes = {{"scene_1", "S1", "INT. ROOM", speaks ? "speaking" : "on screen", 0, {"What happens: x"}}};
  // Keyed by the presence text just stored, so the count agrees with the scene in both variants.
  w.rec.counts[w.rec.scenes[0].presence] = 1;
  w.rec.scene_keys.of("scene_1");
  // BOB is the first other person and so gets the label C1, which is the key used for the shared
  // scenes below and the label the tests expect back.
  w.rec.others.of("BOB");
  w.rec.shared["C1"] = {"S1"};
  if (speaks) w.rec.lines = {{"S1", "Hello."}};
  tieSlot slot{"mother", {}};
  // The label is passed empty and the slot supplies it: the first line added is L1, which the
  // queued ties answers refer to.
  slot.add({"", "S1", "", "her mother", "Anna calls her mother.", ""});
  w.slots = {slot};
  return w;
}

// Two values here are deliberately untidy: the voice scene "S1 there" must come back as "S1", and
// "Not Stated" differs in letter case from the fixed phrase used for age.
const char kCasting[] =
    R"({"appearance":{"stated":[],"changes":[],"casting_note":"n","suggested":[]},"voice":{"manner":"m","habits":[],"scenes":["S1 there"]},)"
    R"("voice_profile":{"register":"plain","pace":"quick","energy":"high","talks":"some","accent":{"value":"not stated","scenes":[]},)"
    R"("design_note":"d","audition_lines":[{"line":"Hello.","scene":"S1"}],"suggested":[]},)"
    R"("demographics":{"gender":{"value":"Not Stated","basis":"stated","scenes":[]},"age":{"value":"not stated","basis":"not stated","scenes":[]}}})";
// The two relationships exercise the name matching. "bob" must be resolved to C1 despite its case,
// while "Zed" is in no list and must be kept as written but noted.
const char kStory[] =
    R"({"summary":"s","arc":{"start":{"state":"a","scenes":[]},"turns":[],"end":{"state":"b","scenes":[]},"shape":"holds"},)"
    R"("relationships":[{"with":"bob","basis":"recurring","nature":"n","development":"d","scenes":["S1"]},)"
    R"({"with":"Zed","basis":"pivotal","nature":"n2","development":"d2","scenes":["S1"]}],)"
    R"("want":{"goal":"g","obstacle":"o","scenes":[]},"role":{"weight":"main","function":"f"}})";

// Runs the same three answers against a silent and a speaking ANNA, so the differences in the
// result come from the record and not from the model.
TEST_F(AnalyzerTest, CharacterWithTiesFromInjectedReads) {
  for (bool speaks : {false, true}) {
    mock_->ResetCallCount();
    // Answers are handed out in the order queued, which must be the order of the calls: story,
    // casting, ties.
    mock_->AddResponse(kStory);
    mock_->AddResponse(kCasting);
    mock_->AddResponse(
        R"({"pending":[{"record":"P1","why":"w","people":[{"lines":["L1"],"reading":"offscreen","who":"Grandma"}]}]})");
    CharacterAnalyzer a = character();
    characterWork w = injectedWork(speaks);
    ASSERT_FALSE(buildCharacterCalls(a.base, ctx_, &w));
    base::Result<CharacterAnalysis> r = analyzeCharacter(a, ctx_, "character_anna", "ANNA", &w);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(mock_->GetCallCount(), 3);
    const JsonValue& casting = r->analysis.at("casting");
    if (speaks) {
      EXPECT_EQ(json(casting.object.at("voice")), R"({"habits":[],"manner":"m","scenes":["S1"]})");
    } else {
      // The answer did contain a voice and a voice profile; with no spoken lines in the record
      // both are replaced by null.
      EXPECT_EQ(json(casting.object.at("voice")), "null");
      EXPECT_EQ(json(casting.object.at("voice_profile")), "null");
    }
    EXPECT_EQ(json(r->analysis.at("story").object.at("relationships")),
              R"([{"basis":"recurring","development":"d","name":"BOB","nature":"n","scenes":["S1"],"with":"C1"},)"
              R"({"basis":"pivotal","development":"d2","nature":"n2","scenes":["S1"],"with":"Zed"}])");
    // The silent variant gets one more note because "Hello." is not among her lines, though the
    // voice profile itself is dropped. C1 is noted because its basis is "recurring" while the two
    // share one scene. Zed claims "pivotal" and is noted for the unknown name alone.
    EXPECT_EQ(json(r->analysis.at("_response_review")),
              std::string(speaks ? R"({"casting":[],)"
                                 : R"({"casting":["an audition line is not one of their lines in scene S1: Hello."],)") +
                  R"("story":["C1: met in one scene only and not argued as pivotal",)"
                  R"("with \"Zed\" is not a character the request gave"],"ties":[]})");
    // The slot supplies the tie, the wording and the line text, and the answer supplies the
    // people. "Grandma" passes without a note since the reading is "offscreen", not "character".
    EXPECT_EQ(json(r->analysis.at("ties")),
              R"({"pending":[{"lines":[{"label":"L1","scene":"S1","text":"Anna calls her mother.","wording":"her mother"}],)"
              R"("people":[{"decided_by":"analysis","lines":["L1"],"reading":"offscreen","who":"Grandma"}],)"
              R"("record":"P1","tie":"mother","why":"w"}]})");
    ASSERT_EQ(r->relationships.size(), 2u);
    // C1 is shown by its real name. Zed has no entry to take a name from, so the text of the
    // answer is used; nature and development become the type and the evolution.
    EXPECT_EQ(r->relationships[0].character_name, "BOB");
    EXPECT_EQ(r->relationships[1].character_name, "Zed");
    EXPECT_EQ(r->relationships[1].relationship_type, "n2");
    EXPECT_EQ(r->relationships[1].evolution, "d2");
    // "Not Stated" in another letter case is a value; "not stated" is not.
    EXPECT_EQ(r->gender, "Not Stated");
    EXPECT_EQ(r->gender_confidence, 1);
    EXPECT_TRUE(r->age_range.empty());
  }
}

// Every question answered "same_person" for C1 at 0.9 (others 0).
class SameC1 : public decision::Client {
 public:
  // Lets the test check how many requests were sent, as opposed to how many questions they held.
  int calls = 0;
  base::Result<decision::Response> Choice(const base::Context&, const decision::Request& request) override {
    ++calls;
    decision::Response r;
    r.model = "decider";
    for (const auto& [id, q] : request.questions) {
      // Question ids are matched by their ending; the length check keeps the subtraction from
      // wrapping around on short ids. An id ending in "_c1" gets 0.9 and any other 0.0, although
      // the chosen answer is "same_person" for both.
      bool c1 = id.size() > 3 && id.substr(id.size() - 3) == "_c1";
      r.answers[id] = decision::Choice{"same_person", {{"same_person", c1 ? 0.9 : 0.0}}, 0.9};
    }
    return r;
  }
};

TEST_F(AnalyzerTest, CharacterTiesWithADecider) {
  mock_->AddResponse(kStory);
  mock_->AddResponse(kCasting);
  mock_->AddResponse(
      R"({"pending":[{"record":"P1","why":"w","people":[{"lines":["L1"],"reading":"offscreen","who":"Grandma"}]}]})");
  CharacterAnalyzer a = character();
  auto decider = std::make_shared<SameC1>();
  // Setting a decider is the one difference from the test above; the queued answers are the same.
  a.decider = decider;
  characterWork w = injectedWork(true);
  ASSERT_FALSE(buildCharacterCalls(a.base, ctx_, &w));
  base::Result<CharacterAnalysis> r = analyzeCharacter(a, ctx_, "character_anna", "ANNA", &w);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(decider->calls, 1);
  const JsonValue& ties = r->analysis.at("ties");
  EXPECT_EQ(json(ties.object.at("decision").object.at("questions")), "1");
  EXPECT_EQ(json(ties.object.at("decision").object.at("model")), R"("decider")");
  // The analysis read L1 as offscreen "Grandma". The decider puts 0.9 on C1 being the same person,
  // so the reading becomes "character", who becomes C1 with the name BOB, and decided_by records
  // the change.
  EXPECT_EQ(json(ties.object.at("pending").array[0].object.at("people")),
            R"([{"decided_by":"decision","lines":["L1"],"name":"BOB","probability":0.9,"reading":"character","who":"C1"}])");
}

TEST_F(AnalyzerTest, QueuedAnswersReachEveryCall) {
  mock_->AddResponse(kStory);
  mock_->AddResponse(kCasting);
  // "null" is not a usable ties answer. Three of them use up all the attempts of that call, so the
  // error is reported as malformed rather than retried further.
  for (int i = 0; i < 3; ++i) mock_->AddResponse("null");
  CharacterAnalyzer a = character();
  characterWork w = injectedWork(true);
  ASSERT_FALSE(buildCharacterCalls(a.base, ctx_, &w));
  base::Result<CharacterAnalysis> r = analyzeCharacter(a, ctx_, "character_anna", "ANNA", &w);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeMalformed);
  EXPECT_EQ(r.error().message().rfind("Analyze ties: failed to parse Character ties LLM response after 3 retries: ", 0),
            0u)
      << r.error().message();
  // One story call, one casting call and three attempts at ties.
  EXPECT_EQ(mock_->GetCallCount(), 5);
}

TEST_F(AnalyzerTest, LocationCallsByScenesAndMentions) {
  ASSERT_EQ(places_.count("HOUSE"), 1u);
  ASSERT_EQ(places_.count("YARD"), 1u);
  LocationAnalyzer a = location();
  // Two scenes, no mentions: story and setting.
  base::Result<LocationAnalysis> house = a.Analyze(ctx_, places_["HOUSE"]);
  ASSERT_TRUE(house.ok()) << house.error().message();
  EXPECT_EQ(mock_->GetCallCount(), 2);
  EXPECT_EQ(house->summary, "A quiet place where the story pauses.");
  EXPECT_EQ(house->mood, "Still and watchful.");
  EXPECT_EQ(house->significance, "passing");
  EXPECT_EQ(json(house->analysis.at("mentions")), R"({"wordings":[]})");
  EXPECT_EQ(json(house->analysis.at("connections")), "[]");
  EXPECT_EQ(json(house->analysis.at("_connections_decision")), "null");
  EXPECT_EQ(json(house->analysis.at("_response_review")), R"({"mentions":[],"setting":[],"story":[]})");
  EXPECT_EQ(house->prompt_id, "location-story");
  const JsonValue& facts = house->analysis.at("_facts");
  EXPECT_EQ(json(facts.object.at("interior_exterior")), R"({"INT":2})");
  // The header is computed from the package: two of three scenes, both interior, one at night and
  // one by day.
  EXPECT_NE(house->user_prompt.find("PLACE\nHOUSE\n2 of the story's 3 scenes are set here. INT 2. NIGHT 1, DAY 1.\n"),
            std::string::npos);
  EXPECT_NE(house->user_prompt.find("\n\n# Location Analysis: Setting"), std::string::npos);

  // One scene: only the setting call, and the derived story.
  mock_->ResetCallCount();
  // With a single scene there is nothing to compare across scenes, so the story section is derived
  // without a call. Its summary is empty because this scene has no stored analysis to take one
  // from.
  base::Result<LocationAnalysis> yard = a.Analyze(ctx_, places_["YARD"]);
  ASSERT_TRUE(yard.ok()) << yard.error().message();
  EXPECT_EQ(mock_->GetCallCount(), 1);
  EXPECT_EQ(json(yard->analysis.at("story")),
            R"({"change":{"kind":"none","phases":[],"scenes":[],"what":""},"events":[],)"
            R"("role":{"function":"","weight":"passing"},"source":"scene","summary":""})");

  base::Result<bool> readable = LocationReadable(ctx_, root_, places_["YARD"]);
  ASSERT_TRUE(readable.ok());
  EXPECT_TRUE(*readable);
  base::Result<LocationAnalysis> missing = a.Analyze(ctx_, "location_missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Analyze: read the place's record: no place location_missing in this story");

  PromptRender render;
  base::Result<std::string> name = a.RenderPrompt(ctx_, places_["YARD"], &render);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "YARD");
  EXPECT_EQ(render.prompt_id, "location-setting");
  // The heading is written even when there is just one section.
  EXPECT_EQ(render.user_prompt.rfind("===== location-setting =====\n", 0), 0u);
  EXPECT_NE(render.user_prompt.find("PLACE\nYARD\n1 of the story's 3 scenes are set here."), std::string::npos);
}

TEST_F(AnalyzerTest, LocationFromInjectedReads) {
  LocationAnalyzer a = location();
  // A place without any scene is refused while the calls are being built, before a model could be
  // asked.
  locationWork nothing;
  nothing.rec.name = "NOWHERE";
  base::Error refused = buildLocationCalls(a.base, ctx_, &nothing);
  EXPECT_TRUE(base::Is(refused, ErrPlaceWithoutScenes()));

  locationWork w;
  w.rec.id = "location_x";
  w.rec.name = "HOUSE";
  w.rec.total = 3;
  w.rec.scenes.resize(1);
  // Filled by position, so a change in the order of the scene's fields must be followed here. The
  // "What happens: " line is the source of the derived summary checked below.
  w.rec.scenes[0] = {"scene_1", "S1", "INT. HOUSE", "INT", "", "", 1, {}, {"What happens: Talk."}, {}, {}};
  w.rec.mentions = {{"the roof", {{"L1", "S1", "Up on the roof.", ""}}}};
  ASSERT_FALSE(buildLocationCalls(a.base, ctx_, &w));
  // One scene plus one mention gives setting and mentions; the story call needs a second scene.
  ASSERT_EQ(w.calls.size(), 2u);
  PromptRender render;
  ASSERT_FALSE(renderSections(a.base, ctx_, w.calls, "location_x", &render));
  EXPECT_EQ(render.user_prompt.rfind("===== location-setting =====\n", 0), 0u);
  EXPECT_NE(render.user_prompt.find("\n\n===== location-mentions =====\n"), std::string::npos);

  // Queued in call order, setting first and then mentions.
  mock_->AddResponse(R"({"stated":[],"changes":[{"change":"It floods.","scenes":["S1"]}],"atmosphere":"wet","suggested":[]})");
  mock_->AddResponse(
      R"({"wordings":[{"record":"W1","why":"roof","readings":[{"lines":["L1"],"reading":"part_of_this_place","which":""}]}]})");
  base::Result<LocationAnalysis> r = analyzeLocation(a, ctx_, "location_x", &w);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(mock_->GetCallCount(), 2);
  // Taken from the scene's line with its "What happens: " prefix removed.
  EXPECT_EQ(json(r->analysis.at("story").object.at("summary")), R"("Talk.")");
  EXPECT_EQ(r->changes, (std::vector<std::string>{"It floods."}));
  EXPECT_EQ(json(r->analysis.at("mentions")),
            R"({"wordings":[{"lines":[{"label":"L1","scene":"S1","text":"Up on the roof."}],)"
            R"("readings":[{"decided_by":"analysis","lines":["L1"],"reading":"part_of_this_place","which":""}],)"
            R"("record":"W1","why":"roof","wording":"the roof"}]})");
  EXPECT_EQ(r->user_prompt.find("===== "), std::string::npos);

  // Two scenes and a mention: story, setting and mentions, in that order.
  w.rec.scenes.push_back(w.rec.scenes[0]);
  // The copied scene needs its own id and label, or the record would hold the same scene twice.
  w.rec.scenes[1].id = "scene_2";
  w.rec.scenes[1].label = "S2";
  // The work is reused, so the calls of the first build are dropped before building again.
  w.calls.clear();
  ASSERT_FALSE(buildLocationCalls(a.base, ctx_, &w));
  std::vector<std::string> parts;
  for (const recordCall& c : w.calls) parts.push_back(c.part);
  EXPECT_EQ(parts, (std::vector<std::string>{"story", "setting", "mentions"}));
  mock_->ResetCallCount();
  base::Result<LocationAnalysis> three = analyzeLocation(a, ctx_, "location_x", &w);
  ASSERT_TRUE(three.ok()) << three.error().message();
  EXPECT_EQ(mock_->GetCallCount(), 3);
  // Nothing is queued this time, so the mock's own answers are used. Its mentions answer assigns
  // no reading to L1, and the guard reports the line instead of failing the analysis.
  EXPECT_EQ(json(three->analysis.at("_response_review").object.at("mentions")), R"(["W1 L1: read 0 times"])");
}

}  // namespace
}  // namespace tools::bot::analyzers
