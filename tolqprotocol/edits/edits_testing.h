// Test support of the person edits: the two-scene package of the draft's
// test support with its document types bound, helpers that commit a setup
// edit or a hand-made decision on it, read its committed documents, and two
// prepared states: an automatic bind of the first scene's "Anna" to BOB,
// and a landed same-place heading merge of the garden into the kitchen.
//
//   editstest::Package pkg;
//   editstest::MergedHeadings merged = editstest::MergeHeadings(pkg);
//   auto c = tolq::SplitHeadingLocation(ctx, pkg.root(), merged.merge_seq, ...);
#ifndef TOLQPROTOCOL_EDITS_EDITS_TESTING_H_
#define TOLQPROTOCOL_EDITS_EDITS_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/edits/heading_locations.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace editstest {

using tolq::storetest::TestID;

// The time stamp of every test decision.
inline constexpr char kAt[] = "2026-01-02T03:04:05Z";

class Package {
 public:
  Package();
  const std::string& root() const { return pkg_.root(); }
  const claimstest::TwoScene& story() const { return pkg_.story(); }
  const base::Result<tolq::LedgerChange>& import() const { return pkg_.import(); }

  // A fresh change template of kind, with an unused "change_" id.
  tolq::LedgerChange NextChange(std::string_view kind);
  // An unused "change_" id.
  std::string NextChangeID();

  // Commits edit as an authored edit.
  base::Error Edit(const std::function<base::Error(tolq::StoryDataDraft*)>& edit);
  // Commits action with a change of change_kind, step staging into the draft.
  base::Result<tolq::LedgerChange> Decide(const tolq::LedgerAction& action, std::string_view change_kind,
                                          const tolq::DecisionStage& stage);

  // The committed ledger.
  tolq::Ledger ReadLedger() const;
  // The committed bytes of path, "" when absent.
  std::string ReadFile(const std::string& path) const;
  // Whether the committed state holds path.
  bool Has(const std::string& path) const;
  // The committed document of T at key; a failed read fails the test.
  template <class T>
  T Read(std::string_view key) const;

 private:
  base::Result<tolq::StoryFileMap> committedFiles() const;

  drafttest::TwoScenePackage pkg_;
  uint64_t next_change_ = 100;
};

// Stages doc at key with the ordinary staging.
template <class T>
base::Error Stage(tolq::StoryDataDraft* draft, std::string_view key, const T& doc) {
  return tolq::StageStoryDocument(base::Background(), draft, key, doc);
}

// An automatic bind: its accept and the proposal it recorded.
struct AutomaticBind {
  int64_t accept_seq = 0;
  tolq::LedgerProposal proposal;
};
// A verdict of actor_type that binds the pending entity appearance to the
// existing character; a failed verdict fails the test.
AutomaticBind EntityBind(Package& pkg, const std::string& appearance_id, const std::string& character_id,
                         const std::string& actor_type);
// EntityBind by the system.
AutomaticBind SystemBind(Package& pkg, const std::string& appearance_id, const std::string& character_id);

// Stages a pending copy of the first scene's "Anna" as "appear_" n at
// another span of its line, with the name given; its id.
std::string AddPendingAppearance(Package& pkg, uint64_t n, int64_t start, int64_t end, const std::string& name);
// BOB gets a profile and his "parsed" name, then a system verdict binds the
// first scene's "Anna" to him.
AutomaticBind BindAnnaToBob(Package& pkg);

// The merged fixture: the kitchen (canonical, scene 1) and the garden
// (retired, scene 2) with profiles, registry names, a pending relation
// candidate to the garden and the pending "garden wall" whose candidates
// name it; then a "system" accept on target {"location", kitchen} with the
// pair's heading evidence and a "merge" change that retires the garden as
// the heading merge does.
struct MergedHeadings {
  std::string canonical, retired;
  int64_t merge_seq = 0;
  tolq::HeadingPlacesDeclaration pair;  // the evidence of the two headings
  std::string relation_id;
};
MergedHeadings MergeHeadings(Package& pkg);

// The two headings of the story as a declaration: canonical is scene 1's
// location, retired scene 2's.
tolq::HeadingPlacesDeclaration HeadingPair(const Package& pkg, const std::string& canonical,
                                           const std::string& retired);

// Gives both scenes a location each, indexed with profiles (kitchen, garden).
base::Error PlaceScenes(Package& pkg, const std::string& kitchen, const std::string& garden);

// A test on the package whose first scene is in the kitchen
// ("location_" 2) and whose second is in the garden ("location_" 1).
class PlacedScenesTest : public ::testing::Test {
 protected:
  void SetUp() override;

  Package pkg_;
  std::string kitchen_, garden_;
};

template <class T>
T Package::Read(std::string_view key) const {
  base::Result<tolq::StoryFileMap> files = committedFiles();
  EXPECT_TRUE(files.ok()) << files.error().message();
  if (!files.ok()) return T();
  base::Result<T> doc = tolq::readStoryFileDocument<T>(root(), *files, key);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() ? *doc : T();
}

}  // namespace editstest

#endif  // TOLQPROTOCOL_EDITS_EDITS_TESTING_H_
