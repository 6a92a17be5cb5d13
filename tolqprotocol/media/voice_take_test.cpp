/*
 * Exercises voice takes against an imported two-scene package and checks what each call leaves
 * behind: documents, audio files, readable media and the number of ledger changes. The import
 * accounts for one change, so counts in the tests start from 1. Refusals are checked by sentinel
 * error and often by message text, and where it matters by a change count that did not move. A
 * last test, which needs no package, covers the time held in a ULID.
 */
#include "tolqprotocol/media/voice_take.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/media/take_rules.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/event.h"

namespace tolq {
namespace {

using storetest::TestID;

// GoogleTest creates a new fixture object for each test, so every test has its own package and
// ledger and none depends on another's takes.
class VoiceTakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mediatest::BindTypes();
    // A fatal failure in SetUp keeps the test body from running, so no test works on a package
    // that was not imported.
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
  }
  size_t Changes() {
    base::Result<Handle<Ledger>> l = Load<Ledger>(ctx_, pkg_.root(), "");
    // A ledger that fails to load counts as 0, which then shows up as a mismatch against the
    // expected number.
    return l.ok() ? l->Value()->changes.size() : 0;
  }
  const std::string& root() { return pkg_.root(); }
  const std::string& event() { return pkg_.story().action1; }

  base::Context ctx_ = base::Background();
  drafttest::TwoScenePackage pkg_;
};

TEST_F(VoiceTakeTest, RecordingCommitsTakeAudioAndEntryAndReadMediaServesThem) {
  const std::string wav = mediatest::Wav(1);
  VoiceTakeRecording r = mediatest::Recording(event(), 1, wav);
  // This is not even a well-formed digest. The recording succeeds only because prepareVoiceTake
  // overwrites it before validating.
  r.take.content_hash = "sha256:caller-value";
  base::Result<VoiceTake> t = RecordVoiceTake(ctx_, root(), r);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->content_hash, base::DigestText(wav));
  // One change from the import and one for the recording: take, audio and media entry do not add a
  // change each.
  EXPECT_EQ(Changes(), 2u);
  const std::string audio = "assets/events/" + event() + "/audio/" + r.take.id + ".wav";
  EXPECT_EQ(pkg_.package().Read(audio), wav);
  EXPECT_TRUE(pkg_.package().Exists("story/event/" + event() + "/audio/" + r.take.id + ".json"));

  // The media is looked up by asset id alone, which shows that the registered entry leads to the
  // audio file.
  base::Result<std::string> bytes = ReadMedia(ctx_, root(), r.take.media_asset_id);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, wav);

  // Recording the same take again commits nothing and hands back the take.
  base::Result<VoiceTake> again = RecordVoiceTake(ctx_, root(), r);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->content_hash, t->content_hash);
  // The second call found the same contentHash in the draft, so stageVoiceTake returned false and
  // the ledger stayed at 2.
  EXPECT_EQ(Changes(), 2u);
  // Other audio under the same id is refused.
  base::Result<VoiceTake> other = RecordVoiceTake(ctx_, root(), mediatest::Recording(event(), 1, mediatest::Wav(2)));
  // Number 1 gives the same take id as before while Wav(2) gives another hash, which is the one
  // combination refused as already existing.
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(base::Is(other.error(), ErrAlreadyExists())) << other.error().message();

  // Audio changed on disk after the commit is never served for the take.
  pkg_.package().Write(audio, mediatest::Wav(3));
  base::Result<std::string> changed = ReadMedia(ctx_, root(), r.take.media_asset_id);
  ASSERT_FALSE(changed.ok());
  // The error is a typed conflict that names the changed file, so a caller can tell altered audio
  // from missing audio.
  const StoryDataConflict* conflict = base::As<StoryDataConflict>(changed.error());
  ASSERT_NE(conflict, nullptr) << changed.error().message();
  EXPECT_EQ(conflict->paths, std::vector<std::string>{audio});
}

