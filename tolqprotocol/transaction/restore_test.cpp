/*
 * Exercises the two-step restore against real package folders: preview, commit through the token,
 * and the refusals of each step. The fixture gives each test its own package whose ledger holds an
 * import as change 1 and an edit as change 2, so a restore to 1 has something to undo. Tests then
 * disturb one thing between or before the steps, such as the head, the token, the served files or
 * a folder, and compare exact error texts. Most refusals are also checked for leaving the ledger
 * as it was.
 */
#include "tolqprotocol/transaction/restore.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "base/encoding.h"
#include "base/file_marks_testing.h"
#include "base/sha256.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using txntest::ChangeID;
using txntest::Template;

// StoryFiles() lacks this path, so after the edit it stands in the head only. It sorts before the
// scene's path, which fixes its place as the first difference of a preview.
const std::string kEvent = "story/event/dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAY/event.json";

// The imported files with one file changed and one added, so a preview back to change 1 yields
// exactly two differences: one of a changed file, one of a file the target lacks.
std::map<std::string, std::string> Edited() {
  std::map<std::string, std::string> f = txntest::StoryFiles();
  f[txntest::ScenePath()] = "{\n  \"slugline\": \"INT. KITCHEN - NIGHT\"\n}\n";
  f[kEvent] = "{}\n";
  return f;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure therefore
// ends this helper only; the calling test goes on with the ledger unchanged.
void Edit(const txntest::Package& pkg, uint64_t n, const std::map<std::string, std::string>& files) {
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      base::Background(), pkg.root(), files, {}, std::nullopt, 0, {}, Template(n, "authoredEdit"), nullptr);
  ASSERT_TRUE(c.ok()) << c.error().message();
}

// A package at change 2 (an edit over the first import).
class RestoreTest : public ::testing::Test {
 protected:
  // The import has to come first, since the edit is a commit over an existing story. Together they
  // give the two changes a restore needs as its minimum.
  void SetUp() override {
    pkg_.Import();
    Edit(pkg_, 2, Edited());
  }
  // The default n follows the 1 and 2 used by the set-up. A test that has already added a third
  // change passes 4, so that change IDs stay distinct.
  base::Result<LedgerChange> Commit(const std::string& token, uint64_t n = 3) {
    return CommitStoryRestoreChoice(base::Background(), pkg_.root(), token, "zarnud", "2026-02-03T04:05:06Z",
                                    ChangeID(n));
  }
  // GoogleTest builds a new fixture object for each test, so damage done to this package never
  // reaches another test.
  txntest::Package pkg_;
};

TEST_F(RestoreTest, PreviewListsDifferencesAndItsTokenCommits) {
  base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->CurrentChangeSeq(), 2);
  EXPECT_EQ(p->TargetChangeSeq(), 1);
  // Differences() returns by value; keeping the vector in a local lets the checks below index one
  // copy.
  const std::vector<StoryRestoreDifference> d = p->Differences();
  ASSERT_EQ(d.size(), 2u);
  // The map is a temporary, so the text is copied out before it goes away.
  const std::string scene_then = txntest::StoryFiles()[txntest::ScenePath()];
  EXPECT_EQ(d[0].path, kEvent);  // only in the head
  // The size counts the newline: two braces and a line feed make 3 bytes.
  EXPECT_EQ(d[0].current, (StoryRestoreFileState{true, base::DigestText("{}\n"), 3}));
  EXPECT_EQ(d[0].restored, StoryRestoreFileState{});
  EXPECT_EQ(d[1].path, txntest::ScenePath());
  EXPECT_EQ(d[1].restored.digest, base::DigestText(scene_then));
  base::Result<std::string> json = jsonx::Marshal(d[0]);
  ASSERT_TRUE(json.ok());
  // The whole text is compared, which pins the member order too. The absent side still writes its
  // empty digest and zero size instead of leaving them out.
  EXPECT_EQ(*json, "{\"path\":\"" + kEvent + "\",\"current\":{\"present\":true,\"digest\":\"" +
                       base::DigestText("{}\n") + "\",\"size\":3},\"restored\":{\"present\":false,\"digest\":\"\"," +
                       "\"size\":0}}");

  base::Result<LedgerChange> c = Commit(p->Token());
  ASSERT_TRUE(c.ok()) << c.error().message();
  const Ledger ledger = pkg_.ReadLedger();
  EXPECT_EQ(ledger.changes.back(), *c);
  EXPECT_EQ(c->kind, "restore");
  EXPECT_EQ(c->parent_seq, ledger.changes[1].seq);
  EXPECT_EQ(c->restored_from_seq, ledger.changes[0].seq);
  // The new change carries the target's own snapshot reference, so restoring reuses the earlier
  // manifest.
  EXPECT_EQ(c->snapshot, ledger.changes[0].snapshot);
  EXPECT_EQ(ledger.actions.back().kind, "restore");
  EXPECT_EQ(ledger.actions.back().target.id, ChangeID(1));
  EXPECT_EQ(ledger.outcomes.back().status, "landed");
  EXPECT_EQ(ledger.outcomes.back().change_seq, c->seq);
  // Comparing the whole map also proves that the file only the head had is no longer served.
  EXPECT_EQ(txntest::ServedFiles(pkg_.root()), txntest::StoryFiles());
  // An entry left here would mean that the intent staged for the restore was not removed.
  EXPECT_TRUE(pkg_.TransactionEntries().empty());

  // The same target again: no differences, and still a new change.
  base::Result<StoryRestorePreview> again = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_TRUE(again->Differences().empty());
  base::Result<LedgerChange> second = Commit(again->Token(), 4);
  ASSERT_TRUE(second.ok()) << second.error().message();
  // Import, edit and two restores make 4: a restore without differences is recorded like any
  // other.
  EXPECT_EQ(pkg_.ReadLedger().changes.size(), 4u);
}

