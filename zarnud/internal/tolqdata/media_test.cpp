/*
 * Tests the URL paths and the audio and visual views on a two-scene package. MediaTest imports the
 * package and adds, in one edit, a profile, a placed action and a line that no scene holds;
 * recordTakes then records takes in an order that differs from the sorted one. Two counters back
 * the claims about cost: asked_ counts voice name lookups, and ScopedModelReaderForTesting counts
 * model reads.
 */
#include "zarnud/internal/tolqdata/media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

using testing::ElementsAre;
using tolq::storetest::TestID;

const base::Context kCtx = base::Background();

TEST(TakePathTest, QueriesAreFormEncodedInNameOrder) {
  EXPECT_EQ(LineTakeAudioPath("/p/My Story.tolq", "dialogue_X", "take_Y"),
            "/api/synth/takes/take_Y/audio?eventId=dialogue_X&project=%2Fp%2FMy+Story.tolq");
  // An & and an = inside the project path must come out as %26 and %3D, or the path would end
  // early and start a new parameter.
  EXPECT_EQ(LineTakePeaksPath("/p/a&b=c.tolq", "dialogue_X", "take_Y"),
            "/api/synth/takes/take_Y/peaks?eventId=dialogue_X&project=%2Fp%2Fa%26b%3Dc.tolq");
  // Here project comes first, since it sorts before sceneId, while in the line paths eventId comes
  // before project.
  EXPECT_EQ(SceneTakeAudioPath("/p/x.tolq", "scene_S", "scene_take_T"),
            "/api/synth/scene-takes/scene_take_T/audio?project=%2Fp%2Fx.tolq&sceneId=scene_S");
  EXPECT_EQ(SceneTakePeaksPath("/p/x.tolq", "scene_S", "scene_take_T"),
            "/api/synth/scene-takes/scene_take_T/peaks?project=%2Fp%2Fx.tolq&sceneId=scene_S");
}

// The two-scene package with Bob's profile, an extra narrated action placed
// in scene 1 and a line of Bob's the composition does not place.
class MediaTest : public testing::Test {
 protected:
  void SetUp() override {
    tolqdatatest::BindTypes();
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    base::Result<tolq::LedgerChange> c = tolq::EditStoryData(
        kCtx, root(),
        [&](tolq::StoryDataDraft* d) -> base::Error {
          tolq::CharacterProfile bob;
          bob.id = s().bob;
          bob.name = "BOB";
          // Staging returns an error that tests true on failure; returning it from the callback
          // ends the edit, and SetUp then fails on the result.
          if (base::Error err = tolq::StageStoryDocument(kCtx, d, bob.id, bob)) return err;
          tolq::Event later;
          later.id = unplaced_;
          later.text = "Later.";
          later.character_id = s().bob;
          tolq::Event creak;
          creak.id = extra_;
          creak.text = "The door creaks.";
          for (const tolq::Event* e : {&later, &creak}) {
            if (base::Error err = tolq::StageStoryDocument(kCtx, d, e->id, *e)) return err;
          }
          base::Result<tolq::StoryIndex> index = tolq::ReadStoryDraftDocument<tolq::StoryIndex>(d, "");
          if (!index.ok()) return index.error();
          // Both events are entered in the index, but only extra_ is added to the composition
          // below. That leaves unplaced_ with a stored document and no scene in the read model.
          index->events.push_back(unplaced_);
          index->events.push_back(extra_);
          if (base::Error err = tolq::StageStoryDocument(kCtx, d, "", *index)) return err;
          base::Result<tolq::Composition> comp = tolq::ReadStoryDraftDocument<tolq::Composition>(d, s().composition);
          if (!comp.ok()) return comp.error();
          // Appended at the end of the first segment, which makes it the last line of scene 1 in
          // script order; the sorting test expects its take after the other two.
          comp->segments[0].events.push_back(tolq::PlacedEvent{extra_, 9000, 500});
          return tolq::StageStoryDocument(kCtx, d, s().composition, *comp);
        },
        mediatest::Edit(2));
    ASSERT_TRUE(c.ok()) << c.error().message();
  }

