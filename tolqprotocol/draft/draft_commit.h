// The draft commit and its validation: which kinds of change a generic
// draft may carry, the screenplay projection it must hold, and the checks
// run in a scope that follows what the draft changed, before the draft is
// handed to the first-import commit or the commit on a committed base. An
// authored edit of one document validates that document and the claims it
// touches, never the whole package. Commit is StoryDataDraft::Commit
// (draft.h); the rest is exposed for the batched runs and for tests.
//
//   base::Result<tolq::LedgerChange> c = draft->Commit(ctx, change);
//   if (!c.ok() && base::Is(c.error(), tolq::ErrChanged())) { ... the base moved: start over ... }
#ifndef TOLQPROTOCOL_DRAFT_DRAFT_COMMIT_H_
#define TOLQPROTOCOL_DRAFT_DRAFT_COMMIT_H_

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/draft/commit_slots.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

struct Story;

// What one commit validates.
struct CommitScope {
  bool full = false;             // everything
  bool info_changed = false;     // "info.json" changed (not full)
  bool takes_changed = false;    // a take or selection below an "audio/" folder changed (not full)
  std::set<std::string> claims;  // claim files to validate (not full)
};

// Every path that after adds or holds with other bytes, and every path
// that before holds and after lacks, in ascending byte order. Bytes are
// compared only where the two maps' values are not one buffer.
std::vector<std::string> changedStoryFiles(const StoryFileMap* before, const StoryFileMap* after);

// The claim record files among files by the event ID each names ("" for
// none or a file that does not decode).
std::map<std::string, std::vector<std::string>> claimsByEvent(const StoryFileMap& files);

// The path classes of the scope.
bool fullValidationInput(std::string_view path);
bool takePath(std::string_view path);
bool claimRecordPath(std::string_view path);
// The event ID of "story/event/<id>/event.json", or "".
std::string eventDocument(std::string_view path);

// "%w: generic story draft only commits an import or an authored edit"
// unless an initial draft carries "import" and a committed base "import" or
// "authoredEdit".
base::Error validateChangeKind(const StoryDataDraft& draft, const LedgerChange& change);

// The scope of the draft's commit of change.
CommitScope validationScope(const StoryDataDraft& draft, const LedgerChange& change);

// The checks of the commit, in order: the visual slots, the story identity
// (full scope or info changed), the scene source proof (full scope), the
// five claim slots, the take selections (full scope or a take changed).
base::Error validateCommit(StoryDataDraft& draft, const LedgerChange& change);

// The info and the screenplay decode, validate and name one story; the
// decoded screenplay.
base::Result<Story> validateStoryIdentity(const StoryFileMap& files);

// The scene source map, when the files hold one, against the screenplay
// bytes, the projection, the story index and the scene documents.
base::Error validateSceneSourceProof(const StoryFileMap& files, const Story& screenplay);

// The stale-claim evidence of the claim file at path, by its folder; empty
// evidence for any other path.
base::Result<ClaimEvidence> readClaimEvidence(std::string_view path, std::string_view bytes);

// One claim slot's files among names (those below body's folder ending
// ".json" that files still hold): decoding, validation and path agreement
// by the kind, then the stale-claim rule, then the evidence check; the first
// error.
base::Error validateClaimSlotFiles(StoryDataDraft& draft, CommitSlot slot, const ClaimSlotBody& body,
                                   const std::vector<std::string>& names, CommitEvidence& evidence);

// Whether the claim at path is stale (its source hash is not the digest of
// the draft's text.fountain): false for a file that does not decode and
// for a current claim; a stale pending claim, a stale claim the base lacks
// and one whose evidence differs from the base copy's are refused.
base::Result<bool> isStaleClaim(const StoryDataDraft& draft, const std::string& path);

// isStaleClaim with the claim's evidence already decoded and the digest of
// the draft's text.fountain already made.
base::Result<bool> staleClaim(const StoryDataDraft& draft, const std::string& path, const ClaimEvidence& claim,
                              std::string_view fountain_digest);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_DRAFT_COMMIT_H_