TEST_F(VoiceTakeTest, DeletedTakeIDIsRetired) {
  VoiceTakeRecording r = mediatest::Recording(event(), 1, mediatest::Wav(1));
  ASSERT_TRUE(RecordVoiceTake(ctx_, root(), r).ok());
  // Choosing the take first means the deletion has a selection to remove as well.
  ASSERT_TRUE(ChooseVoiceTake(ctx_, root(), event(), r.take.id, mediatest::Edit(10)).ok());
  base::Error del = DeleteVoiceTake(ctx_, root(), event(), r.take.id, mediatest::Edit(11));
  ASSERT_FALSE(del) << del.message();
  // The chosen take went with its selection and audio in one change.
  EXPECT_FALSE(pkg_.package().Exists("story/event/" + event() + "/audio/selection.json"));
  EXPECT_FALSE(pkg_.package().Exists("assets/events/" + event() + "/audio/" + r.take.id + ".wav"));
  // Import, recording, choice and deletion make 4; removing three files took a single change.
  EXPECT_EQ(Changes(), 4u);

  r.change = mediatest::Edit(12);
  // The audio is unchanged, but the draft no longer holds the take, so the lookup by hash does not
  // apply and the retirement check refuses the id.
  base::Result<VoiceTake> again = RecordVoiceTake(ctx_, root(), r);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrTakeRetired()));
  // The whole message is compared: the text of the sentinel, then a colon and the take id.
  EXPECT_EQ(again.error().message(),
            "tolq: take id was held by a committed version and cannot be recorded again: " + r.take.id);
  // The media entry outlives the take and reads as absent from the version.
  base::Result<std::string> gone = ReadMedia(ctx_, root(), r.take.media_asset_id);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(base::Is(gone.error(), ErrNotFound()));
  EXPECT_NE(gone.error().message().find("is not in the current version"), std::string::npos);
}

TEST_F(VoiceTakeTest, FailedCommitLeavesEntryAndIdenticalRetryLands) {
  VoiceTakeRecording r = mediatest::Recording(event(), 1, mediatest::Wav(1));
  {
    // Replaces the commit step until the enclosing block ends. Staging still runs, so the media
    // entry is registered before the failure arrives.
    ScopedStoryDraftCommitterForTesting fail([](const base::Context&, StoryDataDraft*, const LedgerChange&) {
      return base::Result<LedgerChange>(base::Errorf("disk full"));
    });
    ASSERT_FALSE(RecordVoiceTake(ctx_, root(), r).ok());
  }
  base::Result<std::string> absent = ReadMedia(ctx_, root(), r.take.media_asset_id);
  ASSERT_FALSE(absent.ok());
  // The message names the take's document, not the asset id: the entry was found, and what is
  // lacking is the take it belongs to.
  EXPECT_EQ(absent.error().message(), "tolq: story/event/" + event() + "/audio/" + r.take.id +
                                          ".json is not in the current version: tolq: document not found");
  VoiceTakeRecording later = r;
  // A changed creation time makes the entry differ from the one left by the failed attempt, so
  // registration refuses it even though the take was never committed.
  later.media.created_at = "2026-02-01T00:00:00Z";
  base::Result<VoiceTake> refused = RecordVoiceTake(ctx_, root(), later);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), ErrAlreadyExists()));
  // The unchanged recording matches the leftover entry and goes through, which is what makes a
  // plain retry work.
  ASSERT_TRUE(RecordVoiceTake(ctx_, root(), r).ok());
  EXPECT_TRUE(ReadMedia(ctx_, root(), r.take.media_asset_id).ok());
}

// Each case spoils one member of a valid recording and expects the matching refusal from
// prepareVoiceTake.
TEST_F(VoiceTakeTest, PreparationRefusesBeforeAnyRead) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(VoiceTakeRecording*);
    const base::Error& sentinel;
    const char* text;
  };
  // The ids are wrong in different ways: "take_1" has the right prefix but no full ULID after it,
  // while the event id has 26 characters after a prefix that is not an event's.
  const Case cases[] = {
      {"no generation", [](VoiceTakeRecording* r) { r->take.generation_id.clear(); }, ErrNotConform(),
       "a recorded take requires its generationId"},
      {"bad take id", [](VoiceTakeRecording* r) { r->take.id = "take_1"; }, ErrInvalidEntityID(), "is not valid"},
      {"bad event", [](VoiceTakeRecording* r) { r->take.event_id = "scene_01234567890123456789012345"; },
       ErrInvalidEntityID(), "is not an event id"},
      {"no voice", [](VoiceTakeRecording* r) { r->take.voice_profile_id.clear(); }, ErrNotConform(),
       "declares no voiceProfileId"},
      {"bad direction",
       [](VoiceTakeRecording* r) {
         // The text is present, so only the applied value can cause the refusal.
         r->take.direction = VoiceTakeDirection{"softly", "maybe"};
       },
       ErrNotConform(), "needs text and an applied value of \"instruct\" or \"not_applied\""},
      {"upper-case format", [](VoiceTakeRecording* r) { r->media.format = "WAV"; }, ErrNotConform(),
       "is not a file extension"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one edit does not carry over into the next.
    VoiceTakeRecording r = mediatest::Recording(event(), 1, mediatest::Wav(1));
    c.edit(&r);
    // A package path that does not exist shows that nothing was read.
    base::Result<VoiceTake> t = RecordVoiceTake(ctx_, root() + "/missing", r);
    ASSERT_FALSE(t.ok()) << c.name;
    EXPECT_TRUE(base::Is(t.error(), c.sentinel)) << c.name << ": " << t.error().message();
    // Several cases share a sentinel; the message text shows that the intended check fired and not
    // another with the same error.
    EXPECT_NE(t.error().message().find(c.text), std::string::npos) << c.name << ": " << t.error().message();
  }
}