  const std::string& root() const { return pkg_.root(); }
  const claimstest::TwoScene& s() const { return pkg_.story(); }

  // The number n sets the take's id, its audio and its change, so each take needs its own. With n
  // = 5 the id is TestID("take_", 5) and the change is Edit(15), clear of the low numbers the
  // fixture uses elsewhere.
  tolq::VoiceTakeRecording line(const std::string& event, uint64_t n, const std::string& voice) {
    tolq::VoiceTakeRecording r = mediatest::Recording(event, n, mediatest::Wav(static_cast<int>(n)));
    r.take.voice_profile_id = voice;
    r.change = mediatest::Edit(10 + n);
    return r;
  }
  void record(const tolq::VoiceTakeRecording& r) {
    base::Result<tolq::VoiceTake> t = tolq::RecordVoiceTake(kCtx, root(), r);
    // A failed ASSERT here leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(t.ok()) << t.error().message();
  }

  // Scene 1's scene take over three lines in the voices A, B, A; two takes
  // of scene 2's action recorded at one time; Bob's unplaced line.
  void recordTakes() {
    tolq::VoiceTakeRecording a = line(s().action1, 1, "voice_a");
    tolq::VoiceTakeRecording b = line(s().dialogue1, 2, "voice_b");
    tolq::VoiceTakeRecording c = line(extra_, 8, "voice_a");
    tolq::SceneTakeRecording scene;
    scene.take.id = TestID("scene_take_", 1);
    scene.take.scene_id = s().scene1;
    scene.take.media_asset_id = TestID("media_", 20);
    scene.take.created_at = "2026-01-03T00:00:00Z";
    // Copies the event and take ids from the recordings, so the scene take refers to exactly the
    // line takes stored with it. No voice is set here, yet the sorting test expects the voices on
    // the stored lines.
    auto lineOf = [](const tolq::VoiceTakeRecording& r, int64_t start) {
      tolq::SceneTakeLine l;
      l.event_id = r.take.event_id;
      l.take_id = r.take.id;
      l.start_ms = start;
      l.duration_ms = 500;
      return l;
    };
    // The lines follow each other without a gap: starts at 0, 500 and 1000, each lasting 500.
    scene.take.lines = {lineOf(a, 0), lineOf(b, 500), lineOf(c, 1000)};
    scene.audio = mediatest::Wav(20);
    scene.media = a.media;
    // These three line takes are handed over with the scene take and not recorded on their own,
    // yet the views list them as takes 1, 2 and 8.
    scene.line_takes = {a, b, c};
    scene.change = mediatest::Edit(3);
    base::Result<tolq::SceneTake> t = tolq::RecordSceneTake(kCtx, root(), scene);
    ASSERT_TRUE(t.ok()) << t.error().message();
    // Take 6 is recorded before take 5 with the same creation time, so only the comparison by id
    // can put 5 first.
    record(line(s().action2, 6, "voice_a"));
    record(line(s().action2, 5, "voice_b"));
    record(line(unplaced_, 7, "voice_b"));
  }

  // Answers "Voice A" for voice_a and nothing for the rest, counting asks.
  VoiceName names() {
    return [this](const base::Context&, const std::string& id) {
      ++asked_[id];
      return id == "voice_a" ? std::string("Voice A") : std::string();
    };
  }

  drafttest::TwoScenePackage pkg_;
  // The prefix matters: with no scene to supply the kind, the view takes "dialogue" from this id.
  const std::string unplaced_ = TestID("dialogue_", 9);
  const std::string extra_ = TestID("action_", 8);
  std::map<std::string, int> asked_;
};

std::vector<std::string> ids(const AudioAssets& a) {
  std::vector<std::string> out;
  for (const AudioRecording& r : a.recordings) out.push_back(r.id);
  return out;
}

