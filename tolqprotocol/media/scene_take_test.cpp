/*
 * Exercises recording, choosing, deleting and staleness of scene takes against an imported
 * package, plus the timing rule and the audio inventory on their own. The fixture brings the
 * package to two ledger changes, and Recording() then builds a take whose texts and voices match
 * that story, so it starts out current. The staleness tables hold deferred edits: for each one a
 * fresh package is made, the take is recorded, the edit is run and staleness is asked, in that
 * order. A base::Error converts to true when it holds a failure, so EXPECT_FALSE on a call that
 * returns one means the call succeeded.
 */
#include "tolqprotocol/media/scene_take.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/media/audio_assets.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/media/take_rules.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using storetest::TestID;

// The text and voice are fillers. RecordSceneTake replaces them with those of the line take, so a
// test that compares them after recording expects the line take's values, not "t" or "v".
SceneTakeLine Line(std::string event, std::string take, int64_t start, int64_t duration) {
  SceneTakeLine l;
  l.event_id = std::move(event);
  l.take_id = std::move(take);
  l.text = "t";
  l.voice_profile_id = "v";
  l.start_ms = start;
  l.duration_ms = duration;
  return l;
}

// The id is what ties a casting to a recorded line: SetUp's "voice_bob" equals the voice that
// Recording() gives the dialogue take.
CharacterCasting Casting(std::string id, std::string name) {
  CharacterCasting c;
  c.voice_profile_id = std::move(id);
  c.voice_profile_name = std::move(name);
  return c;
}

TEST(SceneTakeTimingTest, LinesFollowEachOther) {
  const std::string e = TestID("action_", 1), t = TestID("take_", 1);
  // The first line ends at 0+1000 = 1000 ms and the second starts at 1500 ms, so a pause between
  // lines, here 500 ms, is allowed.
  EXPECT_FALSE(validateSceneTakeTiming({Line(e, t, 0, 1000), Line(e, t, 1500, 500)}));
  struct Case {
    std::vector<SceneTakeLine> lines;
    const char* text;
  };
  // Each case breaks one rule: 900 lies before the previous end at 1000, a first line starts at 10
  // instead of 0, and a duration is 0. Line numbers in the message count from 0, and the end
  // before the first line is taken as 0 ms.
  const Case cases[] = {
      {{Line(e, t, 0, 1000), Line(e, t, 900, 500)},
       "scene take line 1 timing 900+500 ms does not follow the line before it (ended at 1000 ms)"},
      {{Line(e, t, 10, 1000)},
       "scene take line 0 timing 10+1000 ms does not follow the line before it (ended at 0 ms)"},
      {{Line(e, t, 0, 0)}, "scene take line 0 timing 0+0 ms does not follow the line before it (ended at 0 ms)"},
  };
  for (const Case& c : cases) {
    base::Error err = validateSceneTakeTiming(c.lines);
    EXPECT_TRUE(base::Is(err, ErrNotConform()));
    EXPECT_EQ(err.message(), std::string("tolq: document does not conform: ") + c.text);
  }
}

// Stages event into the draft, lists it in the story index and places it at
// position at of the composition's first segment.
base::Error PlaceEvent(const base::Context& ctx, StoryDataDraft* d, const std::string& composition, const Event& event,
                       size_t at) {
  // Event, index and composition are staged in one draft, so the event, its listing and its
  // placement are committed together. The first failure ends the call and is handed back to the
  // surrounding edit.
  if (base::Error err = StageStoryDocument(ctx, d, event.id, event)) return err;
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d, "");
  if (!index.ok()) return index.error();
  index->events.push_back(event.id);
  if (base::Error err = StageStoryDocument(ctx, d, "", *index)) return err;
  base::Result<Composition> c = ReadStoryDraftDocument<Composition>(d, composition);
  if (!c.ok()) return c.error();
  std::vector<PlacedEvent>& placed = c->segments[0].events;
  // Clamping lets a caller pass a large position to append: with 3 events placed, 99 becomes 3,
  // the end. Without it the iterator would run past the vector.
  placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(std::min(at, placed.size())), PlacedEvent{event.id, 0, 0});
  return StageStoryDocument(ctx, d, composition, *c);
}