// A symbolic link where the restore writes, or the programs after it (a
// copy of a scene's folder elsewhere put in its place, so that the story
// still reads as committed; analysis/ linked to a folder elsewhere), is
// refused before anything is written, naming it; what it names is left.
TEST_F(RestoreTest, ALinkWhereThePackageWritesIsRefusedBeforeAnyWrite) {
  const std::string scene = std::filesystem::path(txntest::ScenePath()).parent_path().string();
  for (const std::string& rel : {scene, std::string("analysis")}) {
    SCOPED_TRACE(rel);
    // The preview is taken while the folder is still a real one, so the token is valid and the
    // refusal has to come from the commit.
    base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
    ASSERT_TRUE(p.ok()) << p.error().message();
    const std::string outside = pkg_.root() + ".outside";
    // Makes the folder where the package has none yet, as the copy below needs an existing source.
    std::filesystem::create_directories(pkg_.root() + "/" + rel);
    std::filesystem::copy(pkg_.root() + "/" + rel, outside, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(pkg_.root() + "/" + rel);
    std::filesystem::create_directory_symlink(outside, pkg_.root() + "/" + rel);
    const std::string before = pkg_.LedgerBytes();
    // Taken after the copy and before the commit, so that any difference found later is the
    // commit's doing.
    const auto marks = base::FileMarksOf(outside);

    base::Result<LedgerChange> c = Commit(p->Token());
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(base::Is(c.error(), ErrNotConform()));
    EXPECT_EQ(c.error().message(),
              "tolq: document does not conform: " + rel +
                  " is a symbolic link, where the package's own files are written: nothing was written; replace it "
                  "with a copy of what it names, then try again");
    EXPECT_EQ(pkg_.LedgerBytes(), before);
    EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(outside)), std::set<std::string>());
    // remove() takes away the link itself and not the folder it names. Moving the folder back then
    // restores the package and frees the outside name for the next pass.
    std::filesystem::remove(pkg_.root() + "/" + rel);
    std::filesystem::rename(outside, pkg_.root() + "/" + rel);
  }
}

TEST_F(RestoreTest, ATokenOfAMovedHeadFailsNamingBothSequences) {
  base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
  ASSERT_TRUE(p.ok()) << p.error().message();
  // The edit brings back the very files of change 1, yet the token is still refused: the base is
  // compared by sequence (2 in the token, 3 at the head), not by content.
  Edit(pkg_, 3, txntest::StoryFiles());
  const int64_t head = pkg_.ReadLedger().changes.back().seq;
  const std::string before = pkg_.LedgerBytes();
  base::Result<LedgerChange> c = Commit(p->Token(), 4);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrChanged()));
  EXPECT_EQ(c.error().message(),
            base::Sprintf("tolq: document changed since it was loaded: restore preview base changed from sequence %d "
                          "to %d",
                          p->CurrentChangeSeq(), head));
  EXPECT_EQ(pkg_.LedgerBytes(), before);
}

// Builds a token from a payload and the raw 32 bytes of a SHA-256, not their hexadecimal form.
// When both arguments are the same text the hash agrees, so a refusal must come from the checks on
// the payload itself.
std::string TokenOf(const std::string& payload, std::string_view hash_of) {
  const base::Sha256Digest h = base::Sha256Bytes(hash_of);
  return base::Base64URLEncode(payload) + "." +
         base::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(h.data()), h.size()));
}

