// The indexed veto rule against the plain walk of refuseModelProposal over
// many generated ledgers, files and questions, including actions appended
// by a run whose staged records change between questions; and the cases
// the rule exists for.
#include "tolqprotocol/decision/decision_ledger.h"

#include <gtest/gtest.h>

#include <random>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using tolq::storetest::TestID;

// The last character is '0' + n, so n must stay within 0 to 9 for distinct digits. The tests draw
// from four values, which makes digests of actions and questions coincide often.
std::string Digest(int n) { return "sha256:" + std::string(63, 'a') + static_cast<char>('0' + n); }

std::string Path(const std::string& id) { return "story/entity/appearance/" + id + ".json"; }

// An entity appearance of the two-scene fixture on line 3 at one of three
// spans, with a status and decision.
EntityAppearance Record(const claimstest::TwoScene& s, int id, int span, const std::string& status, int64_t seq) {
  // End offsets are exclusive and fit the phrases: 5 to 10 covers the five bytes of "opens", 19 to
  // 30 the eleven of "cellar door".
  static const struct {
    int64_t start, end;
    const char* phrase;
  } spans[] = {{0, 4, "Anna"}, {5, 10, "opens"}, {19, 30, "cellar door"}};
  EntityAppearance a = s.anna;
  a.id = TestID("appear_", static_cast<uint64_t>(id));
  a.start_byte = spans[span].start;
  a.end_byte = spans[span].end;
  a.source_phrase = spans[span].phrase;
  a.status = status;
  // A pending record gets 0 whatever seq is passed. The tests number their actions from 5 upwards,
  // so no action can hold a pending record.
  a.decision_seq = status == "pending" ? 0 : seq;
  if (status == "bound") a.character_id = s.bob;
  return a;
}

// Built through Record so that the claim and a stored record with the same span index agree in
// hash and position. The id 1 has no effect, as only the hash and span are copied.
claimRecord ClaimAt(const claimstest::TwoScene& s, int span) {
  EntityAppearance a = Record(s, 1, span, "pending", 0);
  claimRecord c;
  c.source_hash = a.source_hash;
  c.spans = {{a.line_number, a.start_byte, a.end_byte}};
  return c;
}

std::string Message(const base::Error& err) { return err ? err.message() : "<none>"; }

// One generated world: records 1..6 in files (some absent, some invalid),
// actions on them and on other kinds.
struct World {
  Ledger ledger;
  StoryFileMap files;
};

World Generate(const claimstest::TwoScene& s, std::mt19937& rng, int actions) {
  World w;
  // Draws are taken from one generator in program order, so adding or moving a call to pick
  // changes every world generated after it.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* kKinds[] = {"refuse", "accept", "split", "unresolved"};
  static const char* kActors[] = {"person", "model", "system"};
  int64_t seq = 10;
  for (int i = 0; i < actions; ++i) {
    LedgerAction a;
    a.seq = ++seq;
    a.kind = kKinds[pick(4)];
    a.actor_type = kActors[pick(3)];
    const int record = 1 + pick(6);
    // About one action in eight targets a location while using the id of an entity record, so
    // matching on the id alone would give wrong answers.
    const bool other_kind = pick(8) == 0;
    a.target.kind = other_kind ? "location" : "entity";
    a.target.id = TestID("appear_", static_cast<uint64_t>(record));
    // About one proposal in ten names "reference" instead of its target's kind. indexFor leaves
    // such actions out, and the plain walk has to agree.
    a.proposal =
        LedgerProposal{pick(10) == 0 ? "reference" : a.target.kind, a.target.id, Digest(pick(4)), Digest(pick(4))};
    if (pick(6) == 0) a.proposal.reset();
    w.ledger.actions.push_back(a);
  }
  for (int record = 1; record <= 6; ++record) {
    // Of the five forms one is absent and one undecodable, so about three records in five carry a
    // usable claim.
    const int form = pick(5);
    if (form == 0) continue;  // absent
    if (form == 1) {
      w.files[Path(TestID("appear_", static_cast<uint64_t>(record)))] = "{\"id\": 5}";  // invalid
      continue;
    }
    // Decided by one of the actions on it, or pending.
    int64_t decided = 0;
    for (const LedgerAction& a : w.ledger.actions) {
      // The last action to win its toss stays, so a record may name an older decision than the
      // newest one on it, and that decision may be any actor's. The toss is drawn only when the id
      // matches.
      if (a.target.id == TestID("appear_", static_cast<uint64_t>(record)) && pick(2) == 0) decided = a.seq;
    }
    const std::string status = decided == 0 ? "pending" : (pick(2) == 0 ? "bound" : "refused");
    w.files[Path(TestID("appear_", static_cast<uint64_t>(record)))] =
        claimstest::Encode(Record(s, record, pick(3), status, decided));
  }
  return w;
}