TEST_F(VoiceTakeTest, BatchDeletionIsAllOrNothing) {
  // The number n picks the take id and the audio, and 10 + n the change, so the three recordings
  // use edits 11, 12 and 13.
  for (uint64_t n : {1, 2, 3}) {
    VoiceTakeRecording r = mediatest::Recording(event(), n, mediatest::Wav(static_cast<int>(n)));
    r.change = mediatest::Edit(10 + n);
    ASSERT_TRUE(RecordVoiceTake(ctx_, root(), r).ok());
  }
  const std::string t1 = TestID("take_", 1), t2 = TestID("take_", 2), t3 = TestID("take_", 3);
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means that the call
  // succeeded.
  ASSERT_FALSE(ChooseVoiceTake(ctx_, root(), event(), t3, mediatest::Edit(20)));
  // Choosing the chosen take again commits nothing.
  size_t before = Changes();
  ASSERT_FALSE(ChooseVoiceTake(ctx_, root(), event(), t3, mediatest::Edit(21)));
  // The count before and after is 5: the import, three recordings and one choice.
  EXPECT_EQ(Changes(), before);

  // The package path does not exist, yet the refusal is about the repeated t1. The list is
  // therefore checked before the package is opened.
  base::Error repeated = DeleteVoiceTakes(ctx_, root() + "/missing", event(), {t1, t2, t1}, mediatest::Edit(22));
  const TakeRefusal* r = base::As<TakeRefusal>(repeated);
  ASSERT_NE(r, nullptr) << repeated.message();
  EXPECT_EQ(r->take_id, t1);
  EXPECT_TRUE(base::Is(repeated, ErrInvalidEntityID()));

  base::Error empty = DeleteVoiceTakes(ctx_, root(), event(), {}, mediatest::Edit(22));
  EXPECT_TRUE(base::Is(empty, ErrInvalidEntityID()));
  // An empty list has the same sentinel as a repeated id, but there is no take to name, so the
  // error carries no TakeRefusal.
  EXPECT_EQ(base::As<TakeRefusal>(empty), nullptr);

  // t1 comes first and could be deleted by itself. The unchanged count shows that the refusal of
  // t3 left it in place.
  base::Error chosen = DeleteVoiceTakes(ctx_, root(), event(), {t1, t3, t2}, mediatest::Edit(22));
  r = base::As<TakeRefusal>(chosen);
  ASSERT_NE(r, nullptr) << chosen.message();
  EXPECT_EQ(r->take_id, t3);
  EXPECT_TRUE(base::Is(chosen, ErrChosenTake()));
  EXPECT_EQ(Changes(), before);

  // Number 9 was never recorded, so the valid t1 ahead of it must survive again.
  base::Error missing = DeleteVoiceTakes(ctx_, root(), event(), {t1, TestID("take_", 9)}, mediatest::Edit(22));
  r = base::As<TakeRefusal>(missing);
  ASSERT_NE(r, nullptr) << missing.message();
  EXPECT_TRUE(base::Is(missing, ErrNotFound()));
  EXPECT_EQ(Changes(), before);

  ASSERT_FALSE(DeleteVoiceTakes(ctx_, root(), event(), {t2, t1}, mediatest::Edit(23)));
  // Two takes go in one change. The chosen t3 was not listed and stays.
  EXPECT_EQ(Changes(), before + 1);
  EXPECT_FALSE(pkg_.package().Exists("story/event/" + event() + "/audio/" + t1 + ".json"));
  EXPECT_FALSE(pkg_.package().Exists("story/event/" + event() + "/audio/" + t2 + ".json"));
  EXPECT_TRUE(pkg_.package().Exists("story/event/" + event() + "/audio/" + t3 + ".json"));
}

