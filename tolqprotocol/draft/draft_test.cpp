#include "tolqprotocol/draft/draft.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_commit.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {
namespace {

using drafttest::TwoScenePackage;

[[maybe_unused]] std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

[[maybe_unused]] const std::string kNC = "tolq: document does not conform: ";

TEST(DraftTest, ImportCommitsInFullScopeAndReopensWithTheAudioCarried) {
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  TwoScenePackage pkg;
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  EXPECT_EQ(pkg.import()->seq, 1);
  // Full scope: the scene source proof, five claim validators and the take
  // check; one preparation grounds the three claims of the commit (and each
  // staging check prepared its own).
  EXPECT_EQ(cost.Count(StoryCost::kCommitValidation), 7);
  EXPECT_EQ(cost.Count(StoryCost::kSceneSourcePreparation), 4);
  EXPECT_EQ(cost.Count(StoryCost::kSourceEvidenceCheck), 6);

  StoryCostRecord open;
  InstallStoryCostRecord(&open);
  const base::Context ctx = base::Background();
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx, pkg.root());
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(d.ok()) << d.error().message();
  const StoryDataDraft& draft = **d;
  EXPECT_EQ(draft.base_seq, 1);
  EXPECT_EQ(draft.files.count(drafttest::kAudioPath), 0u);
  ASSERT_EQ(draft.carried.count(drafttest::kAudioPath), 1u);
  EXPECT_EQ(draft.carried.at(drafttest::kAudioPath).size, 4096);
  EXPECT_EQ(draft.files.size(), 14u);  // every served story file but the audio
  EXPECT_EQ(draft.base, draft.files);
  for (const auto& [path, bytes] : draft.files) {
    EXPECT_TRUE(draft.base.at(path).sameBuffer(bytes)) << path << ": base shares the bytes of files";
  }
  EXPECT_EQ(draft.files.at("text.fountain"), pkg.story().files.at("text.fountain"));
  EXPECT_EQ(open.CountFor(StoryCost::kServedFileHash, drafttest::kAudioPath), 1);
  EXPECT_EQ(open.Count(StoryCost::kServedFileHash), 1);  // nothing else is hashed apart from its read
  EXPECT_FALSE(draft.observed.empty());
}

// A head manifest that fails gives its own error, before a violation in
// the served tree, with no served file counted; the violation is reported
// once the manifest resolves.
TEST(DraftTest, AFailingHeadManifestComesBeforeTheServedTree) {
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  const std::string root = pkg.root();
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  ASSERT_TRUE(ledger.ok() && ledger->has_value());
  const LedgerSnapshotReference head = (*ledger)->changes.back().snapshot;
  const std::string manifest_file = root + "/" + head.path;
  std::string manifest_bytes;
  {
    std::ifstream in(manifest_file, std::ios::binary);
    manifest_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(manifest_bytes.empty());
  std::filesystem::create_directories(root + "/assets/zz");
  ASSERT_EQ(::mkfifo((root + "/assets/zz/pipe").c_str(), 0600), 0);
  std::ofstream(manifest_file, std::ios::binary | std::ios::trunc) << "{}";
  const base::Context ctx = base::Background();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> alone =
      readStorySnapshotManifestLocked(ctx, root, nullptr, head.path, head.digest);
  ASSERT_FALSE(alone.ok());
  for (int round = 0; round < 3; ++round) {
    StoryCostRecord cost;
    InstallStoryCostRecord(&cost);
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx, root);
    InstallStoryCostRecord(nullptr);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), alone.error().message());
    EXPECT_EQ(base::As<StoryDataConflict>(d.error()), nullptr);
    EXPECT_EQ(cost.CountFor(StoryCost::kStoryRead, "text.fountain"), 0);
    EXPECT_EQ(cost.Count(StoryCost::kServedFileHash), 0);
  }

  std::ofstream(manifest_file, std::ios::binary | std::ios::trunc) << manifest_bytes;
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx, root);
  ASSERT_FALSE(d.ok());
  const StoryDataConflict* c = base::As<StoryDataConflict>(d.error());
  ASSERT_NE(c, nullptr) << d.error().message();
  EXPECT_EQ(c->paths, std::vector<std::string>{"assets/zz/pipe"});
  std::filesystem::remove(root + "/assets/zz/pipe");
  d = BeginStoryDataDraft(ctx, root);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ((*d)->files.size(), 14u);
}