TEST(DecisionLedgerTest, AgreesWithThePlainWalk) {
  entitytest::BindTypes();
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  // The fixed seed makes a failure repeatable: the round and question in the message lead back to
  // the same world.
  std::mt19937 rng(20261226);
  int hits = 0;
  for (int round = 0; round < 300; ++round) {
    // Gives 1 to 12 actions, so the ledger is never empty here.
    World w = Generate(s, rng, 1 + round % 12);
    DecisionLedger indexed(w.ledger);
    for (int q = 0; q < 8; ++q) {
      // Questions 0 and 4 come from a person, 2 and 6 from a model, and the odd ones from the
      // system.
      const std::string actor = q % 4 == 0 ? "person" : (q % 2 == 0 ? "model" : "system");
      const claimRecord claim = ClaimAt(s, static_cast<int>(rng() % 3));
      const std::string source = Digest(static_cast<int>(rng() % 4));
      const std::string equivalence = Digest(static_cast<int>(rng() % 4));
      const base::Error want = refuseModelProposal(w.ledger, w.files, "entity", actor, source, claim, equivalence);
      // One DecisionLedger serves all eight questions. Question 0 returns before any index is
      // made, question 1 builds it, and the later ones reuse it with the cached records.
      const base::Error got = indexed.refuseProposal(w.files, "entity", actor, source, claim, equivalence);
      // The message contains the decision number, so both sides must also agree on which action
      // refused, not merely that one did.
      ASSERT_EQ(Message(got), Message(want)) << "round " << round << " question " << q;
      if (want) {
        ++hits;
        EXPECT_TRUE(base::Is(got, ErrChanged()));
      }
    }
  }
  EXPECT_GT(hits, 100);  // the generator reaches both refusals often
}

TEST(DecisionLedgerTest, AppendedActionsAndRestagedRecordsCount) {
  entitytest::BindTypes();
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    World w = Generate(s, rng, 1 + round % 6);
    DecisionLedger indexed(w.ledger);
    // A separate copy, because the DecisionLedger refers to w.ledger, which must stay unchanged.
    // It receives each appended action, so the plain walk sees the same sequence.
    Ledger working = w.ledger;
    // Generated numbers reach at most 16 here, so each staged decision ranks above all earlier
    // ones.
    int64_t seq = 100;
    for (int step = 0; step < 5; ++step) {
      // A question first (it builds the index), then a decision of the run
      // that stages its record and is appended.
      const claimRecord claim = ClaimAt(s, static_cast<int>(rng() % 3));
      const std::string source = Digest(static_cast<int>(rng() % 4));
      const std::string equivalence = Digest(static_cast<int>(rng() % 4));
      ASSERT_EQ(Message(indexed.refuseProposal(w.files, "entity", "model", source, claim, equivalence)),
                Message(refuseModelProposal(working, w.files, "entity", "model", source, claim, equivalence)))
          << "round " << round << " step " << step;
      LedgerAction a;
      a.seq = ++seq;
      a.kind = rng() % 2 == 0 ? "accept" : "refuse";
      a.actor_type = rng() % 2 == 0 ? "person" : "model";
      // Ids 20 to 24 lie apart from the generated 1 to 6, so the rewriting below never touches a
      // record staged by the run.
      a.target = {"entity", TestID("appear_", 20 + static_cast<uint64_t>(step))};
      a.proposal = LedgerProposal{"entity", a.target.id, Digest(static_cast<int>(rng() % 4)),
                                  Digest(static_cast<int>(rng() % 4))};
      // Must come before append, which reads this file to see whether the record names a.seq. In
      // the other order a person's decision would not be indexed as holding its span.
      w.files[Path(a.target.id)] = claimstest::Encode(
          Record(s, 20 + step, static_cast<int>(rng() % 3), a.kind == "accept" ? "bound" : "refused", a.seq));
      indexed.append(a, w.files);
      working.actions.push_back(a);
      // Now and then an earlier record is rewritten (moved to another span,
      // pending again), so a record read before must be read again.
      if (rng() % 2 == 0) {
        const int record = 1 + static_cast<int>(rng() % 6);
        // This replaces the file's buffer, so the cached claim no longer counts. It may also
        // create a record that was absent, which moves the rule from the source digest to the
        // equivalence digest.
        w.files[Path(TestID("appear_", static_cast<uint64_t>(record)))] =
            claimstest::Encode(Record(s, record, static_cast<int>(rng() % 3), "pending", 0));
      }
    }
    EXPECT_EQ(indexed.actionCount(), working.actions.size());
  }
}

