/*
 * Exercises preparing, admitting, listing and reading records against a real journal in a
 * temporary directory, under a clock the tests move by hand. A test prepares plans through the
 * fixture, carries the id, digest and revision from each returned summary into the next call, and
 * compares errors by kind. Snapshots taken before and after a refused or repeated call show that
 * it changed nothing. Some tests reopen the journal or read its file, to check what was really
 * written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/sceneread/journal_testing.h"

namespace sceneread {
namespace {

// Member order matters: the directory path needs the temporary directory, and the options need the
// clock. Destruction runs backwards, so the journal goes before the clock and the directory it was
// opened with.
class JournalPlansTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(options_); }

  void reopen(const Options& options) {
    // The old journal is destroyed before its directory is opened again, so two journals never
    // have it open together.
    journal_.reset();
    auto j = Journal::Open(dir_, kTestKey, options);
    ASSERT_TRUE(j.ok()) << j.error().message();
    journal_ = std::move(*j);
  }

  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. On
  // failure the test carries on with an empty summary.
  Summary prepare(std::vector<PlannedLine> lines) {
    auto s = journal_->Prepare(ctx_, TestPlan(clock_, std::move(lines)));
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : Summary{};
  }

  JournalSnapshot snapshot() { return Snapshot(*journal_, dir_); }

  base::ScopedTempDir tmp_;
  std::string dir_ = tmp_.path() + "/scene-reads";
  TestClock clock_;
  Options options_ = TestOptions(clock_);
  std::unique_ptr<Journal> journal_;
  base::Context ctx_;
};

TEST_F(JournalPlansTest, PrepareGivesFreshIdsAndKeepsTheAudioOnce) {
  // Two lines share one clip and the third reuses a saved take, which covers both the sharing of
  // audio and the two ways a line gets its ids.
  Plan plan = TestPlan(clock_, {RenderedLineWithAudio("d1", "One.", "clip-A"),
                                RenderedLineWithAudio("d2", "Two.", "clip-A"), ReusedLine("d3")});
  const Plan given = plan;
  Summary a = *journal_->Prepare(ctx_, plan);
  Summary b = *journal_->Prepare(ctx_, plan);
  EXPECT_EQ(plan, given);  // the caller's plan is untouched

  EXPECT_EQ(a.state, kPrepared);
  EXPECT_EQ(a.revision, 1u);
  EXPECT_TRUE(a.id.starts_with("scene_take_"));
  EXPECT_EQ(a.scene_take_id, a.id);
  EXPECT_TRUE(a.scene_media_id.starts_with("media_"));
  EXPECT_EQ(a.scope_digest, ScopeDigest("/stories/kestrel.tolq", "scene_1"));
  EXPECT_EQ(a.skipped, given.skipped);
  EXPECT_TRUE(a.started_at.IsZero());
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.scene_media_id, b.scene_media_id);
  // The plans differ only in the ids the journal gave them, which is enough to change the digest.
  EXPECT_NE(a.digest, b.digest);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(a.lines[i].take_id.starts_with("take_"));
    EXPECT_NE(a.lines[i].take_id, b.lines[i].take_id);
    EXPECT_NE(a.lines[i].media_id, b.lines[i].media_id);
    EXPECT_EQ(a.lines[i].state, kLinePending);
  }
  // A reused line keeps the ids of its saved take in both preparations and starts out recorded,
  // since nothing is left to synthesise.
  EXPECT_EQ(a.lines[2].take_id, given.lines[2].reuse->take_id);
  EXPECT_EQ(b.lines[2].media_id, given.lines[2].reuse->media_id);
  EXPECT_EQ(a.lines[2].state, kLineRecorded);

  EXPECT_EQ(*journal_->Get(ctx_, a.id), a);
  ExecutionView view = *journal_->Execution(ctx_, a.id);
  EXPECT_EQ(view.summary, a);
  // Two lines with "clip-A" leave one entry, and the checks below find the clip back in both
  // voices.
  ASSERT_EQ(view.plan.references.size(), 1u);
  EXPECT_EQ(view.plan.lines[0].render->speech.voice->ref_audio.data, "clip-A");
  EXPECT_EQ(view.plan.lines[1].render->speech.voice->ref_audio.data, "clip-A");
  EXPECT_EQ(view.plan.lines[0].render->reference, Hash("clip-A"));
  EXPECT_EQ(view.plan.lines[0].take_id, a.lines[0].take_id);
  // The digest a client quotes is the stored plan's.
  view.plan.lines[0].render->speech.voice->ref_audio.data.clear();
  view.plan.lines[1].render->speech.voice->ref_audio.data.clear();
  // Execution put the clip into both voices, so it had to be cleared from each to get back to the
  // form that Prepare hashed.
  EXPECT_EQ(a.digest, Hash(*internal::Canonical(view.plan)));

  auto missing = journal_->Get(ctx_, "scene_take_unknown");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().SameAs(ErrNotFound()));
  // One extra character on a known id must not find the record.
  EXPECT_TRUE(journal_->Execution(ctx_, a.id + "x").error().SameAs(ErrNotFound()));
}

// The journal holds one record beforehand, so the comparison would also show damage to existing
// data.
TEST_F(JournalPlansTest, RefusedPlansChangeNothing) {
  prepare({RenderedLine("d1", "One.")});
  JournalSnapshot before = snapshot();
  struct Case {
    std::string name;
    std::function<void(Plan&)> change;
    base::Error want;
  };
  // Each case spoils one thing in a valid plan. The expired one sets the expiry to exactly now,
  // the first instant that is refused.
  std::vector<Case> cases = {
      {"id given", [](Plan& p) { p.id = "scene_take_x"; }, ErrInvalidInput()},
      {"media id given", [](Plan& p) { p.lines[0].media_id = "media_x"; }, ErrInvalidInput()},
      {"expired", [&](Plan& p) { p.expires_at = synth::Instant(clock_.Now()); }, ErrInvalidInput()},
      {"too many lines", [](Plan& p) { p.lines.resize(65, RenderedLine("", "")); }, ErrCapacity()},
  };
  for (const Case& c : cases) {
    // Built anew for every case, so that one change does not carry over into the next.
    Plan plan = TestPlan(clock_, {RenderedLine("d1", "One.")});
    c.change(plan);
    auto got = journal_->Prepare(ctx_, plan);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error().SameAs(c.want)) << c.name << ": " << got.error().message();
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

// Covers a first admission, its repetition, and the refusals in the order Admit checks them. The
// hosted record differs from the local one in its first line's provider, and so needs consent.
TEST_F(JournalPlansTest, AdmissionKeysAndConsent) {
  Summary local = prepare({RenderedLine("d1", "One."), ReusedLine("d2")});
  Summary hosted = prepare({RenderedLine("d1", "One.", "gemini-tts"), ReusedLine("d2")});
  Summary other = prepare({RenderedLine("d1", "One.")});

  Admission first = *journal_->Admit(ctx_, local.id, local.digest, "  key-one\t", false);
  EXPECT_TRUE(first.newly_admitted);
  EXPECT_EQ(first.summary.state, kRunning);
  // Preparation gave revision 1, and admission is one change.
  EXPECT_EQ(first.summary.revision, 2u);
  EXPECT_TRUE(first.summary.admission_id.starts_with("admission_"));
  EXPECT_EQ(base::Compare(first.summary.started_at.time, clock_.Now()), 0);
  JournalSnapshot admitted = snapshot();

  // A repetition answers the record as it is, writing nothing; keys that
  // differ only by surrounding blanks are one key.
  clock_.Advance(std::chrono::hours(2));  // even past the plan's expiry
  Admission again = *journal_->Admit(ctx_, local.id, local.digest, "key-one", false);
  EXPECT_FALSE(again.newly_admitted);
  EXPECT_EQ(again.summary, first.summary);
  EXPECT_EQ(snapshot(), admitted);
  // The clock goes back because the records admitted below must still be within their expiry.
  clock_.Advance(-std::chrono::hours(2));

  struct Case {
    std::string name;
    std::string id;
    std::string digest;
    std::string key;
    bool consent;
    base::Error want;
  };
  // The last cases pin down limits and order. A no-break space counts as white space, 1025 bytes
  // is one too many, and an empty key is reported ahead of an unknown record.
  std::vector<Case> cases = {
      {"consent flipped on replay", local.id, local.digest, "key-one", true, ErrConflict()},
      {"another key for an admitted record", local.id, local.digest, "key-two", false, ErrConflict()},
      {"the key of another record", other.id, other.digest, "key-one", false, ErrConflict()},
      {"another record's digest", other.id, local.digest, "key-three", false, ErrConflict()},
      {"unknown record", "scene_take_none", local.digest, "key-three", false, ErrNotFound()},
      {"only white space", other.id, other.digest, " \t\u00a0\n", false, ErrInvalidInput()},
      {"1025 bytes", other.id, other.digest, std::string(1025, 'k'), false, ErrInvalidInput()},
      {"key checked before the record", "scene_take_none", "", "", false, ErrInvalidInput()},
      {"hosted line without consent", hosted.id, hosted.digest, "key-four", false, ErrInvalidInput()},
  };
  for (const Case& c : cases) {
    auto got = journal_->Admit(ctx_, c.id, c.digest, c.key, c.consent);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error().SameAs(c.want)) << c.name << ": " << got.error().message();
    EXPECT_EQ(snapshot(), admitted) << c.name;
  }
  // The refusal above left "key-four" unspent, so the same key works once consent is given.
  EXPECT_TRUE(journal_->Admit(ctx_, hosted.id, hosted.digest, "key-four", true)->newly_admitted);
  // 1024 bytes is the longest key that passes.
  EXPECT_TRUE(journal_->Admit(ctx_, other.id, other.digest, std::string(1024, 'k'), false)->newly_admitted);
}

// Both ways of losing the right to admission give the same error: a prepared plan that reached its
// expiry, and a retired record.
TEST_F(JournalPlansTest, AdmissionNeedsAPreparedPlanBeforeItsExpiry) {
  Summary late = prepare({RenderedLine("d1", "One.")});
  Summary retired = prepare({RenderedLine("d1", "One.")});
  clock_.Advance(std::chrono::hours(1));  // both expire now
  auto got = journal_->Admit(ctx_, late.id, late.digest, "key-late", false);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrInvalidTransition()));
  // A record that was never admitted can be retired directly, here at revision 1.
  ASSERT_TRUE(journal_->Retire(ctx_, retired.id, retired.revision).ok());
  got = journal_->Admit(ctx_, retired.id, retired.digest, "key-retired", false);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrInvalidTransition()));

  // A key stays spent once its record is retired.
  Summary fresh = prepare({RenderedLine("d1", "One.")});
  Summary used = journal_->Admit(ctx_, fresh.id, fresh.digest, "key-spent", false)->summary;
  // Every change raises the revision, so each step takes the summary returned by the one before;
  // an old one would carry a stale revision.
  used = RecordLine(*journal_, used, 0);
  used = *journal_->Finish(ctx_, used.id, used.revision, kCompleted);
  ASSERT_TRUE(journal_->Retire(ctx_, used.id, used.revision).ok());
  // A new record with a valid plan, so only the spent key can be the cause of the refusal.
  Summary next = prepare({RenderedLine("d1", "One.")});
  got = journal_->Admit(ctx_, next.id, next.digest, "key-spent", false);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrConflict()));
}

TEST_F(JournalPlansTest, ListKeepsPreparationOrderAndFiltersByScope) {
  Summary a = prepare({RenderedLine("d1", "One.")});
  Plan elsewhere = TestPlan(clock_, {RenderedLine("d1", "One.")});
  // Only the scene differs, which is enough to give the second record another scope digest.
  elsewhere.scene_id = "scene_2";
  Summary b = *journal_->Prepare(ctx_, elsewhere);
  Summary c = prepare({RenderedLine("d1", "One.")});
  auto ids = [](const std::vector<Summary>& list) {
    std::vector<std::string> out;
    for (const Summary& s : list) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids(*journal_->List(ctx_, "")), (std::vector<std::string>{a.id, b.id, c.id}));
  EXPECT_EQ(ids(*journal_->List(ctx_, a.scope_digest)), (std::vector<std::string>{a.id, c.id}));
  EXPECT_EQ(ids(*journal_->List(ctx_, b.scope_digest)), (std::vector<std::string>{b.id}));
  // A scope without records gives an empty list, not an error.
  EXPECT_TRUE(journal_->List(ctx_, Hash("nowhere"))->empty());
}

// Follows a journal of three records from full, through one finished record, to that record's
// replacement.
TEST_F(JournalPlansTest, AFullJournalGivesUpItsOldestFinishedRecord) {
  reopen(TestOptions(clock_, /*max_records=*/3));
  Summary first = prepare({RenderedLine("d1", "One.")});
  Summary second = prepare({RenderedLine("d1", "One.")});
  Summary third = prepare({RenderedLine("d1", "One.")});
  JournalSnapshot full = snapshot();
  auto refused = journal_->Prepare(ctx_, TestPlan(clock_, {RenderedLine("d1", "One.")}));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().SameAs(ErrCapacity()));
  // Before the plan is looked at.
  refused = journal_->Prepare(ctx_, Plan{});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().SameAs(ErrCapacity()));
  EXPECT_EQ(snapshot(), full);

  // The second record is finished while the older first one stays prepared, so the choice must go
  // by state and not by position alone.
  Summary running = journal_->Admit(ctx_, second.id, second.digest, "key-second", false)->summary;
  running = RecordLine(*journal_, running, 0);
  ASSERT_TRUE(journal_->Finish(ctx_, running.id, running.revision, kCompleted).ok());
  JournalSnapshot finished = snapshot();
  // A plan that fails its checks still changes nothing.
  refused = journal_->Prepare(ctx_, Plan{});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().SameAs(ErrInvalidInput()));
  EXPECT_EQ(snapshot(), finished);

  Summary fourth = prepare({RenderedLine("d1", "One.")});
  // Reopening makes the list come from the file, so the removal and the order are checked as
  // stored.
  reopen(TestOptions(clock_, 3));
  std::vector<Summary> kept = *journal_->List(ctx_, "");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].id, first.id);
  EXPECT_EQ(kept[1].id, third.id);
  EXPECT_EQ(kept[2].id, fourth.id);
  auto gone = journal_->Get(ctx_, second.id);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().SameAs(ErrNotFound()));
  // The given-up record's key may admit another.
  EXPECT_TRUE(journal_->Admit(ctx_, fourth.id, fourth.digest, "key-second", false)->newly_admitted);
}

