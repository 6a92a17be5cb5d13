// Intent records: validation in its order and texts, the path, reading and
// staging.
#include "tolqprotocol/transaction/intent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

// Number 9 is the change of all three sample intents below, so they share one file name.
std::string ChangeID(uint64_t n) { return storetest::TestID("change_", n); }

// Dropping the 7 characters of "sha256:" leaves the 64 digits, so path and digest agree as
// validStoryPreimage demands.
LedgerSnapshotReference Preimage(std::string_view seed) {
  const std::string digest = base::DigestText(seed);
  return {"history/preimages/sha256/" + digest.substr(7) + ".json", digest};
}

// A plain commit on top of change 7. The other samples and most failing cases start from it and
// alter a few members, so it has to stay valid.
StoryTransactionIntent V1() {
  StoryTransactionIntent i;
  i.schema_version = std::string(kIntentV1);
  i.change_id = ChangeID(9);
  i.base_change_seq = 7;
  i.base_snapshot = txntest::SnapshotRef("base");
  i.target_snapshot = txntest::SnapshotRef("target");
  return i;
}

// Keeps V1's base, which a version 2 intent cannot do without, and adds the decision pair that
// version 1 refuses.
StoryTransactionIntent V2() {
  StoryTransactionIntent i = V1();
  i.schema_version = std::string(kIntentV2);
  i.decision_seq = 8;
  i.decision_digest = base::DigestText("decision");
  return i;
}

StoryTransactionIntent V3() {
  StoryTransactionIntent i = V1();
  i.schema_version = std::string(kIntentV3);
  // Sequences 20, 21 and 22 run without a gap, and the last entry repeats change 9 and the
  // "target" snapshot from V1, as the batch rules require. Altering either in one place breaks the
  // batch.
  i.applications = {{ChangeID(20), 20, txntest::SnapshotRef("a")},
                    {ChangeID(21), 21, txntest::SnapshotRef("b")},
                    {ChangeID(9), 22, txntest::SnapshotRef("target")}};
  return i;
}

