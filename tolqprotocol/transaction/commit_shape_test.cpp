// The change-shape checks in their order, the one sequence counter and what
// each decision appends to the next ledger and its intent.
#include "tolqprotocol/transaction/commit_shape.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::Decision;
using txntest::Template;

// A ledger whose highest sequence number is 41: an import at 1 and an
// authored edit at 41.
Ledger LedgerAt41() {
  Ledger l;
  l.schema_version = std::string(kLedgerSchemaVersion);
  LedgerChange import = Template(1, "import");
  import.seq = 1;
  import.snapshot = txntest::SnapshotRef("one");
  LedgerChange edit = Template(2, "authoredEdit");
  // The gap up to 41 is deliberate: the next number is the largest Seq plus one, so this ledger
  // gives 42, while counting its two changes would give 3.
  edit.seq = 41;
  // The parent is the Seq of the previous change in the list, so parent links step over unused
  // numbers.
  edit.parent_seq = 1;
  edit.snapshot = txntest::SnapshotRef("two");
  l.changes = {import, edit};
  // An error converts to true when it is set, so this expects a valid ledger. If the fixture broke
  // a ledger rule, the builds below would fail for a reason that has nothing to do with their
  // case.
  EXPECT_FALSE(l.Validate()) << l.Validate().message();
  return l;
}

TEST(CommitShapeTest, TableOfCasesInOrder) {
  const std::string nc = "tolq: document does not conform: ";
  // A row starts from the template change of its kind, applies edit to it and compares the
  // message; an empty want means that the shape is accepted.
  struct Case {
    const char* name;
    std::optional<LedgerAction> action;
    std::function<void(LedgerChange&)> edit;
    std::string kind;
    std::string want;
  };
  // A proposed action carries no Seq, because the commit assigns it; setting 3 here is what makes
  // the row fail.
  LedgerAction with_seq = Decision("accept");
  with_seq.seq = 3;
  // The rows follow the order of the checks. The import with an action shows the order at work: it
  // is refused for its committed fields before its kind is compared with the decision. The
  // relation deposit by "bo" passes because an accept's actor is not compared, whereas the same
  // actor on a link is refused.
  const Case cases[] = {
      {"authored edit", std::nullopt, [](LedgerChange&) {}, "authoredEdit", ""},
      {"seq given", std::nullopt, [](LedgerChange& c) { c.seq = 5; }, "authoredEdit",
       nc + "caller supplied committed change fields"},
      {"parent given", std::nullopt, [](LedgerChange& c) { c.parent_seq = 1; }, "authoredEdit",
       nc + "caller supplied committed change fields"},
      {"snapshot path given", std::nullopt, [](LedgerChange& c) { c.snapshot.path = "x"; }, "authoredEdit",
       nc + "caller supplied committed change fields"},
      {"action seq given", Decision("accept"), [](LedgerChange& c) { c.action_seq = 2; }, "merge",
       nc + "caller supplied committed change fields"},
      {"import with action", Decision("accept"), [](LedgerChange&) {}, "import",
       nc + "caller supplied committed change fields"},
      {"action with seq", with_seq, [](LedgerChange&) {}, "merge", nc + "invalid proposed story decision"},
      {"restore through the decision commit", Decision("restore"), [](LedgerChange&) {}, "restore",
       nc + "invalid proposed story decision"},
      {"merge without action", std::nullopt, [](LedgerChange&) {}, "merge",
       nc + "decision-linked change needs its action"},
      {"accept as adjudication", Decision("accept"), [](LedgerChange&) {}, "adjudication",
       nc + "story decision and change kinds disagree"},
      {"accept as relation deposit", Decision("accept"), [](LedgerChange& c) { c.actor = "bo"; }, "relationDeposit",
       ""},
      {"split", Decision("split"), [](LedgerChange&) {}, "identityCorrection", ""},
      {"link by another actor", Decision("link"), [](LedgerChange& c) { c.actor = "bo"; }, "endpointLink",
       nc + "terminal adjudication actor or time differs from its decision"},
      {"refuse at another time", Decision("refuse"), [](LedgerChange& c) { c.at = "2026-01-02T03:04:06Z"; },
       "adjudication", nc + "terminal adjudication actor or time differs from its decision"},
      {"unresolved", Decision("unresolved"), [](LedgerChange&) {}, "adjudication", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerChange change = Template(7, c.kind);
    c.edit(change);
    base::Error err = validateCommitShape(c.action, change);
    EXPECT_EQ(err.message(), c.want);
    // The class of the error is checked besides its text, since callers can test for
    // ErrNotConform() without reading the message; the first half lets the accepted rows through.
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform()));
  }
}