// Sixteen threads try to admit one record, first all with the same key, then each with its own.
TEST_F(JournalPlansTest, ConcurrentAdmissionsOfOneRecord) {
  for (bool same_key : {true, false}) {
    Summary s = prepare({RenderedLine("d1", "One.")});
    std::atomic<int> admitted{0};
    std::atomic<int> replays{0};
    std::atomic<int> conflicts{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&, i] {
        // In the first round all threads build the same string; in the second the thread number
        // makes each key different.
        std::string key = (same_key ? "one-key-" : "key-" + std::to_string(i) + "-") + s.id;
        auto got = journal_->Admit(ctx_, s.id, s.digest, key, false);
        if (got.ok()) {
          (got->newly_admitted ? admitted : replays)++;
        } else if (got.error().SameAs(ErrConflict())) {
          // Any other error is counted nowhere, so the totals below would fall short of 16 and the
          // test would fail.
          conflicts++;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // One thread wins in both rounds. The other 15 are repetitions when the key is shared and
    // conflicts when it is not.
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_EQ(replays.load(), same_key ? 15 : 0);
    EXPECT_EQ(conflicts.load(), same_key ? 0 : 15);
    // Revision 2 shows that the record changed once, however many calls came in.
    EXPECT_EQ(journal_->Get(ctx_, s.id)->revision, 2u);
  }
}

TEST_F(JournalPlansTest, TheFileHoldsNoTextNameOrAudioInTheClear) {
  PlannedLine line = RenderedLineWithAudio("d1", "The lamp is out, keeper.", "RIFF-reference-audio-bytes");
  line.voice_name = "Marguerite the keeper";
  Plan plan = TestPlan(clock_, {line, RenderedLine("d2", "Then light it.")});
  plan.scene_heading = "INT. LAMP ROOM - STORM";
  Summary s = *journal_->Prepare(ctx_, plan);
  // Admitting first gives the key a chance to reach the file; the record itself holds only its
  // hash.
  ASSERT_TRUE(journal_->Admit(ctx_, s.id, s.digest, "secret-admission-key", false).ok());
  // Reads the raw bytes of the file and not the journal's answers, which do return the text.
  std::string bytes = FileBytes(dir_ + "/journal");
  for (std::string clear : {"The lamp is out", "Then light it", "Marguerite", "RIFF-reference-audio",
                            "UkfAPp0uEEZvatNqX9", "LAMP ROOM", "kestrel", "secret-admission-key", "Local speech"}) {
    EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
  }
}

}  // namespace
}  // namespace sceneread
