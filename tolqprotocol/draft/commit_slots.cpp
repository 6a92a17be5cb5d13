/*
 * Keeps the process-wide registry of commit checks and makes the source evidence that the claims
 * of one commit share. Registrations write the registry under an exclusive lock and abort on a
 * conflict; lookups take a shared lock and return copies, so a caller runs a check without holding
 * the lock. Claim and draft slot functions put the built-in kinds in first, except the internal
 * fill that this step itself uses. The evidence is made on first use and kept, with no lock of its
 * own.
 */
#include "tolqprotocol/draft/commit_slots.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// One more than the highest CommitSlot value, 7; both arrays are indexed by that value, so a new
// slot must raise this.
constexpr int kSlots = 8;

// Claim bodies sit at indexes 2 to 6 and draft checks at 0, 1 and 7; the other entries of each
// array stay empty.
struct Slots {
  std::shared_mutex mu;
  std::array<std::shared_ptr<const ClaimSlotBody>, kSlots> claims;
  std::array<DraftCheck, kSlots> checks;
  StagingCheck staging;
};

Slots& slots() {
  // Never deleted, so the registry can still be used while static objects are destroyed at exit.
  static Slots* s = new Slots;
  return *s;
}

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "tolq: commit slot refused: %s\n", why.c_str());
  std::abort();
}

}  // namespace

base::Error CommitEvidence::checkGrounded(const ExtractionGrounding& claim) {
  if (!done) {
    // Set before the attempt, so a failed preparation is not retried: later claims get the kept
    // error.
    done = true;
    base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> ev = prepareSceneSourceEvidence(*files);
    if (ev.ok()) {
      prepared = std::move(*ev);
    } else {
      err = ev.error();
    }
  }
  if (err) return err;
  // The qualification is needed: the member of the same name hides the free function.
  return tolq::checkGrounded(prepared.get(), *files, claim);
}

void CommitEvidence::prepareSource() {
  if (source_done) return;
  source_done = true;
  std::string_view source;
  if (auto it = files->find("text.fountain"); it != files->end()) source = it->second.str();
  source_digest = SourceDigest(source);
  source_lines = sourceLines(source);
  // An absent and an empty text are treated alike, and both get this one empty line.
  if (source.empty()) source_lines.push_back(std::string_view());
}

const std::string& CommitEvidence::fountainDigest() {
  prepareSource();
  return source_digest;
}

base::Error CommitEvidence::checkSourceEvidence(std::string_view source_hash, const std::vector<SourceSpan>& spans) {
  prepareSource();
  // Spans are checked only after the digest agrees, since line positions mean nothing against
  // other bytes.
  if (source_hash != source_digest) return Nonconform("source hash does not match Fountain bytes");
  return validateSourceSpans(source_lines, spans);
}

const jsonx::RecordDesc& ClaimEvidence::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sourceHash", &ClaimEvidence::source_hash),
      jsonx::Field("sceneId", &ClaimEvidence::scene_id),
      jsonx::Field("spans", &ClaimEvidence::spans),
  });
  return *d;
}

void RegisterStagingCheck(StagingCheck check) {
  Slots& s = slots();
  std::unique_lock lock(s.mu);
  if (s.staging) refuse("the staging check is already installed");
  s.staging = std::move(check);
}

StagingCheck stagingCheck() {
  Slots& s = slots();
  std::shared_lock lock(s.mu);
  return s.staging;
}

void RegisterClaimSlot(CommitSlot slot, ClaimSlotBody body) {
  // With the built-ins in first, a clashing body is the one refused, whatever the order of
  // start-up.
  ensureBuiltinClaimSlots();
  internal::fillClaimSlot(slot, std::move(body));
}

void internal::fillClaimSlot(CommitSlot slot, ClaimSlotBody body) {
  Slots& s = slots();
  std::unique_lock lock(s.mu);
  int i = static_cast<int>(slot);
  // Checked before i is used as an index.
  if (i < static_cast<int>(CommitSlot::kEntityAppearances) || i > static_cast<int>(CommitSlot::kRelationCandidates)) {
    refuse("slot " + std::to_string(i) + " takes no claim kind");
  }
  if (s.claims[i] != nullptr) refuse("slot " + std::to_string(i) + " is already filled by " + s.claims[i]->kind);
  // Kinds must be unique because claimSlotOfKind returns the first match.
  for (const auto& c : s.claims) {
    if (c != nullptr && c->kind == body.kind) refuse(body.kind + " is already registered");
  }
  s.claims[i] = std::make_shared<const ClaimSlotBody>(std::move(body));
}

void RegisterDraftCheck(CommitSlot slot, DraftCheck check) {
  ensureBuiltinClaimSlots();
  Slots& s = slots();
  std::unique_lock lock(s.mu);
  int i = static_cast<int>(slot);
  bool whole = slot == CommitSlot::kVisualReferences || slot == CommitSlot::kVisualDesigns ||
               slot == CommitSlot::kTakeSelections;
  if (!whole) refuse("slot " + std::to_string(i) + " takes a claim kind");
  if (s.checks[i]) refuse("slot " + std::to_string(i) + " is already filled");
  s.checks[i] = std::move(check);
}

std::shared_ptr<const ClaimSlotBody> claimSlot(CommitSlot slot) {
  ensureBuiltinClaimSlots();
  Slots& s = slots();
  std::shared_lock lock(s.mu);
  return s.claims[static_cast<int>(slot)];
}

std::shared_ptr<const ClaimSlotBody> claimSlotOfKind(std::string_view kind) {
  ensureBuiltinClaimSlots();
  Slots& s = slots();
  std::shared_lock lock(s.mu);
  for (const auto& c : s.claims) {
    if (c != nullptr && c->kind == kind) return c;
  }
  return nullptr;
}

std::shared_ptr<const ClaimSlotBody> claimSlotOfPath(std::string_view path) {
  ensureBuiltinClaimSlots();
  Slots& s = slots();
  std::shared_lock lock(s.mu);
  for (const auto& c : s.claims) {
    // A plain prefix test in slot order: if one folder began with another, the lower slot would
    // win.
    if (c != nullptr && path.substr(0, c->folder.size()) == c->folder) return c;
  }
  return nullptr;
}

DraftCheck draftCheck(CommitSlot slot) {
  ensureBuiltinClaimSlots();
  Slots& s = slots();
  std::shared_lock lock(s.mu);
  return s.checks[static_cast<int>(slot)];
}

ScopedClaimSlotForTesting::ScopedClaimSlotForTesting(CommitSlot slot, ClaimSlotBody body) : slot_(slot) {
  RegisterClaimSlot(slot, std::move(body));
}

ScopedClaimSlotForTesting::~ScopedClaimSlotForTesting() {
  Slots& s = slots();
  std::unique_lock lock(s.mu);
  // A body already handed out by a lookup lives on through its shared pointer.
  s.claims[static_cast<int>(slot_)] = nullptr;
}

}  // namespace tolq