TEST(CommitNumberingTest, OneCounterAcrossAllLists) {
  Ledger l = LedgerAt41();
  EXPECT_EQ(nextStorySequence(l), 42);
  // With the edit gone only the import at 1 is left, so the result drops to 2: the number is
  // worked out from the lists on each call and not remembered.
  l.changes.resize(1);
  EXPECT_EQ(nextStorySequence(l), 2);
  // An empty ledger has no Seq at all, so counting starts at 1.
  EXPECT_EQ(nextStorySequence(Ledger()), 1);
}

TEST(CommitNumberingTest, AcceptAppendsActionChangeAndLandedOutcome) {
  const Ledger committed = LedgerAt41();
  const LedgerAction accept = Decision("accept");
  // The caller passes both the next number and the head; the numbers then run 42 for the action,
  // 43 for the change and 44 for the outcome.
  base::Result<NextLedger> next = buildNextLedger(committed, accept, 42, txntest::SnapshotRef("three"),
                                                  committed.changes.back(), Template(9, "merge"), {});
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(committed, LedgerAt41());  // the committed ledger is left as it was
  ASSERT_EQ(next->ledger.actions.size(), 1u);
  EXPECT_EQ(next->ledger.actions[0].seq, 42);
  const LedgerChange& c = next->ledger.changes.back();
  // The change handed back is the one stored last in the ledger, with its numbers filled in, so a
  // caller can report it without searching the list.
  EXPECT_EQ(c, next->change);
  EXPECT_EQ(c.seq, 43);
  EXPECT_EQ(c.action_seq, 42);
  // The parent is the head change at 41, not the action at 42: actions draw on the same counter
  // but are no link in the chain of changes.
  EXPECT_EQ(c.parent_seq, 41);
  EXPECT_EQ(c.snapshot, txntest::SnapshotRef("three"));
  ASSERT_EQ(next->ledger.outcomes.size(), 1u);
  // The outcome is compared as a whole, so a field set beyond these five would fail too. Its time
  // is the change's own.
  LedgerOutcome want;
  want.seq = 44;
  want.at = c.at;
  want.action_seq = 42;
  want.status = "landed";
  want.change_seq = 43;
  EXPECT_EQ(next->ledger.outcomes[0], want);

  base::Result<StoryTransactionIntent> intent =
      storyCommitIntent(txntest::SnapshotRef("three"), accept, committed.changes.back(), c, next->ledger);
  ASSERT_TRUE(intent.ok());
  EXPECT_EQ(intent->schema_version, kIntentV1);
  EXPECT_EQ(intent->action_seq, 42);
  // The base fields come from the head before the commit. Taking the last change of the next
  // ledger as the head would name the new change, 43, as its own base.
  EXPECT_EQ(intent->base_change_seq, 41);
  EXPECT_EQ(intent->base_snapshot, txntest::SnapshotRef("two"));
  EXPECT_FALSE(intent->Validate());
}

TEST(CommitNumberingTest, RefuseGetsAnOutcomeLessV2Intent) {
  const Ledger committed = LedgerAt41();
  const LedgerAction refuse = Decision("refuse");
  base::Result<NextLedger> next = buildNextLedger(committed, refuse, 42, txntest::SnapshotRef("three"),
                                                  committed.changes.back(), Template(9, "adjudication"), {});
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(next->change.seq, 43);
  // Zero stands for no action link. The refusal still takes number 42 and the change 43, but
  // nothing on the change points back to it.
  EXPECT_EQ(next->change.action_seq, 0);
  EXPECT_TRUE(next->ledger.outcomes.empty());
  base::Result<StoryTransactionIntent> intent =
      storyCommitIntent(txntest::SnapshotRef("three"), refuse, committed.changes.back(), next->change, next->ledger);
  ASSERT_TRUE(intent.ok());
  EXPECT_EQ(intent->schema_version, kIntentV2);
  EXPECT_EQ(intent->decision_seq, 42);
  // The digest is taken over the action stored in the next ledger, which has its Seq, and not over
  // the proposed one, which has none.
  EXPECT_EQ(intent->decision_digest, *terminalDecisionDigest(next->ledger.actions.back()));
  // A v2 intent names its decision by decision_seq and the digest, so action_seq stays at zero.
  EXPECT_EQ(intent->action_seq, 0);
  EXPECT_FALSE(intent->Validate());
}