TEST_F(RestoreTest, DamagedTokensAreRefusedAlike) {
  base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
  ASSERT_TRUE(p.ok()) << p.error().message();
  const std::string token = p->Token();
  const size_t dot = token.find('.');
  const std::string payload = *base::Base64URLDecode(token.substr(0, dot));
  const LedgerSnapshotReference ref = pkg_.ReadLedger().changes[0].snapshot;
  std::string upper = ref.digest;
  // Starts at 7 to keep the prefix "sha256:" as it is; only the hexadecimal digits are raised to
  // upper case.
  for (size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  auto choice = [](int64_t base, int64_t target, const std::string& path, const std::string& digest) {
    return base::Sprintf("{\"base\":%d,\"target\":%d,\"snapshot\":{\"path\":\"%s\",\"digest\":\"%s\"}}", base, target,
                         path, digest);
  };
  std::string altered = payload;
  // The digit stands 7 characters into the match. Base 3 with target 1 is still a valid choice, so
  // only the old hash gives the change away.
  altered[altered.find("\"base\":2") + 7] = '3';
  const base::Sha256Digest h = base::Sha256Bytes(payload);
  const std::string short_hash =
      base::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(h.data()), h.size() - 1));
  // Each case aims at one rule of the parser. The padded one, for instance, is 43 characters of
  // hash plus "=", which a lenient decoder would accept, and the choice of 2 and 2 fails because
  // the target must lie below the base.
  const std::string cases[] = {
      "",
      "no-dot",
      token + "=",                                         // padding
      base::Base64URLEncode(altered) + token.substr(dot),  // altered payload, old hash
      token.substr(0, dot) + "." + short_hash,             // 31-byte hash
      token + "AA",                                        // 33 or more bytes
      TokenOf(choice(2, 1, ref.path, upper), choice(2, 1, ref.path, upper)),
      TokenOf(choice(2, 0, ref.path, ref.digest), choice(2, 0, ref.path, ref.digest)),
      TokenOf(choice(2, 2, ref.path, ref.digest), choice(2, 2, ref.path, ref.digest)),
      TokenOf(choice(2, 1, "", ref.digest), choice(2, 1, "", ref.digest)),
      TokenOf("{\"base\":2,\"base\":2,\"target\":1}", "{\"base\":2,\"base\":2,\"target\":1}"),
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad);
    base::Result<LedgerChange> c = Commit(bad);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message(), "tolq: document does not conform: invalid story restore token");
  }
  // Line breaks inside a part are skipped.
  std::string wrapped = token;
  // Position 4 lies inside the payload part, before the dot.
  wrapped.insert(4, "\r\n");
  // Only parsed, not committed, so the count of 2 below still shows that no refused token added a
  // change.
  EXPECT_TRUE(parseStoryRestoreChoice(wrapped).ok());
  EXPECT_EQ(pkg_.ReadLedger().changes.size(), 2u);
}

// The hash fits the payload and base 2 is the head, so the token passes parsing and the base
// check. What stops it is the comparison with the snapshot the ledger records for change 1.
TEST_F(RestoreTest, ARehashedTokenForAnotherSnapshotDiffersFromThePreview) {
  const std::string other = txntest::SnapshotRef("other").path;
  const std::string digest = txntest::SnapshotRef("other").digest;
  const std::string payload =
      base::Sprintf("{\"base\":2,\"target\":1,\"snapshot\":{\"path\":\"%s\",\"digest\":\"%s\"}}", other, digest);
  base::Result<LedgerChange> c = Commit(TokenOf(payload, payload));
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrChanged()));
  EXPECT_EQ(c.error().message(), "tolq: document changed since it was loaded: restore target differs from preview");
}

TEST_F(RestoreTest, TargetsThatAreNotEarlierChangesAndOneChangeLedgers) {
  const Ledger ledger = pkg_.ReadLedger();
  // With the head at 2 these are 2 and 7: the head itself and a sequence no change has. Both get
  // the same error.
  for (int64_t target : {ledger.changes[1].seq, ledger.changes[1].seq + 5}) {
    base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), pkg_.root(), target);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(),
              "tolq: document does not conform: restore target is not an earlier committed change");
  }
  txntest::Package fresh;
  fresh.Import();
  base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), fresh.root(), 1);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "tolq: document does not conform: restore needs an earlier committed story state");
  // Called directly, since no preview succeeds here to give a token. Base 0 and the empty path and
  // digest switch off the comparisons with a preview, leaving the one-change ledger as the reason
  // for refusal.
  base::Result<LedgerChange> c = restoreCommittedStoryDataAtBase(base::Background(), fresh.root(), 1, "a",
                                                                 "2026-02-03T04:05:06Z", ChangeID(9), 0, "", "");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "tolq: document does not conform: restore needs an earlier committed story state");
}

TEST_F(RestoreTest, AnOutsideEditStopsPreviewAndRestore) {
  base::Result<StoryRestorePreview> p = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
  ASSERT_TRUE(p.ok()) << p.error().message();
  // Writes past the ledger: the head stays at 2 and the token's base still matches, so it is the
  // check of the served files that must refuse.
  pkg_.Write(txntest::ScenePath(), "{}\n");
  base::Result<StoryRestorePreview> again = PreviewStoryRestore(base::Background(), pkg_.root(), 1);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message().find("story data differs from committed snapshot"), std::string::npos)
      << again.error().message();
  base::Result<LedgerChange> c = Commit(p->Token());
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("story data differs from committed snapshot"), std::string::npos)
      << c.error().message();
  EXPECT_EQ(pkg_.ReadLedger().changes.size(), 2u);
}

// Needs no package: a default-constructed preview answers from its own empty state.
TEST(RestorePreviewTest, AnAbsentPreviewHasNothing) {
  StoryRestorePreview none;
  EXPECT_EQ(none.CurrentChangeSeq(), 0);
  EXPECT_EQ(none.TargetChangeSeq(), 0);
  EXPECT_TRUE(none.Differences().empty());
  EXPECT_EQ(none.Token(), "");
}

}  // namespace
}  // namespace tolq