TEST_F(MediaTest, WithoutTakesOrFilterTheModelIsNotRead) {
  int reads = 0;
  // Replaces the model reader while this object is in scope and passes each call on to the real
  // one, so only the counting is added.
  ScopedModelReaderForTesting counting([&](const base::Context& ctx, const std::string& r) {
    ++reads;
    return tolq::ReadModel(ctx, r);
  });
  base::Result<AudioAssets> a = ProjectAudioAssets(kCtx, root(), "", names());
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(jsonx::Marshal(*a).value(), R"({"recordings":[]})");
  EXPECT_EQ(reads, 0);

  base::Result<AudioAssets> unknown = ProjectAudioAssets(kCtx, root(), TestID("character_", 9), names());
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(base::Is(unknown.error(), tolq::ErrNotFound()));
  EXPECT_EQ(unknown.error().message(), "character " + TestID("character_", 9) + ": tolq: document not found");
  // The count goes from 0 to 1: the filtered call reads the model to look the character up,
  // although there are still no takes.
  EXPECT_EQ(reads, 1);
}

TEST_F(MediaTest, RecordingsSortByScenePlaceAndTime) {
  recordTakes();
  base::Result<AudioAssets> a = ProjectAudioAssets(kCtx, root(), "", names());
  ASSERT_TRUE(a.ok()) << a.error().message();
  // Scene 1: its scene take, then the lines in script order; scene 2: the
  // two takes of one time by id; last the line the model cannot place.
  EXPECT_THAT(ids(*a), ElementsAre(TestID("scene_take_", 1), TestID("take_", 1), TestID("take_", 2), TestID("take_", 8),
                                   TestID("take_", 5), TestID("take_", 6), TestID("take_", 7)));
  const AudioRecording& scene = a->recordings[0];
  EXPECT_EQ(scene.kind, "scene");
  EXPECT_EQ(scene.line_count, 3);
  // Three lines in the voices A, B, A collapse to two entries, in order of first use.
  ASSERT_EQ(scene.voices.size(), 2u);
  EXPECT_EQ(scene.voices[0].id, "voice_a");
  EXPECT_EQ(scene.voices[0].name, "Voice A");
  EXPECT_EQ(scene.voices[1].id, "voice_b");
  ASSERT_TRUE(scene.scene.has_value());
  EXPECT_EQ(scene.scene->position, 1);
  EXPECT_EQ(scene.audio, SceneTakeAudioPath(root(), s().scene1, scene.id));

  const AudioRecording& unplaced = a->recordings.back();
  // The event has a document but no place in the model, so the scene stays unset while text, kind
  // and speaker are still filled in.
  EXPECT_FALSE(unplaced.scene.has_value());
  ASSERT_TRUE(unplaced.line.has_value());
  EXPECT_EQ(unplaced.line->kind, "dialogue");
  EXPECT_EQ(unplaced.line->text, "Later.");
  ASSERT_TRUE(unplaced.character.has_value());
  EXPECT_EQ(unplaced.character->name, "BOB");
  // Comparing the whole text fixes the field order and what is left out: scene number, character,
  // direction, line count and provider model are absent, while "chosen" is written although it is
  // false.
  EXPECT_EQ(
      jsonx::Marshal(a->recordings[1]).value(),
      R"({"kind":"line","id":")" + TestID("take_", 1) + R"(","scene":{"id":")" + s().scene1 +
          R"(","position":1,"slugline":"INT. KITCHEN - NIGHT"},"line":{"eventId":")" + s().action1 +
          R"(","kind":"action","text":"Anna opens the old cellar door."},"voices":[{"id":"voice_a",)"
          R"("name":"Voice A"}],"chosen":false,"stale":true,"createdAt":"2026-01-03T00:00:00Z","generationId":"gen_1",)"
          R"("media":{"format":"wav","sizeBytes":89,"provider":"local"},"audio":")" +
          LineTakeAudioPath(root(), s().action1, TestID("take_", 1)) + R"(","peaks":")" +
          LineTakePeaksPath(root(), s().action1, TestID("take_", 1)) + R"("})");
  // Each voice occurs in several takes. The name of voice_b is empty, so its count of 1 shows that
  // empty names are remembered too.
  EXPECT_EQ(asked_, (std::map<std::string, int>{{"voice_a", 1}, {"voice_b", 1}})) << "one ask per voice";
}

