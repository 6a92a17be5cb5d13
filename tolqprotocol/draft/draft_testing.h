// Test support of the draft: the document types bound once, and the
// two-scene package of the claims' test support built through a
// first-import draft, with its info, a composition, an audio asset and its
// three pending claims.
//
//   drafttest::TwoScenePackage pkg;   // committed at change 1
//   auto d = tolq::BeginStoryDataDraft(ctx, pkg.root());
#ifndef TOLQPROTOCOL_DRAFT_DRAFT_TESTING_H_
#define TOLQPROTOCOL_DRAFT_DRAFT_TESTING_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/info.h"

namespace drafttest {

// Binds the story, claim and ledger document types (once per process).
void BindTypes();

// A change template: "change_" and n, the kind, a time and an actor.
tolq::LedgerChange Change(uint64_t n, std::string_view kind);

inline constexpr char kAudioPath[] = "assets/audio/rain.wav";

// The two-scene story staged into an initial draft: every document through
// StageStoryDocument, the Fountain text into the files, the audio through
// SetAsset, then the claims.
base::Error StageTwoScene(const base::Context& ctx, tolq::StoryDataDraft* draft, const claimstest::TwoScene& s,
                          const tolq::Info& info);

// Turns the draft into a re-import of its text: prefix goes before the
// text, edit (when set) changes the result, and every line of the scene
// source map moves down by shift; the map's source hash follows the text.
base::Error ShiftText(tolq::StoryDataDraft* draft, const std::string& prefix, int64_t shift,
                      const std::function<void(std::string&)>& edit = {});

class TwoScenePackage {
 public:
  // Imports the story into a fresh package; the import's result is import().
  TwoScenePackage();
  const std::string& root() const { return pkg_.root(); }
  const tolq::storetest::TestPackage& package() const { return pkg_; }
  const claimstest::TwoScene& story() const { return s_; }
  const tolq::Info& info() const { return info_; }
  const base::Result<tolq::LedgerChange>& import() const { return import_; }

 private:
  tolq::storetest::TestPackage pkg_;
  claimstest::TwoScene s_;
  tolq::Info info_;
  base::Result<tolq::LedgerChange> import_;
};

}  // namespace drafttest

#endif  // TOLQPROTOCOL_DRAFT_DRAFT_TESTING_H_