// With no thread to be had, a draft opens (its helper's work runs on the
// calling thread) and its commit runs its side work inline.
TEST(DraftTest, OpensAndCommitsWhenNoThreadStarts) {
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  base::ScopedThreadStartRefusal refuse;
  const base::Context ctx = base::Background();
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx, pkg.root());
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_FALSE((*d)->observed.empty());
  ASSERT_FALSE((*d)->SetAsset("assets/notes/one.bin", "one"));
  base::Result<LedgerChange> committed = (*d)->Commit(ctx, drafttest::Change(2, "authoredEdit"));
  EXPECT_GT(refuse.refused(), 0);
  ASSERT_TRUE(committed.ok()) << committed.error().message();
  EXPECT_EQ(committed->seq, 2);
}

// A draft opened through another spelling of its package's path (an inner
// ".", an inner "..", a link beside it followed by "..", a link to another
// folder followed by "..", which leads up from the link's target) names
// its documents as through the plain path and commits to the package the
// file system reaches; a copy of the package where the far spelling's
// text, cleaned, would lead is left as it was.
TEST(DraftTest, EverySpellingOfThePackageNamesItsDocumentsAsThePlainPathDoes) {
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  const std::string parent = std::filesystem::path(pkg.root()).parent_path().string();
  std::filesystem::create_directories(parent + "/deep/x");
  std::filesystem::create_directories(parent + "/sub");
  std::filesystem::create_directory_symlink("sub", parent + "/lnk");
  base::ScopedTempDir other;
  std::filesystem::create_directory_symlink(parent + "/sub", other.path() + "/far");
  const std::string lexical = other.path() + "/package";
  std::filesystem::copy(pkg.root(), lexical, std::filesystem::copy_options::recursive);
  const std::string lexical_info = base::ReadFile(lexical + "/info.json").value();
  const std::string lexical_ledger = base::ReadFile(lexical + "/story/ledger.json").value();

  struct Spelling {
    const char* name;
    std::string path;
  };
  const Spelling spellings[] = {
      {"an inner .", parent + "/./package"},
      {"an inner ..", parent + "/deep/x/../../package"},
      {"a link beside it, then ..", parent + "/lnk/../package"},
      {"a link elsewhere, then ..", other.path() + "/far/../package"},
  };
  const base::Context ctx = base::Background();
  uint64_t seq = 1;
  std::string title = "Two Rooms";
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.name);
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx, s.path);
    ASSERT_TRUE(d.ok()) << d.error().message();
    base::Result<Info> info = ReadStoryDraftDocument<Info>(d->get(), "");
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->title, title);
    title = info->title = s.name;
    ASSERT_FALSE(StageStoryDocument(ctx, d->get(), "", *info));
    EXPECT_EQ((*d)->files.count("info.json"), 1u);
    base::Result<LedgerChange> committed = (*d)->Commit(ctx, drafttest::Change(++seq, "authoredEdit"));
    ASSERT_TRUE(committed.ok()) << committed.error().message();
    base::Result<std::unique_ptr<StoryDataDraft>> plain = BeginStoryDataDraft(ctx, pkg.root());
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_EQ((*plain)->base_seq, static_cast<int64_t>(seq));
    base::Result<Info> landed = ReadStoryDraftDocument<Info>(plain->get(), "");
    ASSERT_TRUE(landed.ok()) << landed.error().message();
    EXPECT_EQ(landed->title, title);
  }
  EXPECT_EQ(base::ReadFile(lexical + "/info.json").value(), lexical_info);
  EXPECT_EQ(base::ReadFile(lexical + "/story/ledger.json").value(), lexical_ledger);
}

}  // namespace
}  // namespace tolq
