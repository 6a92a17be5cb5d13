// The entity rules and their overlay, the appenders' checks, the terminal
// decision digest and the ledger write.
#include "tolqprotocol/transaction/ledger_actions.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/context.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/transaction_testing.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {
namespace {

using txntest::ChangeID;

// Baseline that the cases edit. It has one prior key, two adjudications and two extensions, so
// that dropping, swapping or appending an entry in these lists is possible from the start.
LedgerEntity Committed() {
  LedgerEntity e;
  e.id = "ent_1";
  e.type = "character";
  e.source_key = "a";
  e.prior_source_keys = {"z"};
  e.first_seen = "2026-01-01T00:00:00Z";
  e.last_seen = "2026-01-01T00:00:00Z";
  // The two entries differ from each other; with equal ones, the reordering case would compare
  // equal and could not fail.
  e.adjudications = {{"2026-01-01T00:00:00Z", "ana", "first", {}}, {"2026-01-02T00:00:00Z", "", "", {}}};
  jsonx::RawValue one, two;
  one.text = "1";
  two.text = "{\"b\":2,\"a\":1}";
  e.extensions = {{"x", one}, {"y", two}};
  return e;
}

// Each case edits a copy of Committed() and runs the rule once, against the untouched baseline or
// against nothing. The exact message is compared, which also pins which rule answers.
TEST(LedgerEntityRuleTest, TableOfCases) {
  const std::string nc = "tolq: document does not conform: ";
  struct Case {
    const char* name;
    bool has_committed;
    std::function<void(LedgerEntity&)> edit;
    // Full error text, or empty when the update must be accepted.
    std::string want;
  };
  const Case cases[] = {
      {"unchanged update", true, [](LedgerEntity&) {}, ""},
      {"new entity", false, [](LedgerEntity& e) { e.id = "ent_2"; }, ""},
      {"new entity of type object", false, [](LedgerEntity& e) { e.type = "object"; },
       nc + "ledger entity \"ent_1\" needs an id, a sourceKey and a scene, character, location or element type"},
      {"no source key", true, [](LedgerEntity& e) { e.source_key.clear(); },
       nc + "ledger entity \"ent_1\" needs an id, a sourceKey and a scene, character, location or element type"},
      {"type change", true, [](LedgerEntity& e) { e.type = "location"; },
       nc + "ledger entity ent_1 cannot change type"},
      {"source key change with prior appended", true,
       [](LedgerEntity& e) {
         // The committed key "a" moves to the end of the priors {"z"}, which is the one list the
         // rule allows for this change.
         e.source_key = "b";
         e.prior_source_keys = {"z", "a"};
       },
       ""},
      {"source key change keeping priors", true, [](LedgerEntity& e) { e.source_key = "b"; },
       nc + "ledger entity ent_1 must keep its priorSourceKeys and append only its previous sourceKey"},
      {"same source key with priors appended", true, [](LedgerEntity& e) { e.prior_source_keys.push_back("a"); },
       nc + "ledger entity ent_1 must keep its priorSourceKeys and append only its previous sourceKey"},
      {"first seen change", true, [](LedgerEntity& e) { e.first_seen = "2026-01-01T00:00:01Z"; },
       nc + "ledger entity ent_1 cannot change firstSeen"},
      {"retired and last seen", true,
       [](LedgerEntity& e) {
         // Neither field is looked at by the rule, so both may change on an update.
         e.retired = true;
         e.last_seen = "2026-02-01T00:00:00Z";
       },
       ""},
      {"adjudication appended", true,
       [](LedgerEntity& e) {
         e.adjudications.push_back({"2026-01-03T00:00:00Z", "bo", "", {}});
       },
       ""},
      {"adjudication dropped", true, [](LedgerEntity& e) { e.adjudications.pop_back(); },
       nc + "ledger entity ent_1 must keep its adjudications and only append to them"},
      {"adjudications reordered", true, [](LedgerEntity& e) { std::swap(e.adjudications[0], e.adjudications[1]); },
       nc + "ledger entity ent_1 must keep its adjudications and only append to them"},
      {"extensions in another key order", true,
       [](LedgerEntity& e) {
         // Holds the same two entries, inserted with "y" first. The rule compares deterministic
         // encodings, so the order of insertion must make no difference.
         LedgerExtensions reordered;
         reordered["y"] = e.extensions["y"];
         reordered["x"] = e.extensions["x"];
         e.extensions = reordered;
       },
       ""},
      {"extension dropped", true, [](LedgerEntity& e) { e.extensions.erase("x"); },
       nc + "ledger entity ent_1 must keep its extensions verbatim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerEntity proposed = Committed();
    c.edit(proposed);
    std::optional<LedgerEntity> committed;
    // Left empty for new entities, which then face only the checks on ID, source key and type.
    if (c.has_committed) committed = Committed();
    base::Error err = checkLedgerEntityUpdate(committed, proposed);
    EXPECT_EQ(err.message(), c.want);
    // The text alone would not show that the error still wraps the sentinel callers test for, so
    // the chain is checked too.
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform()));
  }
}