// The cases take a valid sample and change it, and whole messages are compared. That pins down
// which rule answers first as well as the refusal itself, so reordering the checks in Validate can
// fail a case here.
TEST(IntentValidateTest, TableOfCases) {
  const std::string general = "tolq: document does not conform: invalid story transaction intent";
  const std::string outcome_less = "tolq: document does not conform: invalid outcome-less decision intent";
  const std::string batched = "tolq: document does not conform: invalid batched story transaction intent";
  struct Case {
    const char* name;
    std::function<StoryTransactionIntent()> make;
    std::string want;  // "" for valid
  };
  const Case cases[] = {
      {"v1 commit", V1, ""},
      {"first import",
       [] {
         auto i = V1();
         i.base_change_seq = 0;
         // Both members are cleared together: with sequence 7 left in place, the empty reference
         // would be refused, as a later case shows.
         i.base_snapshot = {};
         return i;
       },
       ""},
      {"v1 application",
       [] {
         auto i = V1();
         i.action_seq = 8;
         return i;
       },
       ""},
      {"v2 decision", V2, ""},
      {"v3 batch", V3, ""},
      {"unknown version",
       [] {
         auto i = V1();
         i.schema_version = "tolq.story-transaction.v4";
         return i;
       },
       general},
      {"bad change id",
       [] {
         auto i = V1();
         i.change_id = "change_x";
         return i;
       },
       general},
      {"negative base",
       [] {
         auto i = V1();
         i.base_change_seq = -1;
         return i;
       },
       general},
      {"base seq without snapshot",
       [] {
         auto i = V1();
         i.base_snapshot = {};
         return i;
       },
       general},
      {"base snapshot digest differs from path",
       [] {
         // The path still carries the digits of "base" while the digest is now that of "x".
         auto i = V1();
         i.base_snapshot.digest = base::DigestText("x");
         return i;
       },
       general},
      {"no target",
       [] {
         auto i = V1();
         i.target_snapshot = {};
         return i;
       },
       general},
      {"negative action",
       [] {
         auto i = V1();
         i.action_seq = -2;
         return i;
       },
       general},
      {"preimage on v1 with base",
       [] {
         auto i = V1();
         i.pre_publication_observation = Preimage("p");
         return i;
       },
       ""},
      {"preimage with other digits",
       [] {
         auto i = V1();
         i.pre_publication_observation = Preimage("p");
         // Each half is well formed by itself; the refusal comes from comparing the digits in the
         // path with those in the digest.
         i.pre_publication_observation.digest = base::DigestText("q");
         return i;
       },
       general},
      {"preimage on first import",
       [] {
         auto i = V1();
         i.base_change_seq = 0;
         i.base_snapshot = {};
         // The observation is well formed, so the refusal comes from the base sequence of 0 alone.
         i.pre_publication_observation = Preimage("p");
         return i;
       },
       general},
      {"applications on v2",
       [] {
         auto i = V2();
         // The intent is otherwise a valid version 2, and the check for stray applications runs
         // before the version 2 rules, hence the different message.
         i.applications = V3().applications;
         return i;
       },
       "tolq: document does not conform: only a batched story transaction intent names applications"},
      {"v1 with decision seq",
       [] {
         auto i = V1();
         i.decision_seq = 3;
         return i;
       },
       outcome_less},
      {"v1 with decision digest",
       [] {
         auto i = V1();
         i.decision_digest = base::DigestText("d");
         return i;
       },
       outcome_less},
      {"v2 upper-case digest",
       [] {
         auto i = V2();
         // The cast matters because toupper is undefined for negative char values.
         for (char& c : i.decision_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // The loop also turned the prefix into "SHA256:". Putting it back in lower case leaves
         // the digits as the one thing to object to.
         i.decision_digest.replace(0, 7, "sha256:");
         return i;
       },
       outcome_less},
      {"v2 with action seq",
       [] {
         auto i = V2();
         // A positive sequence passes the general rules, so the refusal is version 2's own.
         i.action_seq = 8;
         return i;
       },
       outcome_less},
      {"v2 without base",
       [] {
         auto i = V2();
         // The base snapshot stays set on purpose. The general rules accept a valid reference at
         // sequence 0, so the intent gets as far as the version 2 check.
         i.base_change_seq = 0;
         return i;
       },
       outcome_less},
      {"v2 without decision seq",
       [] {
         auto i = V2();
         i.decision_seq = 0;
         return i;
       },
       outcome_less},
      {"v2 with preimage",
       [] {
         auto i = V2();
         // With base sequence 7 the general rules accept this observation, and version 2 then
         // refuses it.
         i.pre_publication_observation = Preimage("p");
         return i;
       },
       outcome_less},
      {"v3 gap in action seqs",
       [] {
         auto i = V3();
         // The first sequence is 20, so the third must be 20 + 2 = 22; 23 leaves a gap and is
         // reported as application 3.
         i.applications[2].action_seq = 23;
         return i;
       },
       "tolq: document does not conform: invalid batched story application 3"},
      {"v3 last names another change",
       [] {
         auto i = V3();
         // Change 22 is a valid ID, but the intent itself is change 9. That mismatch belongs to
         // the intent as a whole, so the message carries no application number.
         i.applications[2].change_id = ChangeID(22);
         return i;
       },
       batched},
      {"v3 last has another snapshot",
       [] {
         auto i = V3();
         i.applications[2].snapshot = txntest::SnapshotRef("other");
         return i;
       },
       batched},
      {"v3 without applications",
       [] {
         auto i = V3();
         i.applications.clear();
         return i;
       },
       batched},
      {"v3 without base",
       [] {
         auto i = V3();
         i.base_change_seq = 0;
         // Clearing the snapshot as well makes this look like a first import, which the general
         // rules accept and a batch does not.
         i.base_snapshot = {};
         return i;
       },
       batched},
      {"v3 with preimage",
       [] {
         auto i = V3();
         i.pre_publication_observation = Preimage("p");
         return i;
       },
       batched},
      {"v3 repeated change",
       [] {
         auto i = V3();
         // The first application already has change 20, so the second is the one found to be a
         // duplicate.
         i.applications[1].change_id = ChangeID(20);
         return i;
       },
       "tolq: document does not conform: invalid batched story application 2"},
      {"v3 bad snapshot",
       [] {
         auto i = V3();
         // The first entry is emptied, not the last, because a last entry that differs from the
         // target would fail the rule for the whole intent before the applications are looked at
         // one by one.
         i.applications[0].snapshot = {};
         return i;
       },
       "tolq: document does not conform: invalid batched story application 1"},
      {"v3 zero action seq",
       [] {
         auto i = V3();
         // Sequences 0, 1 and 2 have no gap, so it is the demand for a positive sequence that
         // fails, already at the first application.
         for (int n = 0; n < 3; ++n) i.applications[n].action_seq = n;
         return i;
       },
       "tolq: document does not conform: invalid batched story application 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = c.make().Validate();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.want);
      // Equal text does not prove that the error wraps ErrNotConform, which callers test for with
      // Is, so that is checked separately.
      EXPECT_TRUE(base::Is(err, ErrNotConform()));
    }
  }
}

TEST(IntentEncodingTest, MembersLeftOutWhenEmpty) {
  StoryTransactionIntent i = V1();
  i.base_change_seq = 0;
  i.base_snapshot = {};
  base::Result<std::string> bytes = jsonx::Marshal(i);
  ASSERT_TRUE(bytes.ok());
  // The whole text is compared, which fixes the order of the members and the compact form. It also
  // shows that the zero base sequence is written while the empty base snapshot, the zero
  // sequences, the digest and the applications are not.
  EXPECT_EQ(*bytes, "{\"schemaVersion\":\"tolq.story-transaction.v1\",\"changeId\":\"" + ChangeID(9) +
                        "\",\"baseChangeSeq\":0,\"targetSnapshot\":{\"path\":\"" + txntest::SnapshotRef("target").path +
                        "\",\"digest\":\"" + txntest::SnapshotRef("target").digest + "\"}}");
  base::Result<std::string> v3 = jsonx::Marshal(V3());
  ASSERT_TRUE(v3.ok());
  EXPECT_NE(v3->find("\"applications\":[{\"changeId\":\"" + ChangeID(20) + "\",\"actionSeq\":20,\"snapshot\":"),
            std::string::npos);
}

TEST(IntentPathTest, RefusesAnInvalidChangeID) {
  EXPECT_EQ(*storyTransactionIntentPath("/p", ChangeID(3)), "/p/history/transactions/" + ChangeID(3) + ".json");
  // The ID has the right prefix but would climb out of the transactions folder if it were joined
  // as it stands.
  base::Result<std::string> bad = storyTransactionIntentPath("/p", "change_../x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "tolq: document does not conform: invalid story transaction change ID");
}

// GoogleTest makes a new fixture object for each test, so every test gets its own package and
// files staged in one are not seen by another.
class IntentFileTest : public ::testing::Test {
 protected:
  storetest::TestPackage pkg_;
};

TEST_F(IntentFileTest, StagingNeedsTheExclusiveLock) {
  EXPECT_EQ(stageStoryTransactionIntent(base::Background(), pkg_.root(), nullptr, V1()).message(),
            "tolq: document does not conform: story transaction lock is required");
  // The shared lock is really held here, so this refusal is about the mode and not about a missing
  // lock.
  auto shared = AcquireStoryLock(base::Background(), pkg_.root(), StoryLockMode::kShared);
  ASSERT_TRUE(shared.ok());
  StoryReadSession shared_session(**shared);
  EXPECT_TRUE(
      base::Is(stageStoryTransactionIntent(base::Background(), pkg_.root(), &shared_session, V1()), ErrNotConform()));
  // Neither refused call got as far as making the directory, which shows that the lock check comes
  // before any write.
  EXPECT_FALSE(pkg_.Exists("history/transactions"));
}

TEST_F(IntentFileTest, StagedIntentReadsBackEqualWithMode0644) {
  auto lock = AcquireStoryLock(base::Background(), pkg_.root(), StoryLockMode::kExclusive);
  ASSERT_TRUE(lock.ok());
  StoryReadSession session(**lock);
  // All three intents are change 9 and so go to the same file. The second and third rounds
  // therefore also show that staging replaces an existing intent, since an old one would not
  // compare equal.
  for (const StoryTransactionIntent& intent : {V1(), V2(), V3()}) {
    ASSERT_FALSE(stageStoryTransactionIntent(base::Background(), pkg_.root(), &session, intent));
    base::Result<StoryTransactionIntent> back = readStoryTransactionIntent(pkg_.root(), intent.change_id);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, intent);
  }
  struct stat st;
  ASSERT_EQ(::stat(pkg_.Path("history/transactions/" + ChangeID(9) + ".json").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(IntentFileTest, ReadingRefusals) {
  const std::string rel = "history/transactions/" + ChangeID(9) + ".json";
  pkg_.Write(rel, "not json");
  base::Result<StoryTransactionIntent> bad = readStoryTransactionIntent(pkg_.root(), ChangeID(9));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("tolq: document does not conform: decode story transaction intent: "))
      << bad.error().message();
  // The decoder's error is formatted with %v, so it appears in the text but not among the causes,
  // leaving ErrNotConform as the single one.
  ASSERT_EQ(bad.error().causes().size(), 1u);
  EXPECT_TRUE(bad.error().causes()[0].SameAs(ErrNotConform()));

  StoryTransactionIntent other = V1();
  other.change_id = ChangeID(10);
  // The record is valid in itself but stored under the name of change 9, so it passes decoding and
  // validation and fails at the name comparison.
  pkg_.Write(rel, *jsonx::Marshal(other));
  bad = readStoryTransactionIntent(pkg_.root(), ChangeID(9));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "tolq: document does not conform: story transaction intent ID differs from path");

  StoryTransactionIntent invalid = V1();
  invalid.base_snapshot = {};
  // Marshal encodes without applying the intent's rules, which lets the test store a record with
  // base sequence 7 and no base snapshot. It decodes without error, and the refusal comes from the
  // Validate call on reading.
  pkg_.Write(rel, *jsonx::Marshal(invalid));
  bad = readStoryTransactionIntent(pkg_.root(), ChangeID(9));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "tolq: document does not conform: invalid story transaction intent");
}

}  // namespace
}  // namespace tolq
