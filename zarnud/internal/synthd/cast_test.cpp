/*
 * Tests the steps that turn a scene into a rendered table read: giving each line a voice, refusing
 * designed voices that are not locked, submitting the lines to an engine, and waiting for the
 * result. TableStory and FakeResolver stand in for the story data and the voice lookups, while the
 * engine is a TestEngine over a temporary directory. Each test builds its own input, so no state
 * passes from one step's test to the next. Refusals are read back with FindRejection, so that
 * reason, element and character are checked as fields beside the message text.
 */
#include "zarnud/internal/synthd/cast.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/synthd_testing.h"
#include "zarnud/internal/synthd/tableread.h"

namespace zarnud::synthd {
namespace {

const std::string kScene = "scene_01KAAAAAAAAAAAAAAAAAAAAAAA";

// Text and speaker come early here because nearly every case sets them; SceneElement itself takes
// order before text. The heading is the same for all elements, which is why a scene of several
// elements expects a single skipped slugline.
SceneElement el(const std::string& id, const std::string& kind, const std::string& text, const std::string& who = "",
                int64_t order = 0, const std::string& paren = "") {
  return SceneElement{id, kind, order, text, who, paren, "INT. LIGHTHOUSE - NIGHT"};
}

// A story of the elements given, the cast and the narrator.
class TableStory : public SceneStory {
 public:
  std::vector<SceneElement> elements;
  std::map<std::string, std::string> cast;
  std::string narrator;
  // Makes NarratorVoice fail; the call is still counted in info_reads.
  bool broken_info = false;
  // Counts the narrator lookups, so a test can tell that a scene without action never asked for
  // one.
  int info_reads = 0;
  base::Result<std::map<std::string, std::string>> CastVoices(const base::Context&, const std::string&) override {
    return cast;
  }
  base::Result<std::string> NarratorVoice(const base::Context&, const std::string&) override {
    info_reads++;
    if (broken_info) return base::Error::New("no info");
    return narrator;
  }
  base::Result<std::vector<SceneElement>> SceneElements(const base::Context&, const std::string&,
                                                        const std::string&) override {
    return elements;
  }
};

// What a case expects of a refusal. With a reason set, all four fields are compared and the case
// ends there; without one, the case's lines and skipped elements are compared instead.
struct Want {
  std::string reason;  // empty: cast
  std::string message;
  std::string element, character;
};

TEST(CastTest, ScenesCastLineByLine) {
  FakeResolver resolver;
  struct Case {
    std::string name;
    std::vector<SceneElement> elements;
    std::map<std::string, std::string> cast;
    std::string narrator;
    Want want;
    // Defaulted, as the refusal cases end before either list is looked at.
    std::vector<TableReadLine> lines = {};
    std::vector<SkippedSceneElement> skipped = {};
  };
  // character_bo is in the cast but with an empty voice, which must be refused as uncast just like
  // a missing entry, not passed on as a voice id.
  const std::map<std::string, std::string> cast = {{"character_ada", "preset:voicebox:vivian"}, {"character_bo", ""}};
  std::vector<Case> cases = {
      {"two lines and a transition",
       {el("dialogue_1", "dialogue", "Keep it lit.", "character_ada", 0, "quietly"),
        el("transition_1", "transition", "CUT TO:", "", 2),
        el("dialogue_2", "dialogue", "Always.", "character_ada", 1)},
       cast,
       "",
       {},
       {{"dialogue_1", "dialogue", "character_ada", "preset:voicebox:vivian", "Keep it lit."},
        {"dialogue_2", "dialogue", "character_ada", "preset:voicebox:vivian", "Always."}},
       {{kScene, "slugline", "INT. LIGHTHOUSE - NIGHT"},
        {"dialogue_1", "parenthetical", "quietly"},
        {"transition_1", "transition", "CUT TO:"}}},
      {"action without a narrator",
       {el("action_1", "action", "The lamp turns.")},
       cast,
       "",
       {"NO_NARRATOR_VOICE", "element action_1: the scene has action and the project has no narrator voice",
        "action_1"}},
      {"dialogue without a speaker",
       {el("dialogue_1", "dialogue", "Who?")},
       cast,
       "",
       {"UNATTRIBUTED_DIALOGUE", "element dialogue_1: dialogue has no speaking character", "dialogue_1"}},
      {"a character cast with no voice",
       {el("dialogue_1", "dialogue", "Me.", "character_bo")},
       cast,
       "",
       {"UNCAST_CHARACTER", "element dialogue_1: character character_bo has no cast voice", "dialogue_1",
        "character_bo"}},
      {"nothing to voice",
       {el("transition_1", "transition", "FADE OUT.")},
       cast,
       "",
       {"INVALID_INPUT", "scene " + kScene + " has no dialogue or action to read; skipped [{" + kScene +
                             " slugline INT. LIGHTHOUSE - NIGHT} {transition_1 transition FADE OUT.}]"}},
  };
  for (const Case& c : cases) {
    // A fresh story for each case, so info_reads starts from 0 and nothing of the previous scene
    // stays behind.
    TableStory story;
    story.elements = c.elements;
    story.cast = c.cast;
    story.narrator = c.narrator;
    base::Result<CastScene> got = AssembleTableRead(base::Context(), story, resolver, "/p", kScene);
    if (c.name == "two lines and a transition") {
      EXPECT_EQ(story.info_reads, 0);  // no action: no project info
    }
    if (!c.want.reason.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      const Rejection* r = FindRejection(got.error());
      // FindRejection gives null for an error that carries no rejection, so the pointer is
      // asserted before its fields are read.
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->reason, c.want.reason) << c.name;
      EXPECT_EQ(r->message, c.want.message) << c.name;
      EXPECT_EQ(r->element, c.want.element) << c.name;
      EXPECT_EQ(r->character, c.want.character) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->lines, c.lines) << c.name;
    EXPECT_EQ(got->skipped, c.skipped) << c.name;
  }

