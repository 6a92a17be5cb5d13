/*
 * Drives records through Transition, Finish, Resume and Retire on a journal in a temporary
 * directory, with a clock that the tests move by hand. The fixture prepares and admits one plan
 * and leaves its running summary in record_. Every successful change answers a summary with a new
 * revision, and the next call must pass that one, so the tests thread a single summary through
 * their steps. Helpers returning a bare Summary dereference the result and suit only steps that
 * must succeed; refusals are read from the Result. Several tests also compare the stored state
 * before and after, to show that a refusal changed nothing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/sceneread/journal_testing.h"

namespace sceneread {
namespace {

// A running record of two rendered lines and a reused third.
class JournalTransitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old journal is destroyed before the same directory is opened again. Without this it
    // would live until the assignment below, and two journals would be open on dir_ at once. It
    // matters because RefusedLineChanges calls SetUp repeatedly.
    journal_.reset();
    auto j = Journal::Open(dir_, kTestKey, options_);
    ASSERT_TRUE(j.ok());
    journal_ = std::move(*j);
    Summary s = *journal_->Prepare(ctx_, TestPlan(clock_, {RenderedLineWithAudio("d1", "One.", "clip"),
                                                           RenderedLine("d2", "Two."), ReusedLine("d3")}));
    record_ = journal_->Admit(ctx_, s.id, s.digest, "key-" + s.id, false)->summary;
  }

  // Takes the id and revision from the summary it is given, so passing an outdated summary is
  // enough to provoke a conflict. It hands back the Result unopened, which lets the cases use it
  // for refused moves.
  base::Result<Summary> move(const Summary& s, int64_t line, std::string_view to, const std::string& generation,
                             const std::string& hash, const std::string& digest,
                             const std::optional<ReceiptProof>& proof) {
    return journal_->Transition(ctx_, s.id, s.revision, line, to, generation, hash, digest, proof);
  }
  // The digest is built from the attempt count before the move, so the first intent carries
  // "request 0" although the line then stands at attempt 1. Each attempt thus gets a digest of its
  // own.
  Summary intent(const Summary& s, int64_t line) {
    return *move(s, line, kLineIntent, "", "", EngineDigest("request " + std::to_string(s.lines[line].attempt)),
                 std::nullopt);
  }
  Summary accept(const Summary& s, int64_t line, const std::string& generation) {
    // The proof is built from the line as it stands after intent, so its attempt and request
    // digest match; only the generation has to be filled in, equal to the one in the payload.
    ReceiptProof p = ProofFor(s.lines[line], kSourceEngine);
    p.generation_id = generation;
    return *move(s, line, kLineAccepted, generation, "", "", p);
  }
  // For the targets that take neither payload nor proof: indeterminate and output unavailable.
  Summary to(const Summary& s, int64_t line, std::string_view state) {
    return *move(s, line, state, "", "", "", std::nullopt);
  }
  // Works only from intent, as this source is refused once the line has a generation.
  Summary rejected(const Summary& s, int64_t line) {
    return *move(s, line, kLineFailedNoWork, "", "", "", ProofFor(s.lines[line], kSourceAcceptRejectedNoWork));
  }
  Summary finish(const Summary& s, std::string_view state) { return *journal_->Finish(ctx_, s.id, s.revision, state); }

  JournalSnapshot snapshot() { return Snapshot(*journal_, dir_); }

  // The order of these members counts. The path is built from tmp_ and the options from clock_,
  // and since destruction runs backwards, the journal goes before the directory and the clock it
  // was set up with.
  base::ScopedTempDir tmp_;
  std::string dir_ = tmp_.path() + "/scene-reads";
  TestClock clock_;
  Options options_ = TestOptions(clock_);
  std::unique_ptr<Journal> journal_;
  base::Context ctx_;
  Summary record_;
};

TEST_F(JournalTransitionsTest, RefusedLineChanges) {
  const std::string hash = Hash("audio");
  struct Case {
    std::string name;
    std::function<Summary(Summary)> setup;  // brings the record to the state the case starts from
    // Gets the summary that setup returned and makes the one call that must be refused.
    std::function<base::Result<Summary>(const Summary&)> change;
    base::Error want;
  };
  auto none = [](Summary s) { return s; };
  auto atIntent = [&](Summary s) { return intent(s, 0); };
  auto atAccepted = [&](Summary s) { return accept(intent(s, 0), 0, "gen-1"); };
  // Fills in the generation freely, so a case can let the proof disagree with the payload or with
  // the line.
  auto engineProof = [](const LineSummary& l, const std::string& generation) {
    ReceiptProof p = ProofFor(l, kSourceEngine);
    p.generation_id = generation;
    return p;
  };
  std::vector<Case> cases = {
      {"revision one behind", atIntent,
       [&](const Summary& s) {
         // Everything but the revision is right, so the conflict can only come from changeable.
         return journal_->Transition(ctx_, s.id, s.revision - 1, 0, kLineAccepted, "gen-1", "", "",
                                     engineProof(s.lines[0], "gen-1"));
       },
       ErrConflict()},
      {"unknown record", none,
       [&](const Summary& s) {
         // The lookup by id comes before the revision is compared, hence not found and no
         // conflict.
         return journal_->Transition(ctx_, "scene_take_x", s.revision, 0, kLineIntent, "", "", EngineDigest("r"),
                                     std::nullopt);
       },
       ErrNotFound()},
      {"pending straight to accepted", none,
       [&](const Summary& s) { return move(s, 0, kLineAccepted, "gen-1", "", "", engineProof(s.lines[0], "gen-1")); },
       ErrInvalidTransition()},
      {"line before the first", none,
       [&](const Summary& s) { return move(s, -1, kLineIntent, "", "", EngineDigest("r"), std::nullopt); },
       ErrInvalidTransition()},
      {"line after the last", none,
       [&](const Summary& s) { return move(s, 3, kLineIntent, "", "", EngineDigest("r"), std::nullopt); },
       ErrInvalidTransition()},
      {"a reused line", none,
       [&](const Summary& s) { return move(s, 2, kLineIntent, "", "", EngineDigest("r"), std::nullopt); },
       ErrInvalidTransition()},
      {"intent on a partial record", [&](Summary s) { return finish(s, kPartial); },
       [&](const Summary& s) { return move(s, 0, kLineIntent, "", "", EngineDigest("r"), std::nullopt); },
       ErrInvalidTransition()},
      {"intent without the prefix", none,
       [&](const Summary& s) { return move(s, 0, kLineIntent, "", "", Hash("r"), std::nullopt); }, ErrInvalidInput()},
      {"intent with a proof", none,
       [&](const Summary& s) {
         // The payload is valid for intent; the mere presence of a proof is what validateReceipt
         // refuses.
         return move(s, 0, kLineIntent, "", "", EngineDigest("r"), ProofFor(s.lines[0], kSourceEngine));
       },
       ErrInvalidInput()},
      {"accepted without a proof", atIntent,
       [&](const Summary& s) { return move(s, 0, kLineAccepted, "gen-1", "", "", std::nullopt); }, ErrInvalidInput()},
      {"accepted with an unsafe generation", atIntent,
       [&](const Summary& s) { return move(s, 0, kLineAccepted, "gen 1", "", "", engineProof(s.lines[0], "gen 1")); },
       ErrInvalidInput()},
      {"proof one attempt behind", atIntent,
       [&](const Summary& s) {
         // The line is at attempt 1 and the proof says 0, as if it came from before this intent.
         ReceiptProof p = engineProof(s.lines[0], "gen-1");
         p.attempt -= 1;
         return move(s, 0, kLineAccepted, "gen-1", "", "", p);
       },
       ErrConflict()},
      {"proof of another request", atIntent,
       [&](const Summary& s) {
         // Well-formed, but not the digest that the line stored at intent, so this is a conflict
         // and not invalid input.
         ReceiptProof p = engineProof(s.lines[0], "gen-1");
         p.engine_request_digest = EngineDigest("other");
         return move(s, 0, kLineAccepted, "gen-1", "", "", p);
       },
       ErrConflict()},
      {"proof of another generation than the payload", atIntent,
       [&](const Summary& s) { return move(s, 0, kLineAccepted, "gen-1", "", "", engineProof(s.lines[0], "gen-2")); },
       ErrInvalidInput()},
      {"accepted proved by a saved take", atIntent,
       [&](const Summary& s) {
         // Identity and generation all match; only the source is wrong for this target, so the
         // answer is invalid input.
         ReceiptProof p = ProofFor(s.lines[0], kSourceSavedTake);
         p.generation_id = "gen-1";
         return move(s, 0, kLineAccepted, "gen-1", "", "", p);
       },
       ErrInvalidInput()},
      {"recorded with another hash than the proof", atAccepted,
       [&](const Summary& s) {
         // The generation comes from the line and matches. The payload hash is well-formed too,
         // which leaves the comparison of the two hashes to refuse the move.
         ReceiptProof p = ProofFor(s.lines[0], kSourceSavedTake);
         p.content_hash = Hash("other");
         return move(s, 0, kLineRecorded, "", hash, "", p);
       },
       ErrInvalidInput()},
      {"recorded proved by another generation", atAccepted,
       [&](const Summary& s) {
         // Differs from the case before in its error: a generation other than the one on the line
         // is caught among the identity checks, before source and hash are looked at.
         ReceiptProof p = ProofFor(s.lines[0], kSourceSavedTake);
         p.generation_id = "gen-2";
         p.content_hash = hash;
         return move(s, 0, kLineRecorded, "", hash, "", p);
       },
       ErrConflict()},
      {"recorded for an indeterminate line without generation",
       [&](Summary s) { return to(intent(s, 0), 0, kLineIndeterminate); },
       [&](const Summary& s) {
         // The move itself is allowed, but the line went from intent to indeterminate without ever
         // being accepted, so validateTransition finds no generation to record against.
         ReceiptProof p = ProofFor(s.lines[0], kSourceSavedTake);
         p.content_hash = hash;
         return move(s, 0, kLineRecorded, "", hash, "", p);
       },
       ErrInvalidInput()},
      {"no work rejected after acceptance", atAccepted,
       [&](const Summary& s) {
         // An accepted line may fail without work, but not by this source, which requires a line
         // still at intent.
         return move(s, 0, kLineFailedNoWork, "", "", "", ProofFor(s.lines[0], kSourceAcceptRejectedNoWork));
       },
       ErrInvalidInput()},
      {"no work failed without its generation", atIntent,
       [&](const Summary& s) {
         // The line at intent has no generation to lend to the proof, and this source demands one.
         return move(s, 0, kLineFailedNoWork, "", "", "", ProofFor(s.lines[0], kSourceEngineFailedNoWork));
       },
       ErrInvalidInput()},
      {"no work of an unknown source", atIntent,
       [&](const Summary& s) { return move(s, 0, kLineFailedNoWork, "", "", "", ProofFor(s.lines[0], "guess")); },
       ErrInvalidInput()},
      {"failed line straight to accepted", [&](Summary s) { return rejected(intent(s, 0), 0); },
       [&](const Summary& s) { return move(s, 0, kLineAccepted, "gen-1", "", "", engineProof(s.lines[0], "gen-1")); },
       ErrInvalidTransition()},
      {"a recorded line", [&](Summary s) { return RecordLine(*journal_, s, 0); },
       [&](const Summary& s) { return move(s, 0, kLineIndeterminate, "", "", "", std::nullopt); },
       ErrInvalidTransition()},
  };
  for (const Case& c : cases) {
    // Each case starts from a record of its own, so the moves made by one setup cannot leak into
    // the next.
    SetUp();
    Summary start = c.setup(record_);
    // Taken after setup, so it covers the starting state of the case and not its preparation.
    JournalSnapshot before = snapshot();
    base::Result<Summary> got = c.change(start);
    // An ASSERT, since error() is read next; it ends the whole table at the first case that is
    // wrongly accepted.
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error().SameAs(c.want)) << c.name << ": got \"" << got.error().message() << "\"";
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

TEST_F(JournalTransitionsTest, ALineThroughItsAttempts) {
  // A move raises the revision by exactly one, and the attempt count goes from 0 to 1 at intent,
  // not at acceptance.
  Summary s = intent(record_, 0);
  EXPECT_EQ(s.revision, record_.revision + 1);
  EXPECT_EQ(s.lines[0].state, kLineIntent);
  EXPECT_EQ(s.lines[0].attempt, 1u);
  EXPECT_EQ(s.lines[0].engine_request_digest, EngineDigest("request 0"));

  // The engine refused the request: no generation, the source kept.
  s = rejected(s, 0);
  EXPECT_EQ(s.lines[0].state, kLineFailedNoWork);
  EXPECT_EQ(s.lines[0].no_work_source, kSourceAcceptRejectedNoWork);
  EXPECT_TRUE(s.lines[0].generation_id.empty());

  // The next attempt starts afresh.
  s = intent(s, 0);
  EXPECT_EQ(s.lines[0].attempt, 2u);
  EXPECT_TRUE(s.lines[0].no_work_source.empty());
  s = accept(s, 0, "gen-2");
  EXPECT_EQ(s.lines[0].generation_id, "gen-2");
  // Taken from the accepted line, so it names "gen-2". Unlike the refusal above, this failure
  // leaves a generation behind on the line.
  ReceiptProof failed = ProofFor(s.lines[0], kSourceEngineFailedNoWork);
  s = *move(s, 0, kLineFailedNoWork, "", "", "", failed);
  EXPECT_EQ(s.lines[0].no_work_source, kSourceEngineFailedNoWork);
  EXPECT_EQ(s.lines[0].generation_id, "gen-2");

  s = intent(s, 0);
  EXPECT_EQ(s.lines[0].attempt, 3u);
  // The new intent dropped "gen-2"; otherwise accepting "gen-3" below would be a conflict.
  EXPECT_TRUE(s.lines[0].generation_id.empty());
  s = accept(s, 0, "gen-3");
  s = to(s, 0, kLineOutputUnavailable);
  // Accepting a line does not set the time; only recording one does.
  EXPECT_TRUE(s.rendered_at.IsZero());
  // Moves the clock away from the time of admission, so that the comparison below shows
  // rendered_at was taken when the line was recorded.
  clock_.Advance(std::chrono::seconds(5));
  ReceiptProof saved = ProofFor(s.lines[0], kSourceSavedTake);
  saved.content_hash = Hash("audio");
  // Recorded straight from output unavailable, without being accepted again, since the line still
  // holds "gen-3".
  s = *move(s, 0, kLineRecorded, "", Hash("audio"), "", saved);
  EXPECT_EQ(s.lines[0].state, kLineRecorded);
  EXPECT_EQ(s.lines[0].content_hash, Hash("audio"));
  EXPECT_EQ(base::Compare(s.rendered_at.time, clock_.Now()), 0);
  // The stored record equals the summary that the last change answered.
  EXPECT_EQ(*journal_->Get(ctx_, s.id), s);

  // On a partial record an undecided line may still be settled.
  s = accept(intent(s, 1), 1, "gen-4");
  s = to(s, 1, kLineIndeterminate);
  s = finish(s, kPartial);
  // The same generation must be named again, as the line kept "gen-4" while it was indeterminate.
  // The record stays partial: settling a line does not set it running.
  s = accept(s, 1, "gen-4");
  EXPECT_EQ(s.lines[1].state, kLineAccepted);
  EXPECT_EQ(s.state, kPartial);
}

TEST_F(JournalTransitionsTest, FinishingARecord) {
  base::Result<Summary> got = journal_->Finish(ctx_, record_.id, record_.revision, kCompleted);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrInvalidTransition()));  // lines are pending
  // Retired is not among the states that Finish takes; Retire is the way there.
  got = journal_->Finish(ctx_, record_.id, record_.revision, kRetired);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrInvalidTransition()));
  Summary s = rejected(intent(RecordLine(*journal_, record_, 1), 0), 0);
  got = journal_->Finish(ctx_, s.id, s.revision, kCompleted);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrInvalidTransition()));  // one line failed without work

  s = finish(s, kPartial);
  // Finishing as partial twice is no error, but it is a change like any other and moves the
  // revision on.
  Summary again = finish(s, kPartial);
  EXPECT_EQ(again.revision, s.revision + 1);

  s = *journal_->Resume(ctx_, again.id, again.digest, again.admission_id, again.revision);
  EXPECT_EQ(s.state, kRunning);
  s = RecordLine(*journal_, s, 0);
  Summary done = finish(s, kCompleted);
  EXPECT_EQ(done.state, kCompleted);
  // Completion alters the state and the plan, but neither the lines nor the digests of the
  // summary.
  EXPECT_EQ(done.lines, s.lines);
  EXPECT_EQ(done.digest, s.digest);
  EXPECT_EQ(done.scope_digest, s.scope_digest);
  // The summary does not show the plan, so the compacted one is fetched through Execution.
  ExecutionView view = *journal_->Execution(ctx_, done.id);
  EXPECT_TRUE(view.plan.project.empty());
  EXPECT_TRUE(view.plan.scene_heading.empty());
  EXPECT_TRUE(view.plan.references.empty());
  for (const PlannedLine& l : view.plan.lines) {
    EXPECT_FALSE(l.render || l.reuse);
    EXPECT_TRUE(l.voice_name.empty() && l.provider_name.empty() && l.model_name.empty());
    EXPECT_FALSE(l.take_id.empty());
  }
  // Compacting is selective: the pause and the skipped entries outlive it.
  EXPECT_EQ(view.plan.pause_seconds, 0.5);
  EXPECT_FALSE(view.plan.skipped.empty());
  // The audio name planted by SetUp must be gone from the file on disk too, not just from the plan
  // in memory.
  EXPECT_EQ(FileBytes(dir_ + "/journal").find("clip"), std::string::npos);
}

TEST_F(JournalTransitionsTest, ResumingAPartialRecord) {
  Summary partial = finish(rejected(intent(record_, 0), 0), kPartial);
  JournalSnapshot before = snapshot();
  struct Case {
    std::string name;
    std::string digest;
    std::string admission;
    uint64_t revision;
    base::Error want;
  };
  std::vector<Case> cases = {
      {"another plan digest", Hash("other"), partial.admission_id, partial.revision, ErrConflict()},
      {"another admission", partial.digest, "admission_other", partial.revision, ErrConflict()},
      {"no admission", partial.digest, "", partial.revision, ErrConflict()},
      {"an older revision", partial.digest, partial.admission_id, partial.revision - 1, ErrConflict()},
  };
  for (const Case& c : cases) {
    auto got = journal_->Resume(ctx_, partial.id, c.digest, c.admission, c.revision);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error().SameAs(c.want)) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
  // The same record resumes once the arguments are right, which shows that the refused calls had
  // not moved its revision.
  Summary running = *journal_->Resume(ctx_, partial.id, partial.digest, partial.admission_id, partial.revision);
  EXPECT_EQ(running.state, kRunning);
  // Resume sets only the record running; the failed line waits for its own intent.
  EXPECT_EQ(running.lines, partial.lines);

  // A line left undecided, or a record that ended indeterminate, blocks it.
  Summary undecided = finish(intent(running, 1), kPartial);
  auto got = journal_->Resume(ctx_, undecided.id, undecided.digest, undecided.admission_id, undecided.revision);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrInvalidTransition()));
  // A partial record may still be finished as indeterminate, and from there Resume refuses by the
  // record's state before it looks at the lines.
  Summary indeterminate = finish(undecided, kIndeterminate);
  got = journal_->Resume(ctx_, indeterminate.id, indeterminate.digest, indeterminate.admission_id,
                         indeterminate.revision);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrInvalidTransition()));
}

TEST_F(JournalTransitionsTest, RetiringRecords) {
  auto refused = journal_->Retire(ctx_, record_.id, record_.revision);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().SameAs(ErrInvalidTransition()));  // running

  // A second record, prepared but never admitted, since expiry counts only in that state.
  Summary prepared = *journal_->Prepare(ctx_, TestPlan(clock_, {RenderedLine("d1", "One."), ReusedLine("d2")}));
  refused = journal_->Retire(ctx_, prepared.id, prepared.revision);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().SameAs(ErrInvalidTransition()));  // not yet expired
  clock_.Advance(std::chrono::hours(1));
  Summary retired = *journal_->Retire(ctx_, prepared.id, prepared.revision);
  EXPECT_EQ(retired.state, kRetired);
  // Prepared at revision 1, plus one for retiring.
  EXPECT_EQ(retired.revision, 2u);
  EXPECT_EQ(retired.lines[0].state, kLineRetired);
  // The reused line counts as recorded from the start, so retiring leaves it alone.
  EXPECT_EQ(retired.lines[1].state, kLineRecorded);
  EXPECT_TRUE(retired.admission_id.empty());

  // Retiring again answers the same summary and writes nothing; an older
  // revision is a conflict.
  std::string file = FileBytes(dir_ + "/journal");
  EXPECT_EQ(*journal_->Retire(ctx_, retired.id, retired.revision), retired);
  EXPECT_EQ(FileBytes(dir_ + "/journal"), file);
  // The revision is compared before the early answer for retired records, so revision 1 is refused
  // although nothing would change.
  refused = journal_->Retire(ctx_, retired.id, retired.revision - 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().SameAs(ErrConflict()));

  // An admitted record keeps its admission when retired; a line that
  // failed without work keeps its source.
  Summary partial = finish(rejected(intent(RecordLine(*journal_, record_, 1), 0), 0), kPartial);
  Summary gone = *journal_->Retire(ctx_, partial.id, partial.revision);
  EXPECT_EQ(gone.admission_id, partial.admission_id);
  EXPECT_EQ(gone.lines[0].state, kLineRetired);
  EXPECT_EQ(gone.lines[0].no_work_source, kSourceAcceptRejectedNoWork);
  EXPECT_EQ(gone.lines[1].state, kLineRecorded);
  EXPECT_TRUE(journal_->Execution(ctx_, gone.id)->plan.project.empty());
  // Retired is final for Finish as well, even with the current revision.
  refused = journal_->Finish(ctx_, gone.id, gone.revision, kPartial);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().SameAs(ErrInvalidTransition()));
}

}  // namespace
}  // namespace sceneread
