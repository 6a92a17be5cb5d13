/*
 * Drives the take routes end to end against a sample story package, an engine and a fake voice
 * resolver, all set up per test in a temporary directory. A request for a take queues a
 * generation; a scripted adapter then plays the part of the voice engine, and the worker's code
 * records the result in the package, where the listing, audio, peaks, choice and removal routes
 * find it. The tests run the queue by hand, so a generation has to be requested before it can be
 * claimed. Answers are mostly compared as exact JSON text, so member order and the final newline
 * count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/routes/synthesis/takes_routes.h"
#include "zarnud/internal/synthd/synthd_testing.h"
#include "zarnud/internal/synthd/worker.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::synthd {
namespace {

using ::testing::HasSubstr;

// The error answer; more holds the extra members, each led by a comma.
std::string err(const std::string& code, const std::string& message, const std::string& more = "") {
  // Nothing is escaped here, so message and more must already be valid inside JSON. With more as
  // ,"takeId":"t" the extra member lands inside the error object, right after the message.
  return R"({"error":{"code":")" + code + R"(","message":")" + message + "\"" + more + "}}\n";
}

// Gives the member's raw JSON text, so a string keeps its quotes: a queued state reads as
// "queued", quotes included. A missing member, or a body that does not parse, gives empty text,
// which is how the tests tell an absent member from an empty JSON string.
std::string member(const std::string& body, const std::string& name) {
  std::map<std::string, jsonx::RawValue> m;
  (void)jsonx::Unmarshal(body, &m);
  return m[name].text;
}

// The sample package, its characters cast to Kitten voices; the first
// dialogue, action and transition events of the story.
class TakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolq::InitLibrary();
    base::Result<std::string> root = tolqdatatest::ImportSample(tmp_.path());
    ASSERT_TRUE(root.ok()) << root.error().message();
    root_ = *root;
    base::Result<tolq::Model> model = tolq::ReadModel(base::Context(), root_);
    ASSERT_TRUE(model.ok());
    for (const tolq::ModelScene& scene : model->scenes) {
      for (const tolq::ModelEvent& e : scene.events) {
        // Kinds other than the three also land on transition_ here; the kind check two lines down
        // keeps their ids out of it.
        std::string& slot = e.kind == "dialogue" ? dialogue_ : e.kind == "action" ? action_ : transition_;
        // Must run before the slot is filled: dialogue_ is still empty only at the first dialogue
        // event, so the speaker belongs to the same event as dialogue_.
        if (e.kind == "dialogue" && dialogue_.empty()) speaker_ = e.character_id;
        if (slot.empty() && (e.kind == "dialogue" || e.kind == "action" || e.kind == "transition")) slot = e.id;
      }
    }
    ASSERT_FALSE(dialogue_.empty() || action_.empty() || transition_.empty());
    for (const tolq::ModelCharacter& c : model->characters) {
      // WriteCasting returns an error that is false on success, hence ASSERT_FALSE. Casting every
      // character lets the dialogue request succeed by default; the refusal cases change the cast
      // from there.
      ASSERT_FALSE(
          tolqdata::WriteCasting(base::Context(), root_, c.id, {"preset:kittentts:Bella", "Bella"}, NewLedgerChange()));
    }
    engine_ = TestEngine(tmp_.path());
    resolver_ = std::make_shared<FakeResolver>();
    takes_ = TakesHandler(engine_, std::make_shared<PackageStory>(), resolver_);
    detail_ = TakeDetailHandler();
    // The remover is what ties the generic removal route to events: the key names the query member
    // that is read, and the id found there reaches DeleteVoiceTakes as the event.
    remove_ = RemoveTakesHandler("eventId", [](const base::Context& ctx, const std::string& p, const std::string& e,
                                               const std::vector<std::string>& ids, const tolq::LedgerChange& c) {
      return tolq::DeleteVoiceTakes(ctx, p, e, ids, c);
    });
  }

  std::string query(const std::string& event) { return "?project=" + root_ + "&eventId=" + event; }
  // The event is spliced in unescaped and more follows its closing quote, so more has to start
  // with a comma. Some cases use this to smuggle in a second member through the event argument.
  std::string body(const std::string& event, const std::string& more = "") {
    return R"({"project":")" + root_ + R"(","eventId":")" + event + "\"" + more + "}";
  }

  // Runs the next queued generation with a scripted WAV, as the worker does.
  synth::Generation runNext(const std::string& wav) {
    synth::ScriptedAdapter adapter;
    adapter.execute = [wav](auto&, auto&, auto&) -> base::Result<synth::Output> {
      return synth::Output{wav, "audio/wav"};
    };
    // Unwraps the result and then the optional claim without a check, so a take must have been
    // requested successfully beforehand.
    synth::Generation claimed = **engine_->Next(base::Context());
    WorkerOptions o;
    o.engine = engine_;
    RunOneSynth(base::Context(), o, &adapter, claimed);
    // The claimed copy dates from before the run; reading the generation again shows its final
    // state and whether its artifacts were consumed.
    return *engine_->Get(base::Context(), claimed.id);
  }

  // Declared first and so destroyed last: the directory outlives the engine and the handlers that
  // work in it.
  base::ScopedTempDir tmp_;
  std::string root_, dialogue_, action_, transition_, speaker_;
  std::shared_ptr<synth::Engine> engine_;
  std::shared_ptr<FakeResolver> resolver_;
  server::Handler takes_, detail_, remove_;
};

TEST_F(TakesTest, ATakeFromRequestToPackageAndBack) {
  // The answer is 202 because the take does not exist yet, only a queued generation and the
  // resolved line with its speaker and voice.
  Answer accepted = Call(takes_, "POST", "/api/synth/takes", body(dialogue_));
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  EXPECT_EQ(member(member(accepted.body, "generation"), "state"), R"("queued")");
  std::string line = member(accepted.body, "line");
  EXPECT_THAT(line, HasSubstr(R"("kind":"dialogue","characterId":")" + speaker_));
  EXPECT_THAT(line, HasSubstr(R"("voiceProfileId":"preset:kittentts:Bella")"));

  const std::string wav = synth::TestWAV(24000, 1, 4800);
  synth::Generation done = runNext(wav);
  EXPECT_EQ(done.state, synth::kSucceeded);
  EXPECT_TRUE(done.artifacts.empty());  // consumed once recorded
  auto [take, media] = TakeIDs(done);
  // The take id is derived from the generation, so asking twice gives the same one. That lets a
  // repeated recording be recognised instead of adding a second take.
  EXPECT_EQ(TakeIDs(done).first, take);
  // The prefix "take_" has 5 characters and the identifier after it 26.
  EXPECT_EQ(take.size(), 5u + 26u);

  Answer listed = Call(takes_, "GET", "/api/synth/takes" + query(dialogue_));
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::string takes = member(listed.body, "takes");
  EXPECT_THAT(takes, HasSubstr(R"("id":")" + take + "\""));
  EXPECT_THAT(takes, HasSubstr(R"("generationId":")" + done.id + "\""));
  EXPECT_THAT(takes, HasSubstr(R"("stale":false)"));
  EXPECT_THAT(takes, HasSubstr("/api/synth/takes/" + take + "/audio?eventId="));
  // No choice has been made, so the member is absent; a present but empty string would read as two
  // quotes.
  EXPECT_EQ(member(listed.body, "chosenTakeId"), "");
  Answer audio = Call(detail_, "GET", "/api/synth/takes/" + take + "/audio" + query(dialogue_));
  EXPECT_EQ(audio.body, wav);
  EXPECT_EQ(audio.content_type, "audio/wav");
  EXPECT_EQ(Call(detail_, "GET", "/api/synth/takes/" + take + "/peaks" + query(dialogue_)).status, 200);

  // Recording the same generation again changes nothing.
  EXPECT_TRUE(*RecordSynthTake(base::Context(), wav, done));
  EXPECT_EQ(Call(takes_, "GET", "/api/synth/takes" + query(dialogue_)).body, listed.body);

  const std::string chosen = "/api/synth/takes/" + take + "/chosen" + query(dialogue_);
  EXPECT_EQ(Call(detail_, "PUT", chosen).status, 204);
  // Choosing the take that is already chosen succeeds again with the same status.
  EXPECT_EQ(Call(detail_, "PUT", chosen).status, 204);
  EXPECT_EQ(member(Call(takes_, "GET", "/api/synth/takes" + query(dialogue_)).body, "chosenTakeId"),
            "\"" + take + "\"");
  const std::string removal = "/api/synth/takes/remove" + query(dialogue_);
  // Bulk removal refuses the chosen take and names it. The take survives this, which the single
  // deletion further down depends on.
  EXPECT_EQ(
      Call(remove_, "POST", removal, R"({"takeIds":[")" + take + R"("]})").body,
      err("TAKE_CHOSEN", "the chosen take cannot be removed with the unchosen ones", R"(,"takeId":")" + take + "\""));
  std::string absent = "take_01KAAAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_EQ(Call(remove_, "POST", removal, R"({"takeIds":[")" + absent + R"("]})").body,
            err("TAKE_NOT_FOUND", "a named take does not exist", R"(,"takeId":")" + absent + "\""));
  // The same id given twice is refused as a bad request.
  EXPECT_EQ(Call(remove_, "POST", removal, R"({"takeIds":[")" + absent + R"(",")" + absent + R"("]})").status, 400);
  EXPECT_EQ(Call(remove_, "POST", removal, R"({"takeIds":[]})").body,
            err("INVALID_INPUT", "project, eventId and a non-empty takeIds are required"));
  // Unlike the bulk removal, deleting a single take is allowed while it is chosen, and it clears
  // the choice too, as the listing below shows.
  EXPECT_EQ(Call(detail_, "DELETE", "/api/synth/takes/" + take + query(dialogue_)).status, 204);
  Answer after = Call(takes_, "GET", "/api/synth/takes" + query(dialogue_));
  EXPECT_EQ(member(after.body, "takes"), "[]");
  EXPECT_EQ(member(after.body, "chosenTakeId"), "");
  EXPECT_EQ(Call(detail_, "GET", "/api/synth/takes/" + take + "/audio" + query(dialogue_)).body,
            err("NOT_FOUND", "no such take or event"));
  // The path is a known one, so the wrong method answers 405 although the take is already gone.
  EXPECT_EQ(Call(detail_, "PUT", "/api/synth/takes/" + take + "/audio" + query(dialogue_)).status, 405);
  EXPECT_EQ(Call(detail_, "DELETE", "/api/synth/takes/" + take).body,
            err("INVALID_INPUT", "project, eventId and a take id are required"));
}

TEST_F(TakesTest, RefusedTakeRequests) {
  // The designed voice carries a description but no locked voice, which is what the
  // VOICE_NOT_LOCKED case relies on.
  resolver_->Set("voice_design", R"({"name":"Keeper","steeringKind":"instructions","description":"old"})");
  // setup runs just before the request. body is the text put in the place of the event id, except
  // for a lone "{", which is sent as the whole request.
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string body;
    int status;
    std::string contains;
  };
  // The cases share one package and their order matters: the designed voice cast in one case stays
  // until the next recasts the speaker to Kitten, and the check after the loop needs that last
  // cast.
  std::vector<Case> cases = {
      {"not JSON", [] {}, "{", 400, "a JSON body with project and eventId is required"},
      {"no event id", [] {}, "x", 400, "x is not an event id"},
      {"a transition", [] {}, transition_, 400,
       "event " + transition_ + " is transition; only dialogue and action lines are voiced"},
      {"action without a narrator", [] {}, action_, 422, R"("code":"NO_NARRATOR_VOICE","element":")" + action_},
      {"an unlocked designed voice",
       [&] {
         ASSERT_FALSE(
             tolqdata::WriteCasting(base::Context(), root_, speaker_, {"voice_design", "Keeper"}, NewLedgerChange()));
       },
       dialogue_, 422, R"("code":"VOICE_NOT_LOCKED")"},
      {"direction on a Kitten voice",
       [&] {
         ASSERT_FALSE(tolqdata::WriteCasting(base::Context(), root_, speaker_, {"preset:kittentts:Bella", "Bella"},
                                             NewLedgerChange()));
       },
       dialogue_ + R"(","direction":"softly)", 400,
       "\"message\":\"element " + dialogue_ + ", character " + speaker_ +
           ": This voice's engine takes no direction.\""},
  };
  for (const Case& c : cases) {
    c.setup();
    std::string b = c.body == "{" ? "{" : body(c.body);
    Answer a = Call(takes_, "POST", "/api/synth/takes", b);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_THAT(a.body, HasSubstr(c.contains)) << c.name;
  }
  // Repeats the last case's request to check the members that place the error: the character, the
  // code and the element.
  EXPECT_THAT(Call(takes_, "POST", "/api/synth/takes", body(dialogue_ + R"(","direction":"softly)")).body,
              HasSubstr(R"("character":")" + speaker_ + R"(","code":"INVALID_INPUT","element":")" + dialogue_));
  EXPECT_EQ(Call(takes_, "GET", "/api/synth/takes?project=" + root_).body,
            err("INVALID_INPUT", "tolq: invalid entity ID: project and eventId are required"));
  EXPECT_EQ(Call(takes_, "PUT", "/api/synth/takes").body, err("METHOD_NOT_ALLOWED", "GET or POST only"));

  // Without an engine only the request for a take needs one.
  server::Handler bare = TakesHandler(nullptr, std::make_shared<PackageStory>(), resolver_);
  // Asking for a take answers 503 without an engine, while the listing reads the package and still
  // works.
  EXPECT_EQ(Call(bare, "POST", "/api/synth/takes", body(dialogue_)).status, 503);
  EXPECT_EQ(Call(bare, "GET", "/api/synth/takes" + query(dialogue_)).status, 200);
}

TEST_F(TakesTest, AStereoTakeHasNoPeaks) {
  ASSERT_EQ(Call(takes_, "POST", "/api/synth/takes", body(dialogue_)).status, 202);
  // The second argument is the channel count. A stereo recording is accepted and stored as a take;
  // only drawing its peaks is refused.
  synth::Generation done = runNext(synth::TestWAV(24000, 2, 8));
  std::string take = TakeIDs(done).first;
  Answer peaks = Call(detail_, "GET", "/api/synth/takes/" + take + "/peaks" + query(dialogue_));
  EXPECT_EQ(peaks.body,
            err("AUDIO_NOT_DECODABLE", "the recording is not audio zarnud can draw: 2 channels; only mono is joined"));
}

TEST_F(TakesTest, ARunWhoseTakeWasNotRecordedIsRecordedAtTheNextStart) {
  ASSERT_EQ(Call(takes_, "POST", "/api/synth/takes", body(dialogue_)).status, 202);
  // The run ends, then the daemon stops before the recording.
  synth::ScriptedAdapter adapter;
  const std::string wav = synth::TestWAV(24000, 1, 480);
  adapter.execute = [&](auto&, auto&, auto&) -> base::Result<synth::Output> { return synth::Output{wav, "audio/wav"}; };
  synth::Generation claimed = **engine_->Next(base::Context());
  // Calls the engine directly instead of RunOneSynth, so the generation succeeds and keeps its
  // artifact but no take is written, as the empty listing confirms.
  ASSERT_FALSE(engine_->Run(base::Context(), &adapter, claimed).err);
  EXPECT_EQ(member(Call(takes_, "GET", "/api/synth/takes" + query(dialogue_)).body, "takes"), "[]");

  RecordLeftoverTakes(base::Context(), *engine_);
  std::string listed = Call(takes_, "GET", "/api/synth/takes" + query(dialogue_)).body;
  EXPECT_THAT(listed, HasSubstr(R"("generationId":")" + claimed.id + "\""));
  // Recording the leftover also consumes its artifacts, so the next pass finds nothing to do for
  // this generation.
  EXPECT_TRUE(engine_->Get(base::Context(), claimed.id)->artifacts.empty());
  RecordLeftoverTakes(base::Context(), *engine_);  // a further start adds none
  EXPECT_EQ(Call(takes_, "GET", "/api/synth/takes" + query(dialogue_)).body, listed);
}

}  // namespace
}  // namespace zarnud::synthd