TEST_F(MediaTest, ACharacterFilterKeepsItsLinesOnly) {
  recordTakes();
  base::Result<AudioAssets> a = ProjectAudioAssets(kCtx, root(), s().bob, names());
  ASSERT_TRUE(a.ok()) << a.error().message();
  // Take 2 is matched through the model and take 7 through its event's document. The scene take is
  // left out although it contains take 2.
  EXPECT_THAT(ids(*a), ElementsAre(TestID("take_", 2), TestID("take_", 7)));
}

TEST_F(MediaTest, VisualReferencesByNamedSubject) {
  const std::string png = mediatest::PNG(16, 8);
  tolq::VisualReference ref = mediatest::Reference("character", s().bob, 1, "image/png", png, 16, 8);
  base::Result<tolq::LedgerChange> c = tolq::EditStoryData(
      kCtx, root(),
      [&](tolq::StoryDataDraft* d) -> base::Error {
        // The reference and its image are staged in the same edit, so one commit holds both.
        if (base::Error err = tolq::StageStoryDocument(kCtx, d, ref.subject.id + "/" + ref.id, ref)) return err;
        return d->SetAsset(ref.image.path, png);
      },
      mediatest::Edit(3));
  ASSERT_TRUE(c.ok()) << c.error().message();

  base::Result<VisualAssets> all = ProjectVisualAssets(kCtx, root());
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->subjects.size(), 1u);
  EXPECT_EQ(all->subjects[0].name, "BOB");
  ASSERT_EQ(all->subjects[0].references.size(), 1u);
  EXPECT_EQ(all->subjects[0].references[0].id, ref.id);
  base::Result<VisualAssets> one = SubjectVisualAssets(kCtx, root(), "character", s().bob);
  ASSERT_TRUE(one.ok()) << one.error().message();
  // Bob is the only subject with references, so the view of one subject and the view of the whole
  // project must give the same JSON.
  EXPECT_EQ(jsonx::Marshal(*one).value(), jsonx::Marshal(*all).value());
  EXPECT_TRUE(base::Is(SubjectVisualAssets(kCtx, root(), "object", TestID("object_", 1)).error(), tolq::ErrNotFound()));

  base::Result<ReferenceImage> image = VisualReferenceImage(kCtx, root(), ref.id);
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(image->bytes, png);
  EXPECT_EQ(image->content_type, "image/png");
  // This id has to be refused as malformed, which is a different error from that for a well-formed
  // id nobody has recorded.
  EXPECT_TRUE(VisualReferenceImage(kCtx, root(), "visual_reference_1").error().SameAs(tolq::ErrInvalidEntityID()));
}

TEST_F(MediaTest, CollectionsWithoutReferencesAreLeftOutUnread) {
  int reads = 0;
  ScopedModelReaderForTesting counting([&](const base::Context& ctx, const std::string& r) {
    ++reads;
    return tolq::ReadModel(ctx, r);
  });
  tolq::VisualDesignCollection designs_only;
  designs_only.subject = tolq::VisualSubject{"character", s().bob};
  // One design revision and no reference: the collection is not empty, yet it must be dropped
  // before the model is read.
  designs_only.revisions.emplace_back();
  base::Result<VisualAssets> none = withNames(kCtx, root(), {designs_only});
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(jsonx::Marshal(*none).value(), R"({"subjects":[]})");
  EXPECT_EQ(reads, 0);

  tolq::VisualDesignCollection unnamed;
  // The model has no such location, so the subject is kept with an empty name instead of causing
  // an error.
  unnamed.subject = tolq::VisualSubject{"location", TestID("location_", 9)};
  unnamed.references.push_back(mediatest::Reference("location", unnamed.subject.id, 2, "image/png", "x", 1, 1));
  base::Result<VisualAssets> named = withNames(kCtx, root(), {designs_only, unnamed, unnamed});
  ASSERT_TRUE(named.ok()) << named.error().message();
  // Three collections go in and two subjects come out: the one without references is dropped, and
  // the repeated one is listed twice because duplicates are not merged.
  ASSERT_EQ(named->subjects.size(), 2u);
  EXPECT_EQ(named->subjects[0].name, "");
  EXPECT_EQ(reads, 1) << "one model read names every subject";
}

}  // namespace
}  // namespace zarnud::tolqdata