class VetoCases : public ::testing::Test {
 protected:
  void SetUp() override {
    entitytest::BindTypes();
    s_ = claimstest::MakeTwoScene();
  }
  // Target and proposal name the same kind and record, so indexFor always takes the action in.
  LedgerAction Decided(int64_t seq, const std::string& kind, const std::string& actor, int record,
                       const std::string& source, const std::string& equivalence) {
    LedgerAction a;
    a.seq = seq;
    a.kind = kind;
    a.actor_type = actor;
    a.target = {"entity", TestID("appear_", static_cast<uint64_t>(record))};
    a.proposal = LedgerProposal{"entity", a.target.id, source, equivalence};
    return a;
  }
  claimstest::TwoScene s_;
};

TEST_F(VetoCases, PersonAlwaysPasses) {
  Ledger l;
  l.actions = {Decided(5, "refuse", "model", 1, Digest(1), Digest(2))};
  StoryFileMap files;
  files[Path(TestID("appear_", 1))] = claimstest::Encode(Record(s_, 1, 0, "refused", 5));
  DecisionLedger d(l);
  EXPECT_FALSE(d.refuseProposal(files, "entity", "person", Digest(1), ClaimAt(s_, 0), Digest(2)));
  // The same question as above with only the actor changed, which shows that the pass came from
  // the actor and not from a digest mismatch.
  EXPECT_EQ(Message(d.refuseProposal(files, "entity", "model", Digest(1), ClaimAt(s_, 0), Digest(2))),
            "tolq: document changed since it was loaded: unchanged entity proposal is vetoed by decision 5");
}

TEST_F(VetoCases, HeldUntilTheRecordIsDecidedAgain) {
  Ledger l;
  l.actions = {Decided(5, "accept", "person", 1, Digest(1), Digest(2))};
  StoryFileMap files;
  files[Path(TestID("appear_", 1))] = claimstest::Encode(Record(s_, 1, 0, "bound", 5));
  {
    DecisionLedger d(l);
    // Digest(3) matches neither digest of the action, and an accept does not veto, so this refusal
    // can only come from the held span.
    EXPECT_EQ(Message(d.refuseProposal(files, "entity", "system", Digest(3), ClaimAt(s_, 0), Digest(3))),
              "tolq: document changed since it was loaded: entity occurrence is held by decision 5");
    // Another span of the same line is not held.
    EXPECT_FALSE(d.refuseProposal(files, "entity", "system", Digest(3), ClaimAt(s_, 2), Digest(3)));
  }
  // A later decision rewrote the record's decision sequence number.
  files[Path(TestID("appear_", 1))] = claimstest::Encode(Record(s_, 1, 0, "bound", 9));
  DecisionLedger d(l);
  // The record now names decision 9, so action 5 is not indexed as holding the span. A new
  // DecisionLedger is used, so the index is built from the rewritten file.
  EXPECT_FALSE(d.refuseProposal(files, "entity", "system", Digest(3), ClaimAt(s_, 0), Digest(3)));
}

TEST_F(VetoCases, PersonSplitVetoesAndModelSplitDoesNot) {
  StoryFileMap files;
  // Decided by 9 rather than 7, so the split cannot hold the span and only its veto is under test.
  files[Path(TestID("appear_", 1))] = claimstest::Encode(Record(s_, 1, 0, "bound", 9));
  for (const std::string actor : {"person", "model"}) {
    Ledger l;
    l.actions = {Decided(7, "split", actor, 1, Digest(1), Digest(2))};
    DecisionLedger d(l);
    // The claim is at another span than the record, so the expected veto rests on the equivalence
    // digest and on samePin accepting a different position in the same source.
    const base::Error err = d.refuseProposal(files, "entity", "model", Digest(3), ClaimAt(s_, 2), Digest(2));
    EXPECT_EQ(Message(err), actor == "person"
                                ? "tolq: document changed since it was loaded: unchanged entity proposal is vetoed by "
                                  "decision 7"
                                : "<none>");
  }
}

TEST_F(VetoCases, GoneRecordFallsBackToTheSourceDigest) {
  Ledger l;
  l.actions = {Decided(5, "refuse", "system", 1, Digest(1), Digest(2))};
  DecisionLedger d(l);
  const StoryFileMap none;
  // Only the source digest matches here. The question after it reverses this, so the two together
  // show which digest counts for a missing record.
  EXPECT_EQ(Message(d.refuseProposal(none, "entity", "model", Digest(1), ClaimAt(s_, 0), Digest(3))),
            "tolq: document changed since it was loaded: unchanged entity proposal is vetoed by decision 5");
  // Same equivalence digest but another source digest: no veto once the record is gone.
  EXPECT_FALSE(d.refuseProposal(none, "entity", "model", Digest(3), ClaimAt(s_, 0), Digest(2)));
}

}  // namespace
}  // namespace tolq