// Uses two committed entities so that replacing the second shows both that the first is untouched
// and that the order survives.
TEST(LedgerEntityOverlayTest, ReplacesInPlaceAppendsNewAndChecksLaterAgainstEarlier) {
  LedgerEntity other = Committed();
  other.id = "ent_0";
  const std::vector<LedgerEntity> committed = {other, Committed()};
  // With nothing staged the list comes back as given, without any rule being run on it.
  EXPECT_EQ(*overlayLedgerEntities(committed, {}), committed);

  LedgerEntity update = Committed();
  update.retired = true;
  LedgerEntity fresh = Committed();
  fresh.id = "ent_9";
  // Allowed although the baseline has adjudications, because no committed entity has this ID.
  fresh.adjudications.clear();
  base::Result<std::vector<LedgerEntity>> out = overlayLedgerEntities(committed, {update, fresh});
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The update takes position 1, where ent_1 was, and ent_9 lands behind it at position 2.
  EXPECT_EQ(*out, (std::vector<LedgerEntity>{other, update, fresh}));

  // A second staged entry for the new ID is checked against the first.
  LedgerEntity retyped = fresh;
  // "scene" is a valid type, so the error must come from the comparison with the earlier staged
  // entry and not from the type check. ent_9 is not in the committed list at all.
  retyped.type = "scene";
  base::Result<std::vector<LedgerEntity>> bad = overlayLedgerEntities(committed, {fresh, retyped});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "tolq: document does not conform: ledger entity ent_9 cannot change type");
}

// Ties the digest to the encoder and hash it is built from, then shows that it depends on the
// sequence number.
TEST(TerminalDecisionDigestTest, DigestsTheDeterministicEncodingWithItsSeq) {
  LedgerAction a = txntest::Decision("refuse");
  a.seq = 12;
  base::Result<std::string> d = terminalDecisionDigest(a);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, base::DigestText(*jsonx::MarshalDeterministic(a)));
  // Only seq moves, from 12 to 13, so a differing digest proves that seq is part of what is
  // hashed.
  a.seq = 13;
  EXPECT_NE(*terminalDecisionDigest(a), *d);
}

// A package with a staged v1 application intent and a v2 decision intent.
class AppenderTest : public ::testing::Test {
 protected:
  // Leaves the fixture with the lock held exclusively and two intents on disk, so each test can
  // break one condition at a time and attribute the refusal to it.
  void SetUp() override {
    auto lock = AcquireStoryLock(base::Background(), pkg_.root(), StoryLockMode::kExclusive);
    ASSERT_TRUE(lock.ok());
    StoryReadSession session(**lock);
    // The lock moves into the fixture so that it stays held for the whole test; session_ is then
    // built on the lock in its final place.
    lock_ = std::move(*lock);
    session_ = std::make_unique<StoryReadSession>(*lock_);
    const std::string digest = base::DigestText("t");
    application_.schema_version = std::string(kIntentV1);
    application_.change_id = ChangeID(5);
    application_.base_change_seq = 1;
    // substr(7) cuts the seven characters of "sha256:" off the digest, leaving the bare
    // hexadecimal name used in the path.
    application_.base_snapshot = {"history/snapshots/sha256/" + base::DigestText("b").substr(7) + ".json",
                                  base::DigestText("b")};
    application_.target_snapshot = {"history/snapshots/sha256/" + digest.substr(7) + ".json", digest};
    // Equals the seq of accept_ below; the application appender compares the two.
    application_.action_seq = 42;
    accept_ = txntest::Decision("accept");
    accept_.seq = 42;
    refuse_ = txntest::Decision("refuse");
    refuse_.seq = 42;
    // Starts as a copy, then swaps the application fields for decision fields: action_seq returns
    // to 0 and decision_seq becomes 42, which is what sends it to the terminal appender.
    decision_ = application_;
    decision_.schema_version = std::string(kIntentV2);
    // A change ID of its own lets this intent be staged next to the application, as intents are
    // read back by change ID.
    decision_.change_id = ChangeID(6);
    decision_.action_seq = 0;
    decision_.decision_seq = 42;
    // Taken after refuse_ has its seq, since the digest would not match the action otherwise.
    decision_.decision_digest = *terminalDecisionDigest(refuse_);
    // A base::Error is true when it holds an error, so ASSERT_FALSE here means that staging
    // succeeded.
    ASSERT_FALSE(stageStoryTransactionIntent(base::Background(), pkg_.root(), session_.get(), application_));
    ASSERT_FALSE(stageStoryTransactionIntent(base::Background(), pkg_.root(), session_.get(), decision_));
  }