  // An action line needs the narrator, so the failing lookup is reached here. The caller sees a
  // fixed message, not the story's own "no info".
  TableStory story;
  story.elements = {el("action_1", "action", "The lamp turns.")};
  story.broken_info = true;
  base::Result<CastScene> broken = AssembleTableRead(base::Context(), story, resolver, "/p", kScene);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "could not read project info");
  // broken_info is still set, so this also shows that an empty scene is reported as not found and
  // not as a project info failure.
  story.elements.clear();
  broken = AssembleTableRead(base::Context(), story, resolver, "/stories/k.tolq", kScene);
  EXPECT_EQ(FindRejection(broken.error())->reason, "SCENE_NOT_FOUND");
  EXPECT_EQ(broken.error().message(), "scene " + kScene + " has no elements in /stories/k.tolq");
}

TEST(CastTest, DesignedVoicesMustBeLockedAndAreReadOnce) {
  FakeResolver resolver;
  // Neither design carries a locked take. The first has a name and the second has none, so the
  // refusal must quote "Keeper" for one and fall back to the id voice_design_b for the other.
  resolver.Set("voice_design_a", R"({"name":"Keeper","steeringKind":"instructions","description":"old sailor"})");
  resolver.Set("voice_design_b", R"({"steeringKind":"instructions","description":"young clerk"})");
  // Four lines share voice_design_a: two by character_ada, one by character_bo and one action line
  // with no character, which counts as the narrator. The preset in the last line has no take to
  // lock and must not be listed.
  std::vector<TableReadLine> lines = {
      {"dialogue_1", "dialogue", "character_ada", "voice_design_a", "One."},
      {"action_1", "action", "", "voice_design_a", "Two."},
      {"dialogue_2", "dialogue", "character_bo", "voice_design_a", "Three."},
      {"dialogue_3", "dialogue", "character_ada", "voice_design_a", "Four."},
      {"dialogue_4", "dialogue", "character_cy", "voice_design_b", "Five."},
      {"dialogue_5", "dialogue", "character_dee", "preset:voicebox:ryan", "Six."},
  };
  base::Error err = RequireLockedVoices(base::Context(), resolver, lines);
  const Rejection* r = FindRejection(err);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reason, "VOICE_NOT_LOCKED");
  EXPECT_EQ(r->message,
            R"(designed voice "Keeper", "voice_design_b" is not locked to a take; keep a take of it first)");
  // Six lines come down to two voices, in the order they first appear; character_ada speaks lines
  // one and four with the first voice but is listed once.
  ASSERT_EQ(r->voices.size(), 2u);
  EXPECT_EQ(r->voices[0].CharacterIDs, (std::vector<std::string>{"character_ada", "character_bo"}));
  EXPECT_TRUE(r->voices[0].Narrator);
  EXPECT_FALSE(r->voices[1].Narrator);
  // Four lines use this voice, yet it is looked up once.
  EXPECT_EQ(resolver.Reads("voice_design_a"), 1);
  // An empty Error converts to false, so this expects no refusal for the preset line alone.
  EXPECT_FALSE(RequireLockedVoices(base::Context(), resolver, {lines[5]}));
}