// Leaves character_id unset, which suits actions and transitions; a caller that adds dialogue sets
// it afterwards.
Event NewEvent(std::string id, std::string text) {
  Event e;
  e.id = std::move(id);
  e.text = std::move(text);
  return e;
}

class SceneTakeTest : public ::testing::Test {
 protected:
  // The table tests also call this for each case. It replaces pkg_, so no take or edit carries
  // over from the case before; the first case simply gets a second new package, since gtest has
  // run SetUp once by then.
  void SetUp() override {
    mediatest::BindTypes();
    pkg_ = std::make_unique<drafttest::TwoScenePackage>();
    ASSERT_TRUE(pkg_->import().ok()) << pkg_->import().error().message();
    // Scene 1 holds its slugline, an action, Bob's dialogue and, closing
    // it, a transition that no read voices. The narrator reads action
    // lines; Bob's casting reads his dialogue.
    base::Result<LedgerChange> c = EditStoryData(
        ctx_, root(),
        [&](StoryDataDraft* d) -> base::Error {
          // Position 2 puts the transition behind the action and the dialogue, which stay at 0 and
          // 1, where the reordering case swaps them.
          if (base::Error err = PlaceEvent(ctx_, d, s().composition, NewEvent(kCut, "CUT TO:"), 2)) return err;
          Info info = pkg_->info();
          // Recording() gives the action's take this same voice, and the dialogue's take the voice
          // cast for Bob below. If either differed, the take would be stale before any test
          // changed something.
          info.narrator_voice_profile_id = "voice_narrator";
          // The empty key is shared by Info here and StoryIndex in PlaceEvent; the C++ type tells
          // the two documents apart.
          if (base::Error err = StageStoryDocument(ctx_, d, "", info)) return err;
          // The casting belongs to Bob's profile.
          CharacterProfile bob;
          bob.id = s().bob;
          bob.name = "BOB";
          if (base::Error err = StageStoryDocument(ctx_, d, bob.id, bob)) return err;
          CharacterCasting casting = Casting("voice_bob", "Bob's voice");
          return StageStoryDocument(ctx_, d, s().bob, casting);
        },
        mediatest::Edit(2));
    ASSERT_TRUE(c.ok()) << c.error().message();
  }
  const std::string& root() { return pkg_->root(); }
  const claimstest::TwoScene& s() { return pkg_->story(); }
  // The import and SetUp's edit account for 2 changes, so one recording brings the count to 3. A
  // failed load gives 0, which no test expects, so it surfaces as a wrong count.
  size_t Changes() {
    base::Result<Handle<Ledger>> l = Load<Ledger>(ctx_, root(), "");
    return l.ok() ? l->Value()->changes.size() : 0;
  }

  // The scene take of scene 1 with its two line takes, recorded in one change.
  SceneTakeRecording Recording() {
    VoiceTakeRecording a = mediatest::Recording(s().action1, 1, mediatest::Wav(1));
    // Text and voice have to equal what the story holds for this event, since staleness compares
    // them with the current event and casting.
    a.take.text = "Anna opens the old cellar door.";
    a.take.voice_profile_id = "voice_narrator";
    VoiceTakeRecording b = mediatest::Recording(s().dialogue1, 2, mediatest::Wav(2));
    b.take.text = "She went to the garden.";
    b.take.voice_profile_id = "voice_bob";
    // The first test looks for this string as the attribution text of the scene take's media
    // entry.
    b.take.reference_source = "Bob's reading";
    SceneTakeRecording r;
    r.take.id = TestID("scene_take_", 1);
    r.take.scene_id = s().scene1;
    r.take.media_asset_id = TestID("media_", 10);
    r.take.created_at = "2026-01-03T00:00:00Z";
    // The action runs from 0 to 1000 ms and the dialogue from 1500 to 2000 ms, which meets the
    // timing rule. Each line names the id of a line take that travels in the same recording.
    r.take.lines = {Line(s().action1, a.take.id, 0, 1000), Line(s().dialogue1, b.take.id, 1500, 500)};
    // The same bytes on each call are what make a second Recording() count as the take already
    // recorded.
    r.audio = mediatest::Wav(9);
    r.media = a.media;
    r.line_takes = {a, b};
    r.change = mediatest::Edit(3);
    return r;
  }