TEST(CommitNumberingTest, PlainChangeAndItsFailures) {
  const Ledger committed = LedgerAt41();
  base::Result<NextLedger> next = buildNextLedger(committed, std::nullopt, 42, txntest::SnapshotRef("three"),
                                                  committed.changes.back(), Template(9, "authoredEdit"), {});
  ASSERT_TRUE(next.ok());
  // Without an action no number is spent before the change, which therefore takes 42 itself.
  EXPECT_EQ(next->change.seq, 42);
  EXPECT_TRUE(next->ledger.actions.empty());
  // A change ID the ledger already holds fails its validation.
  base::Result<NextLedger> dup = buildNextLedger(committed, std::nullopt, 42, txntest::SnapshotRef("three"),
                                                 committed.changes.back(), Template(2, "authoredEdit"), {});
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(base::Is(dup.error(), ErrNotConform()));
  // So does a staged entity without a source key.
  LedgerEntity e;
  // The ID and type are good, so the absent source key is the one thing left to refuse.
  e.id = "ent_1";
  e.type = "scene";
  base::Result<NextLedger> bad = buildNextLedger(committed, std::nullopt, 42, txntest::SnapshotRef("three"),
                                                 committed.changes.back(), Template(9, "authoredEdit"), {e});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("needs an id, a sourceKey"), std::string::npos);
}

// Built on the committed ledger's own lists, the next ledger, its change
// and every failure are those built on a copy.
TEST(CommitNumberingTest, BuildingOnTheCommittedListsMatchesTheCopy) {
  // The two entities differ in the source key alone, which makes one row succeed and the other
  // fail.
  LedgerEntity keyless;
  keyless.id = "ent_1";
  keyless.type = "scene";
  LedgerEntity keyed = keyless;
  keyed.source_key = "scene:1";
  struct Case {
    const char* name;
    std::optional<LedgerAction> action;
    LedgerChange change;
    std::vector<LedgerEntity> staged;
    bool ok;
  };
  const Case cases[] = {
      {"accept", Decision("accept"), Template(9, "merge"), {}, true},
      {"refuse", Decision("refuse"), Template(9, "adjudication"), {}, true},
      {"plain change with an entity", std::nullopt, Template(9, "authoredEdit"), {keyed}, true},
      {"change ID already held", std::nullopt, Template(2, "authoredEdit"), {}, false},
      {"entity without a source key", std::nullopt, Template(9, "authoredEdit"), {keyless}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ledger committed = LedgerAt41();
    base::Result<NextLedger> copied = buildNextLedger(committed, c.action, 42, txntest::SnapshotRef("three"),
                                                      committed.changes.back(), c.change, c.staged);
    // The head below is read from the separate committed ledger, because own gives up its lists to
    // the build and a reference into them could not be relied on.
    Ledger own = LedgerAt41();
    base::Result<NextLedger> built = buildNextLedger(std::move(own), c.action, 42, txntest::SnapshotRef("three"),
                                                     committed.changes.back(), c.change, c.staged);
    // The copying build is held to the row's expected result first; otherwise two builds that
    // failed alike by mistake would count as a match.
    ASSERT_EQ(copied.ok(), c.ok);
    ASSERT_EQ(built.ok(), copied.ok());
    if (!copied.ok()) {
      EXPECT_EQ(built.error().message(), copied.error().message());
      continue;
    }
    EXPECT_EQ(built->ledger, copied->ledger);
    EXPECT_EQ(built->change, copied->change);
  }
}

TEST(CommitPrepareTest, StepNeedsADecision) {
  std::map<std::string, std::string> files;
  int64_t seen = 0;
  StoryPrepareStep step = [&](const Ledger&, int64_t n, std::map<std::string, std::string>& f) {
    seen = n;
    f["story/x.json"] = "{}";
    return base::Error();
  };
  EXPECT_EQ(prepareStoryCommit(step, std::nullopt, Ledger(), 5, files).message(),
            "tolq: document does not conform: prepared story change lacks a decision");
  // The number is passed on as given: the step sees 5, although an empty ledger would yield 1 from
  // nextStorySequence.
  EXPECT_FALSE(prepareStoryCommit(step, Decision("accept"), Ledger(), 5, files));
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(files.count("story/x.json"), 1u);
  // A null step succeeds even without an action, since the need for a decision arises only when
  // there is something to prepare.
  EXPECT_FALSE(prepareStoryCommit(nullptr, std::nullopt, Ledger(), 5, files));
}

}  // namespace
}  // namespace tolq