  txntest::Package pkg_;
  // Declared before session_ and therefore destroyed after it, so the session never outlives the
  // lock it was built on.
  std::unique_ptr<StoryLock> lock_;
  std::unique_ptr<StoryReadSession> session_;
  StoryTransactionIntent application_, decision_;
  LedgerAction accept_, refuse_;
};

// Sends one action down each route of the dispatcher, application and terminal decision.
TEST_F(AppenderTest, AcceptsTheStagedIntentAndRecordsNothing) {
  const auto ctx = base::Background();
  EXPECT_FALSE(appendStoryDecisionActionLocked(ctx, pkg_.root(), session_.get(), application_, accept_));
  EXPECT_FALSE(appendStoryDecisionActionLocked(ctx, pkg_.root(), session_.get(), decision_, refuse_));
  // No ledger file exists even after two successful appends, because an append only checks.
  EXPECT_FALSE(pkg_.Read("story/ledger.json"));
}

// Changes one condition per call from a combination that is known to pass, so each refusal has a
// single cause.
TEST_F(AppenderTest, RefusalsAndTheirTexts) {
  const auto ctx = base::Background();
  const std::string app = "tolq: document does not conform: application action needs a staged intent and package lock";
  const std::string term = "tolq: document does not conform: terminal decision needs a staged intent and package lock";
  LedgerAction wrong_seq = accept_;
  // 43 against the intent's 42; the kind is still right.
  wrong_seq.seq = 43;
  EXPECT_EQ(appendStoryDecisionActionLocked(ctx, pkg_.root(), session_.get(), application_, wrong_seq).message(), app);
  // Sequence number and kind match, so the null session is what gets refused, with the same text
  // as a wrong sequence number.
  EXPECT_EQ(appendStoryDecisionActionLocked(ctx, pkg_.root(), nullptr, application_, accept_).message(), app);
  StoryTransactionIntent unstaged = application_;
  // Nothing is staged under this ID, so reading the intent back cannot yield a match.
  unstaged.change_id = ChangeID(7);
  EXPECT_EQ(appendStoryDecisionActionLocked(ctx, pkg_.root(), session_.get(), unstaged, accept_).message(), app);
  LedgerAction other_decision = refuse_;
  // The sequence number still fits, so only the digest stored in the intent can expose the edit.
  other_decision.note = "changed after staging";
  EXPECT_EQ(appendStoryDecisionActionLocked(ctx, pkg_.root(), session_.get(), decision_, other_decision).message(),
            term);
  EXPECT_EQ(appendStoryTerminalDecisionActionLocked(ctx, pkg_.root(), nullptr, decision_, refuse_).message(), term);
  LedgerAction restore;
  restore.kind = "restore";
  restore.seq = 42;
  // The v1 application intent serves here as well: the restore appender asks for the version, a
  // matching nonzero action_seq and the staged file, and takes the kind from the action.
  EXPECT_FALSE(appendStoryRestoreActionLocked(ctx, pkg_.root(), session_.get(), application_, restore));
  // Same intent and same sequence number as the accepted call above; only the kind "accept" is
  // wrong.
  EXPECT_EQ(appendStoryRestoreActionLocked(ctx, pkg_.root(), session_.get(), application_, accept_).message(),
            "tolq: document does not conform: restore action needs a package lock and restore verdict");
}