  // Records the scene take of Recording(), applies change, and answers
  // whether the take is stale then.
  base::Result<bool> StaleAfter(const std::function<base::Error()>& change) {
    base::Result<SceneTake> t = RecordSceneTake(ctx_, root(), Recording());
    if (!t.ok()) return t.error();
    // A failed edit comes back as an error and is not mistaken for an answer, so a case cannot
    // pass when its edit did not land.
    if (base::Error err = change()) return err;
    return SceneTakeStale(ctx_, root(), s().scene1, t->id);
  }

  // The change of one story edit.
  std::function<base::Error()> Edit(std::function<base::Error(StoryDataDraft*)> edit) {
    // Nothing runs until the returned function is called, so a table can be built first and each
    // edit applied later to the package current at that time. The edit is captured by copy because
    // the argument is gone by then.
    return [this, edit] {
      base::Result<LedgerChange> c = EditStoryData(ctx_, root(), edit, mediatest::Edit(4));
      return c.ok() ? base::Error() : c.error();
    };
  }

  // The story edit that changes one event.
  std::function<base::Error()> EditEvent(const std::string& id, std::function<void(Event*)> f) {
    // The id is copied when the table is built, before the loop's SetUp replaces the package. An
    // id such as s().action1 therefore has to be the same in each new TwoScenePackage.
    return Edit([this, id, f](StoryDataDraft* d) -> base::Error {
      base::Result<Event> e = ReadStoryDraftDocument<Event>(d, id);
      if (!e.ok()) return e.error();
      f(&*e);
      return StageStoryDocument(ctx_, d, id, *e);
    });
  }

  // Initialised with the fixture object, before SetUp runs and places this event.
  const std::string kCut = TestID("transition_", 1);
  base::Context ctx_ = base::Background();
  // root() and s() hand out references reached through this pointer, so call them again after
  // SetUp instead of keeping an earlier reference.
  std::unique_ptr<drafttest::TwoScenePackage> pkg_;
};

TEST_F(SceneTakeTest, RecordsLineTakesAndSceneTakeInOneChange) {
  SceneTakeRecording r = Recording();
  // Differs from the line take's text on purpose: the check below shows that the line take's text
  // replaces the caller's.
  r.take.lines[0].text = "caller text";
  base::Result<SceneTake> t = RecordSceneTake(ctx_, root(), r);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(Changes(), 3u);
  EXPECT_EQ(t->lines[0].text, "Anna opens the old cellar door.");
  EXPECT_EQ(t->lines[1].voice_profile_id, "voice_bob");
  base::Result<bool> stale = SceneTakeStale(ctx_, root(), s().scene1, t->id);
  ASSERT_TRUE(stale.ok()) << stale.error().message();
  EXPECT_FALSE(*stale);

  base::Result<AudioAssetInventory> inv = ReadAudioAssets(ctx_, root());
  ASSERT_TRUE(inv.ok()) << inv.error().message();
  ASSERT_EQ(inv->line_takes.size(), 2u);
  ASSERT_EQ(inv->scene_takes.size(), 1u);
  EXPECT_EQ(inv->line_takes[0].take.event_id, s().action1);
  EXPECT_EQ(inv->line_takes[1].take.event_id, s().dialogue1);
  // Compared with a filled optional, because an empty one means staleness was not answered, which
  // is not the same as false.
  EXPECT_EQ(inv->scene_takes[0].stale, std::optional<bool>(false));
  ASSERT_TRUE(inv->scene_takes[0].media.has_value());
  EXPECT_EQ(inv->scene_takes[0].media->attribution_text, "Bob's reading");

  // Recording it again commits nothing.
  ASSERT_TRUE(RecordSceneTake(ctx_, root(), Recording()).ok());
  // The count stays at 3 although the first recording carried another caller text: a repeat is
  // recognised by its audio.
  EXPECT_EQ(Changes(), 3u);
}