TEST_F(VoiceTakeTest, StaleOnlyWhenTheEventTextChanged) {
  VoiceTakeRecording r = mediatest::Recording(event(), 1, mediatest::Wav(1));
  // The same text as the imported event has, so the take starts out matching it.
  r.take.text = "Anna opens the old cellar door.";
  ASSERT_TRUE(RecordVoiceTake(ctx_, root(), r).ok());
  base::Result<bool> stale = VoiceTakeStale(ctx_, root(), event(), r.take.id);
  ASSERT_TRUE(stale.ok()) << stale.error().message();
  EXPECT_FALSE(*stale);
  ASSERT_FALSE(ChooseVoiceTake(ctx_, root(), event(), r.take.id, mediatest::Edit(10)));
  // Choosing a take does not affect staleness, which compares the two texts and nothing else.
  EXPECT_FALSE(*VoiceTakeStale(ctx_, root(), event(), r.take.id));
  base::Result<LedgerChange> edited = EditStoryData(
      ctx_, root(),
      [&](StoryDataDraft* d) -> base::Error {
        base::Result<Event> e = ReadStoryDraftDocument<Event>(d, event());
        if (!e.ok()) return e.error();
        // Only the event is edited. The take keeps the words that were spoken, so the two now
        // differ by one verb.
        e->text = "Anna slams the old cellar door.";
        return StageStoryDocument(ctx_, d, event(), *e);
      },
      mediatest::Edit(11));
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  EXPECT_TRUE(*VoiceTakeStale(ctx_, root(), event(), r.take.id));
}

TEST_F(VoiceTakeTest, StagingAndCommitChecksKeepSelectionsOnTakes) {
  VoiceTakeRecording r = mediatest::Recording(event(), 1, mediatest::Wav(1));
  ASSERT_TRUE(RecordVoiceTake(ctx_, root(), r).ok());
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx_, root());
  ASSERT_TRUE(d.ok());
  // The id is well formed and passes VoiceTakeSelection::Validate; staging refuses it because the
  // draft has no such take.
  VoiceTakeSelection absent{event(), TestID("take_", 7)};
  base::Error err = StageStoryDocument(ctx_, d->get(), event(), absent);
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_NE(err.message().find("selection names take " + absent.chosen_take_id + ", which is absent"),
            std::string::npos)
      << err.message();
  VoiceTake wrong_key = *ReadStoryDraftDocument<VoiceTake>(d->get(), event() + "/" + r.take.id);
  // The document stays valid in itself, but its id no longer agrees with the key it is staged
  // under.
  wrong_key.id = TestID("take_", 8);
  err = StageStoryDocument(ctx_, d->get(), event() + "/" + r.take.id, wrong_key);
  EXPECT_NE(err.message().find("differs from its path key"), std::string::npos) << err.message();

  // A selection left behind when its take goes by other means fails the commit.
  ASSERT_FALSE(StageStoryDocument(ctx_, d->get(), event(), VoiceTakeSelection{event(), r.take.id}));
  // Both steps succeed: the take existed when the selection was staged, and removing it does not
  // look at selections. Only the commit sees the two together.
  ASSERT_FALSE(RemoveStoryDraftDocument<VoiceTake>(d->get(), event() + "/" + r.take.id));
  // The lambda is called on the spot to build the change. Since Commit is called directly here,
  // the test sets the kind itself.
  base::Result<LedgerChange> c = (*d)->Commit(ctx_, [] {
    LedgerChange t = mediatest::Edit(30);
    t.kind = "authoredEdit";
    return t;
  }());
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("names take " + r.take.id + ", which is absent"), std::string::npos)
      << c.error().message();
}

TEST(UlidTimeTest, ReadsMillisecondsAndRefusesOtherText) {
  base::Result<int64_t> t = ulidTime("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_TRUE(t.ok());
  // The first ten characters are the time in base 32, most significant first. 01ARZ3NDEK has the
  // digits 0, 1, 10, 24, 31, 3, 21, 13, 14, 19, which add up to 1469922850259 milliseconds.
  EXPECT_EQ(*t, 1469922850259);
  // Lower case reads as the same value.
  EXPECT_EQ(*ulidTime("01arz3ndektsv4rrffq69g5fav"), 1469922850259);
  // One text is a character short, one ends in U, which is not in the ULID alphabet, and one is
  // empty. The U lies outside the time part, so the whole text is checked and not just its first
  // ten characters.
  for (const char* bad : {"01ARZ3NDEKTSV4RRFFQ69G5FA", "01ARZ3NDEKTSV4RRFFQ69G5FAU", ""}) {
    base::Result<int64_t> r = ulidTime(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(base::Is(r.error(), ErrInvalidEntityID()));
  }
}

}  // namespace
}  // namespace tolq
