// The check slots of the draft commit: a fixed sequence that Commit runs in
// order, each slot filled by the kind that owns it or left empty (an empty
// slot passes). Visual references and designs always run; the five claim
// slots validate the claim files in scope; take selections run in full
// scope or when a take changed. A claim kind registers its slot body once,
// before any commit (the library's start-up for the kinds of this folder);
// later kinds join without changing Commit. Registration and lookup are safe
// from several threads.
//
//   tolq::RegisterClaimSlot(tolq::CommitSlot::kObjectAppearances, body);
#ifndef TOLQPROTOCOL_DRAFT_COMMIT_SLOTS_H_
#define TOLQPROTOCOL_DRAFT_COMMIT_SLOTS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct StoryDataDraft;
struct DocType;

// The slots, in the order Commit runs them.
enum class CommitSlot : int {
  kVisualReferences = 0,
  kVisualDesigns = 1,
  kEntityAppearances = 2,
  kObjectAppearances = 3,
  kLocationAppearances = 4,
  kReferences = 5,
  kRelationCandidates = 6,
  kTakeSelections = 7,
};

// The scene source evidence of one commit, prepared at most once and only
// when a current claim needs grounding.
struct CommitEvidence {
  const StoryFileMap* files = nullptr;
  std::shared_ptr<PreparedSceneSourceEvidence> prepared;
  base::Error err;
  bool done = false;

  // Prepares on the first call (keeping the error) and grounds the claim.
  base::Error checkGrounded(const ExtractionGrounding& claim);

  // The digest and lines of files' "text.fountain" (empty when absent),
  // made on the first call.
  bool source_done = false;
  std::string source_digest;
  std::vector<std::string_view> source_lines;

  // ValidateSourceEvidence against "text.fountain", with its digest and
  // lines made once per commit rather than once per claim.
  base::Error checkSourceEvidence(std::string_view source_hash, const std::vector<SourceSpan>& spans);

  // The digest of "text.fountain", made once per commit.
  const std::string& fountainDigest();

 private:
  void prepareSource();
};

// What the stale-claim rule compares of a claim.
struct ClaimEvidence {
  std::string source_hash;        // "sourceHash"
  std::string scene_id;           // "sceneId"
  std::vector<SourceSpan> spans;  // "spans": primary, then continuations
  bool pending = false;           // not compared: the status is "pending"

  static const jsonx::RecordDesc& JsonFields();
};

// A claim file decoded and checked by its kind: the evidence check still to
// run when the claim is not stale.
using ClaimEvidenceCheck = std::function<base::Error(CommitEvidence& evidence)>;

// What a kind's decoding gives: the evidence check, and the stale-claim
// evidence of the same decoding (when empty, the commit decodes the file
// again for it).
struct DecodedClaim {
  ClaimEvidenceCheck check;
  std::optional<ClaimEvidence> evidence;
};

// What one claim kind puts into its slot.
struct ClaimSlotBody {
  std::string kind;    // the registry kind, e.g. "story/entity-appearance"
  std::string folder;  // e.g. "story/entity/appearance/"
  std::string word;    // e.g. "entity appearance", used in messages
  // The document type check_staged takes; staging another type bound to
  // the kind (a stand-in) skips the check.
  const DocType* type = nullptr;
  // Decodes the file at path, validates it and checks that its ID agrees
  // with the path, with the kind's own messages; gives the evidence check.
  std::function<base::Result<DecodedClaim>(const std::string& root, const std::string& path, std::string_view bytes)>
      decode;
  // The evidence of the stale-claim rule, or the decoding error.
  std::function<base::Result<ClaimEvidence>(std::string_view bytes)> evidence;
  // The status of a stored copy, or the decoding error.
  std::function<base::Result<std::string>(std::string_view bytes)> status;
  // The staging check on the caller's document (a value of the kind's first
  // bound type) and key; may be empty.
  std::function<base::Error(StoryDataDraft& draft, const void* doc, std::string_view key)> check_staged;
  // Whether removal needs a pending stored copy (every claim kind but
  // references).
  bool removal_needs_pending = true;
};

// A slot filled by a whole-draft check (visual and take slots).
using DraftCheck = std::function<base::Error(const StoryDataDraft& draft)>;

// A check run on every document staged into a draft, after the document
// was prepared and before its bytes enter the files: the document's type,
// the caller's document and key, and the draft's files as they are before
// the staging. The take documents use it to check their keys and choices.
using StagingCheck =
    std::function<base::Error(const DocType& type, const void* doc, std::string_view key, const StoryFileMap& files)>;

// Installs the staging check; a second one aborts.
void RegisterStagingCheck(StagingCheck check);
// The staging check; empty when none is installed.
StagingCheck stagingCheck();

// Fills a claim slot. A second body for a slot, or a kind given twice,
// aborts the program with the refusal.
void RegisterClaimSlot(CommitSlot slot, ClaimSlotBody body);
// Fills a visual or take slot; a second check aborts.
void RegisterDraftCheck(CommitSlot slot, DraftCheck check);

// Registers this folder's claim kinds (entity appearances, location
// appearances, references) once; every function here calls it first.
void ensureBuiltinClaimSlots();

// The body of a claim slot, or null when the slot is empty.
std::shared_ptr<const ClaimSlotBody> claimSlot(CommitSlot slot);
// The body whose kind is kind, or null.
std::shared_ptr<const ClaimSlotBody> claimSlotOfKind(std::string_view kind);
// The body whose folder path begins with, or null.
std::shared_ptr<const ClaimSlotBody> claimSlotOfPath(std::string_view path);
// The check of a visual or take slot; empty when the slot is empty.
DraftCheck draftCheck(CommitSlot slot);

namespace internal {
// RegisterClaimSlot without the built-in registration; for that registration.
void fillClaimSlot(CommitSlot slot, ClaimSlotBody body);
}  // namespace internal

// Fills an empty slot for its lifetime and empties it again; for tests.
class ScopedClaimSlotForTesting {
 public:
  ScopedClaimSlotForTesting(CommitSlot slot, ClaimSlotBody body);
  ~ScopedClaimSlotForTesting();
  ScopedClaimSlotForTesting(const ScopedClaimSlotForTesting&) = delete;
  ScopedClaimSlotForTesting& operator=(const ScopedClaimSlotForTesting&) = delete;

 private:
  CommitSlot slot_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_COMMIT_SLOTS_H_