TEST_F(SceneTakeTest, AbsentSceneIsRefused) {
  SceneTakeRecording r = Recording();
  // The rest of the recording is left as in the passing test, so the refusal comes from the scene
  // alone.
  r.take.scene_id = TestID("scene_", 9);
  base::Result<SceneTake> t = RecordSceneTake(ctx_, root(), r);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(base::Is(t.error(), ErrNotFound()));
  // rfind with position 0 tests for a prefix: the message has to open with the scene's id, and the
  // cause may follow it.
  EXPECT_EQ(t.error().message().rfind("scene take scene " + r.take.scene_id + ": ", 0), 0u) << t.error().message();
}

TEST_F(SceneTakeTest, EachChangeOfWhatTheTakeWasMadeFromMakesItStale) {
  struct Case {
    const char* name;
    std::function<base::Error()> change;
  };
  const Case cases[] = {
      {"action added to the scene", Edit([this](StoryDataDraft* d) {
         // Position 99 is clamped to the end, behind the closing transition, so a new action
         // counts even when an unspoken event stands before it.
         return PlaceEvent(ctx_, d, s().composition, NewEvent(TestID("action_", 9), "Thunder."), 99);
       })},
      {"dialogue added before the lines", Edit([this](StoryDataDraft* d) {
         Event e = NewEvent(TestID("dialogue_", 9), "Who's there?");
         // The new line gets Bob's cast voice and comes first, so both recorded lines move one
         // place down.
         e.character_id = s().bob;
         return PlaceEvent(ctx_, d, s().composition, e, 0);
       })},
      {"lines placed in another order", Edit([this](StoryDataDraft* d) -> base::Error {
         base::Result<Composition> c = ReadStoryDraftDocument<Composition>(d, s().composition);
         if (!c.ok()) return c.error();
         // Events, texts and voices stay the same, so the order alone has to be enough to make the
         // take stale.
         std::swap(c->segments[0].events[0], c->segments[0].events[1]);
         return StageStoryDocument(ctx_, d, s().composition, *c);
       })},
      {"line text edited", EditEvent(s().action1, [](Event* e) { e->text = "Anna shuts the door."; })},
      {"character recast", Edit([this](StoryDataDraft* d) {
         // Changes the voice of the dialogue line only, since the narrator reads the action.
         return StageStoryDocument(ctx_, d, s().bob, Casting("voice_other", "Other"));
       })},
      {"narrator changed", Edit([this](StoryDataDraft* d) {
         Info info = pkg_->info();
         // The counterpart of the recast case: only the action line's voice changes.
         info.narrator_voice_profile_id = "voice_new";
         return StageStoryDocument(ctx_, d, "", info);
       })},
      {"another take chosen for a line",
       [this]() -> base::Error {
         VoiceTakeRecording other = mediatest::Recording(s().dialogue1, 5, mediatest::Wav(5));
         other.change = mediatest::Edit(6);
         base::Result<VoiceTake> recorded = RecordVoiceTake(ctx_, root(), other);
         if (!recorded.ok()) return recorded.error();
         // This step is what makes the take stale. Recording a further take without choosing it
         // leaves the scene take current, as ChoosingAnotherLineTakeMakesItStale shows.
         return ChooseVoiceTake(ctx_, root(), s().dialogue1, other.take.id, mediatest::Edit(7));
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    base::Result<bool> stale = StaleAfter(c.change);
    ASSERT_TRUE(stale.ok()) << c.name << ": " << stale.error().message();
    EXPECT_TRUE(*stale) << c.name;
  }
}

TEST_F(SceneTakeTest, ChangesNoListenerHearsLeaveItCurrent) {
  struct Case {
    const char* name;
    std::function<base::Error()> change;
  };
  const Case cases[] = {
      {"nothing changed", [] { return base::Error(); }},
      {"transition added before the lines", Edit([this](StoryDataDraft* d) {
         // At position 0 the transition shifts both lines within the segment, but the sequence of
         // spoken events, which is what gets compared, stays the same.
         return PlaceEvent(ctx_, d, s().composition, NewEvent(TestID("transition_", 2), "FADE IN:"), 0);
       })},
      {"transition text edited", EditEvent(kCut, [](Event* e) { e->text = "SMASH CUT TO:"; })},
      {"lines placed at other times", Edit([this](StoryDataDraft* d) -> base::Error {
         base::Result<Composition> c = ReadStoryDraftDocument<Composition>(d, s().composition);
         if (!c.ok()) return c.error();
         // Moving each event by the same 250 ms keeps their order. The take has its own start
         // times, 0 and 1500 ms, and these are not held against the placement.
         for (PlacedEvent& p : c->segments[0].events) p.start_ms += 250;
         return StageStoryDocument(ctx_, d, s().composition, *c);
       })},
  };
  for (const Case& c : cases) {
    SetUp();
    base::Result<bool> stale = StaleAfter(c.change);
    ASSERT_TRUE(stale.ok()) << c.name << ": " << stale.error().message();
    EXPECT_FALSE(*stale) << c.name;
  }
}

TEST_F(SceneTakeTest, ChoosingAnotherLineTakeMakesItStale) {
  base::Result<SceneTake> t = RecordSceneTake(ctx_, root(), Recording());
  ASSERT_TRUE(t.ok()) << t.error().message();
  VoiceTakeRecording other = mediatest::Recording(s().action1, 5, mediatest::Wav(5));
  other.change = mediatest::Edit(6);
  ASSERT_TRUE(RecordVoiceTake(ctx_, root(), other).ok());
  // The second take exists but is not chosen yet, so the action's current choice is still the take
  // heard in the scene.
  EXPECT_FALSE(*SceneTakeStale(ctx_, root(), s().scene1, t->id));
  ASSERT_FALSE(ChooseVoiceTake(ctx_, root(), s().action1, other.take.id, mediatest::Edit(7)));
  EXPECT_TRUE(*SceneTakeStale(ctx_, root(), s().scene1, t->id));
}

TEST_F(SceneTakeTest, TwoCompositionsLeaveStaleUnanswered) {
  base::Result<SceneTake> t = RecordSceneTake(ctx_, root(), Recording());
  ASSERT_TRUE(t.ok()) << t.error().message();
  const std::string second = TestID("composition_", 2);
  base::Result<LedgerChange> c = EditStoryData(
      ctx_, root(),
      [&](StoryDataDraft* d) -> base::Error {
        base::Result<Composition> comp = ReadStoryDraftDocument<Composition>(d, s().composition);
        if (!comp.ok()) return comp.error();
        // The copy places the same events under a new id, which is why asking about the second
        // composition by name further down answers "not stale".
        comp->id = second;
        comp->name = "Second cut";
        if (base::Error err = StageStoryDocument(ctx_, d, second, *comp)) return err;
        base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d, "");
        if (!index.ok()) return index.error();
        index->compositions.push_back(second);
        return StageStoryDocument(ctx_, d, "", *index);
      },
      mediatest::Edit(4));
  ASSERT_TRUE(c.ok()) << c.error().message();
  base::Result<bool> stale = SceneTakeStale(ctx_, root(), s().scene1, t->id);
  ASSERT_FALSE(stale.ok());
  EXPECT_NE(stale.error().message().find("the package holds 2 compositions"), std::string::npos);
  EXPECT_FALSE(*SceneTakeStaleFor(ctx_, root(), second, s().scene1, t->id));

  base::Result<AudioAssetInventory> inv = ReadAudioAssets(ctx_, root());
  ASSERT_TRUE(inv.ok()) << inv.error().message();
  ASSERT_EQ(inv->scene_takes.size(), 1u);
  // The inventory still succeeds as a whole: only the scene take's staleness is left empty, while
  // that of the line take is filled in.
  EXPECT_FALSE(inv->scene_takes[0].stale.has_value());
  EXPECT_TRUE(inv->line_takes[0].stale.has_value());
  std::string json = *jsonx::MarshalDeterministic(inv->scene_takes[0]);
  // An empty value drops the member from the JSON, so a reader finds no "stale" at all instead of
  // a false or a null.
  EXPECT_EQ(json.find("\"stale\""), std::string::npos) << json;
}

TEST_F(SceneTakeTest, DeletingSceneTakesFollowsTheVoiceTakeRules) {
  base::Result<SceneTake> t = RecordSceneTake(ctx_, root(), Recording());
  ASSERT_TRUE(t.ok()) << t.error().message();
  ASSERT_FALSE(ChooseSceneTake(ctx_, root(), s().scene1, t->id, mediatest::Edit(4)));
  // The list form refuses a chosen take, while the single form below deletes the same take
  // together with its selection and audio file.
  base::Error refused = DeleteSceneTakes(ctx_, root(), s().scene1, {t->id}, mediatest::Edit(5));
  EXPECT_TRUE(base::Is(refused, ErrChosenTake())) << refused.message();
  ASSERT_FALSE(DeleteSceneTake(ctx_, root(), s().scene1, t->id, mediatest::Edit(5)));
  EXPECT_FALSE(pkg_->package().Exists("story/scene/" + s().scene1 + "/audio/selection.json"));
  EXPECT_FALSE(pkg_->package().Exists("assets/scenes/" + s().scene1 + "/audio/" + t->id + ".wav"));
  // Carries the same id and audio as the deleted take. The id stays retired after the deletion, so
  // the result is an error and not a hand-back of the earlier recording.
  SceneTakeRecording again = Recording();
  again.change = mediatest::Edit(6);
  base::Result<SceneTake> retired = RecordSceneTake(ctx_, root(), again);
  ASSERT_FALSE(retired.ok());
  EXPECT_TRUE(base::Is(retired.error(), ErrTakeRetired())) << retired.error().message();
}

}  // namespace
}  // namespace tolq

namespace tolq {
namespace {

// Runs on an in-memory file map without the fixture, so it has to bind the types itself, as SetUp
// does for the other tests.
TEST(AudioAssetsFromStateTest, EmptyListsAndMalformedTakes) {
  mediatest::BindTypes();
  StoryFileMap files;
  base::Result<AudioAssetInventory> inv = audioAssetsFromState("/p", files, MediaRegistry{});
  ASSERT_TRUE(inv.ok());
  // Empty lists are written as [] and are neither left out nor null.
  EXPECT_EQ(*jsonx::MarshalDeterministic(*inv), R"({"lineTakes":[],"sceneTakes":[]})");
  // The path has the shape of a voice take, so the file is read as one, but its body holds nothing
  // except an id. One malformed take fails the whole call and is not skipped.
  files["story/event/" + TestID("action_", 1) + "/audio/" + TestID("take_", 1) + ".json"] = "{\"id\":\"x\"}";
  inv = audioAssetsFromState("/p", files, MediaRegistry{});
  ASSERT_FALSE(inv.ok());
  EXPECT_TRUE(base::Is(inv.error(), ErrNotConform()));
}

}  // namespace
}  // namespace tolq