TEST(CastTest, ASubmittedRefusalNamesItsLine) {
  base::ScopedTempDir tmp;
  auto engine = TestEngine(tmp.path());
  FakeResolver resolver;
  // The first line is acceptable and the second is not, so the refusal has to point at the right
  // one of the two.
  std::vector<TableReadLine> lines = {
      {"dialogue_1", "dialogue", "character_ada", "preset:voicebox:vivian", "One."},
      {"dialogue_2", "dialogue", "character_bo", "preset:kittentts:Bella", "Two."},
  };
  base::Result<synth::Generation> g = SubmitTableRead(base::Context(), *engine, resolver, lines, 0.5);
  ASSERT_FALSE(g.ok());
  const Rejection* r = FindRejection(g.error());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reason, "UNSUPPORTED_VOICE_PROFILE");
  EXPECT_EQ(r->element, "dialogue_2");
  EXPECT_EQ(r->character, "character_bo");
  EXPECT_EQ(r->message,
            "element dialogue_2, character character_bo: line 2: voice profile \"preset:kittentts:Bella\" is voiced by "
            "kitten-tts, which a dialogue cannot use yet; generate its lines as speech");
  // Without the refused line the same call is accepted, which shows that the voice of the second
  // line was the sole obstacle.
  lines.pop_back();
  g = SubmitTableRead(base::Context(), *engine, resolver, lines, 0.5);
  ASSERT_TRUE(g.ok()) << g.error().message();
  EXPECT_EQ(g->state, synth::kQueued);
  EXPECT_TRUE(g->labels.empty());  // a table read is no take

  // The served lines of a scene take name the kind of each event.
  std::vector<ServedSceneTakeLine> served =
      ServeSceneTakeLines({{"dialogue_01KAAAAAAAAAAAAAAAAAAAAAAA", "Hi", "v", "take_1", true, 0, 10},
                           {"odd_1", "x", "v", "take_2", false, 10, 5}});
  EXPECT_EQ(served[0].element_type, "dialogue");
  // An id that tells no known kind leaves the type empty; the line is still served.
  EXPECT_EQ(served[1].element_type, "");
  EXPECT_TRUE(served[0].chosen);
}

TEST(CastTest, WaitingForARender) {
  base::ScopedTempDir tmp;
  auto engine = TestEngine(tmp.path());
  synth::Request req;
  synth::SpeechSynthesis s;
  s.text = "Hello.";
  req.task = s;
  req.provider = LocalSpeechProvider();
  req.cost.unpriced_consent = true;
  req.idempotency_key = "k";
  synth::Generation queued = *engine->Accept(base::Context(), req);
  // Kept short because the first wait below has to run out: nothing has run the generation yet.
  RenderWait quick{std::chrono::milliseconds(120), std::chrono::milliseconds(20)};
  Rendered r = AwaitRender(base::Context(), *engine, queued.id, quick);
  // Running out of time is an error, but the generation still comes back with it, so a caller
  // keeps the id of a render that may finish later.
  EXPECT_EQ(r.err.message(), "render did not finish: context deadline exceeded");
  EXPECT_EQ(r.generation.id, queued.id);

  // A run that fails, and one that succeeds without output.
  synth::Generation claimed = **engine->Next(base::Context());
  synth::ScriptedAdapter fails;
  // The adapter's reason, provider_rejected, does not appear in the wait's message, which is just
  // "render failed".
  fails.execute = [](auto&, auto&, auto&) -> base::Result<synth::Output> { return synth::Fail("provider_rejected"); };
  (void)engine->Run(base::Context(), &fails, claimed);
  r = AwaitRender(base::Context(), *engine, queued.id, quick);
  EXPECT_EQ(r.err.message(), "render failed");
  // Built by hand and not stored in the engine: a succeeded state alone must not be taken as proof
  // that there is an artifact.
  synth::Generation none;
  none.state = synth::kSucceeded;
  EXPECT_EQ(OutputArtifact(base::Context(), *engine, none).error().message(), "generation has no output");
  // An id the engine does not know must end in an error too, not in an empty success.
  EXPECT_FALSE(AwaitRender(base::Context(), *engine, "gen_missing", quick).err.ok());
}

}  // namespace
}  // namespace zarnud::synthd