// Runs one batch that fits its intent, then three that fail: mixed verdicts, too few actions and
// an intent of another version.
TEST_F(AppenderTest, BatchActionsFollowTheirIntent) {
  const auto ctx = base::Background();
  StoryTransactionIntent batch = application_;
  batch.schema_version = std::string(kIntentV3);
  // A batch carries its sequence numbers in applications, one per entry, in place of the single
  // action_seq.
  batch.action_seq = 0;
  batch.applications = {{ChangeID(4), 42, application_.base_snapshot}, {ChangeID(5), 43, application_.target_snapshot}};
  ASSERT_FALSE(batch.Validate());
  // The batch keeps the change ID of application_, so from here on a read by that ID has to return
  // the batch for the next append to pass.
  ASSERT_FALSE(stageStoryTransactionIntent(ctx, pkg_.root(), session_.get(), batch));
  LedgerAction second = accept_;
  second.seq = 43;
  // The sequence numbers 42 and 43 line up with the two applications in order.
  EXPECT_FALSE(appendStoryApplicationActionsLocked(ctx, pkg_.root(), session_.get(), {accept_, second}, batch));
  LedgerAction refuse43 = refuse_;
  refuse43.seq = 43;
  // The sequence number 43 is correct, but a "refuse" may not follow an "accept" in one batch. The
  // message counts from 1, so index 1 is reported as action 2.
  EXPECT_EQ(appendStoryApplicationActionsLocked(ctx, pkg_.root(), session_.get(), {accept_, refuse43}, batch).message(),
            "tolq: document does not conform: batched application action 2 differs from its intent");
  // One action against two applications fails on the count, before any single action is examined.
  EXPECT_EQ(appendStoryApplicationActionsLocked(ctx, pkg_.root(), session_.get(), {accept_}, batch).message(),
            "tolq: document does not conform: batched application actions need a staged batch intent");
  // Refused for its v1 schema version, which is tested before the intent file is read.
  EXPECT_EQ(appendStoryApplicationActionsLocked(ctx, pkg_.root(), session_.get(), {accept_}, application_).message(),
            "tolq: document does not conform: batched application actions need a staged batch intent");
}

// The refused write comes first, so the bytes read at the end can only stem from the write that
// held the lock.
TEST_F(AppenderTest, LedgerWriteIsCompactAndNeedsTheLock) {
  Ledger ledger;
  ledger.schema_version = std::string(kLedgerSchemaVersion);
  EXPECT_EQ(writeStoryLedgerCommit(base::Background(), pkg_.root(), nullptr, ledger).message(),
            "tolq: document does not conform: story transaction lock is required");
  ASSERT_FALSE(writeStoryLedgerCommit(base::Background(), pkg_.root(), session_.get(), ledger));
  // Exact bytes: no whitespace, and the fields left unset do not appear.
  EXPECT_EQ(pkg_.LedgerBytes(), "{\"schemaVersion\":\"tolq.ledger.v3\"}");
}

// A ledger encoded ahead is written as writeStoryLedgerCommit writes it,
// after the same checks in the same order; a failed encoding writes nothing.
TEST_F(AppenderTest, EncodedLedgerWriteMatchesTheLedgerWrite) {
  Ledger ledger;
  ledger.schema_version = std::string(kLedgerSchemaVersion);
  // Gives the ledger content that a default Ledger lacks, which the overwrite further down relies
  // on.
  ledger.changes.push_back(txntest::Template(1, "import"));
  const base::Result<std::string> encoded = jsonx::Marshal(ledger);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(writeEncodedStoryLedgerCommit(base::Background(), pkg_.root(), nullptr, encoded).message(),
            "tolq: document does not conform: story transaction lock is required");
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  // Both calls must report the cancellation. The encoded variant is also handed a failed encoding,
  // so equal messages prove that the context is checked before the encoding.
  EXPECT_EQ(
      writeEncodedStoryLedgerCommit(cancelled, pkg_.root(), session_.get(), base::Error::New("not encoded")).message(),
      writeStoryLedgerCommit(cancelled, pkg_.root(), session_.get(), ledger).message());
  // With a live context and the lock held, the encoding error finally shows, wrapped in the ledger
  // prefix.
  EXPECT_EQ(
      writeEncodedStoryLedgerCommit(base::Background(), pkg_.root(), session_.get(), base::Error::New("not encoded"))
          .message(),
      "tolq: encode story ledger: not encoded");
  // Three refused writes have gone by, and there are still no ledger bytes.
  EXPECT_EQ(pkg_.LedgerBytes(), "");
  ASSERT_FALSE(writeStoryLedgerCommit(base::Background(), pkg_.root(), session_.get(), ledger));
  const std::string written = pkg_.LedgerBytes();
  // Replaces the file with a different ledger, so the comparison below cannot pass on bytes left
  // over from the first write.
  ASSERT_FALSE(writeStoryLedgerCommit(base::Background(), pkg_.root(), session_.get(), Ledger()));
  ASSERT_FALSE(writeEncodedStoryLedgerCommit(base::Background(), pkg_.root(), session_.get(), encoded));
  EXPECT_EQ(pkg_.LedgerBytes(), written);
  // The direct write stored just what jsonx::Marshal returned, with nothing added around it.
  EXPECT_EQ(written, *encoded);
}

}  // namespace
}  // namespace tolq
