/*
 * Checks a draft and hands it to the transaction layer as one ledger change. Commit and
 * CommitReleasing share commitDraft, which refuses an unfit draft, moves claims over for a
 * re-import, runs validateCommit and then calls the initial or the existing-package commit.
 * validateCommit first narrows its work to a CommitScope taken from the paths whose bytes differ
 * between base and files; an import, an initial draft or a changed core document widens it to the
 * full check. Claims are checked slot by slot through bodies looked up at run time, and a claim
 * left unchanged on older script text passes as stale.
 */
#include "tolqprotocol/draft/draft_commit.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/repin.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/publish.h"

namespace tolq {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// The trailing slash lets a folder serve both as the lower_bound start of its range in a sorted
// file map and as the prefix that ends the walk.
constexpr std::string_view kClaimFolders[] = {
    "story/entity/appearance/", "story/object/appearance/",  "story/location/appearance/",
    "story/reference/",         "story/relation/candidate/",
};

// Slots are validated in this order, so with several bad claims the earliest slot's failure is the
// one returned.
constexpr CommitSlot kClaimSlots[] = {
    CommitSlot::kEntityAppearances, CommitSlot::kObjectAppearances,  CommitSlot::kLocationAppearances,
    CommitSlot::kReferences,        CommitSlot::kRelationCandidates,
};

// The view points into the map's bytes and must not outlive them. An absent file looks like an
// empty one, so a caller that has to tell them apart uses find, as validateSceneSourceProof does.
std::string_view fileOrEmpty(const StoryFileMap& files, std::string_view path) {
  auto it = files.find(std::string(path));
  return it == files.end() ? std::string_view() : std::string_view(it->second);
}

// Only the "eventId" member of a claim file.
struct EventIDOnly {
  std::string event_id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("eventId", &EventIDOnly::event_id)});
    return *d;
  }
};

// Adds the claim file at path to scope when it does not decode or names
// one of events.
void addClaimIfInEvents(const std::string& path, const StoryBytes& bytes, CommitScope& scope,
                        const std::set<std::string>& events) {
  // Testing scope first spares a second decode of a path reached by more than one route.
  if (!claimRecordPath(path) || scope.claims.count(path)) return;
  EventIDOnly only;
  // A claim that does not decode could name any event, so it is taken into scope, where
  // validateClaims decodes it in full.
  if (jsonx::Unmarshal(bytes, &only) || events.count(only.event_id)) scope.claims.insert(path);
}

// Only the claim folders' ranges of files are visited.
void addClaimsInEvents(const StoryFileMap& files, CommitScope& scope, const std::set<std::string>& events) {
  for (std::string_view folder : kClaimFolders) {
    for (auto it = files.lower_bound(std::string(folder)); it != files.end() && startsWith(it->first, folder); ++it) {
      addClaimIfInEvents(it->first, it->second, scope, events);
    }
  }
}

// addClaimsInEvents from the base's claim index while both logs are exact:
// a claim file neither map has written since opening holds the bytes the
// index was made from, so only the indexed candidates of events, the
// undecodable ones and the written paths are decoded.
void addLoggedClaimsInEvents(const StoryDataDraft& draft, CommitScope& scope, const std::set<std::string>& events) {
  auto consider = [&](const std::string& path) {
    if (!claimRecordPath(path)) return;  // before the lookup: most written paths are no claim
    if (auto it = draft.files.find(path); it != draft.files.end()) addClaimIfInEvents(path, it->second, scope, events);
  };
  // The index tells what a claim named at opening, so each candidate is decoded again from files:
  // a claim since moved to another event drops out here, unless its own change already put it in
  // scope.
  for (const std::string& id : events) {
    if (auto it = draft.base_claims_by_event.find(id); it != draft.base_claims_by_event.end()) {
      for (const std::string& path : it->second) consider(path);
    }
  }
  // The "" entry mixes undecodable files with claims naming no event. Only the undecodable ones
  // get in, since events never holds an empty ID.
  if (auto it = draft.base_claims_by_event.find(""); it != draft.base_claims_by_event.end()) {
    for (const std::string& path : it->second) consider(path);
  }
  // A claim written since opening may name one of events although the index lists it elsewhere or
  // not at all.
  for (const std::string& path : draft.files.touched()) consider(path);
  for (const std::string& path : draft.base.touched()) consider(path);
}

// The paths whose bytes differ between the draft's base and files, in
// ascending byte order: from the two maps' logs while both are exact (only
// the paths written since opening are compared), else from the whole maps.
std::vector<std::string> changedDraftFiles(const StoryDataDraft& draft) {
  if (!draft.files.exact() || !draft.base.exact()) return changedStoryFiles(&draft.base, &draft.files);
  std::vector<std::string> out;
  auto compare = [&](const std::string& path) {
    auto b = draft.base.find(path);
    auto a = draft.files.find(path);
    const bool in_base = b != draft.base.end(), in_files = a != draft.files.end();
    // A path written and then set back to its base bytes is not reported, so an undone edit widens
    // no scope.
    if (in_base != in_files || (in_base && !(a->second == b->second))) out.push_back(path);
  };
  // The two logs are sorted sets: walked together, each path once.
  const std::set<std::string>& f = draft.files.touched();
  // With files' log {a, c} and base's log {b, c} the walk compares a, b, then c once, which keeps
  // the result in ascending order.
  const std::set<std::string>& b = draft.base.touched();
  auto fi = f.begin();
  auto bi = b.begin();
  while (fi != f.end() || bi != b.end()) {
    if (bi == b.end() || (fi != f.end() && *fi < *bi)) {
      compare(*fi++);
    } else if (fi == f.end() || *bi < *fi) {
      compare(*bi++);
    } else {
      compare(*fi++);
      ++bi;
    }
  }
  return out;
}

base::Error validateClaims(StoryDataDraft& draft, const CommitScope& scope) {
  if (!scope.full && scope.claims.empty()) return base::Error();  // no claim file is in scope
  std::vector<std::string> names;
  if (scope.full) {
    // Every path goes in, claim or not; validateClaimSlotFiles picks out those of its own folder.
    for (const auto& [path, bytes] : draft.files) names.push_back(path);
  } else {
    for (const std::string& path : scope.claims) {
      // A claim removed by the draft is in scope as a changed path but has no bytes left to check.
      if (draft.files.count(path)) names.push_back(path);
    }
  }
  // One evidence object serves all the slots. It points at the draft's files, which must stay in
  // place while it is used.
  CommitEvidence evidence;
  evidence.files = &draft.files;
  for (CommitSlot slot : kClaimSlots) {
    if (scope.full) countStoryCost(StoryCost::kCommitValidation, "");
    std::shared_ptr<const ClaimSlotBody> body = claimSlot(slot);
    // A slot with no body registered is passed over without an error.
    if (body == nullptr) continue;
    if (base::Error err = validateClaimSlotFiles(draft, slot, *body, names, evidence)) return err;
  }
  return base::Error();
}

// A slot with no check registered passes.
base::Error runDraftCheck(const StoryDataDraft& draft, CommitSlot slot) {
  DraftCheck check = draftCheck(slot);
  return check ? check(draft) : base::Error();
}

}  // namespace

base::Error validateClaimSlotFiles(StoryDataDraft& draft, CommitSlot slot, const ClaimSlotBody& body,
                                   const std::vector<std::string>& names, CommitEvidence& evidence) {
  for (const std::string& name : names) {
    if (!startsWith(name, body.folder) || !endsWith(name, ".json")) continue;
    auto it = draft.files.find(name);
    if (it == draft.files.end()) continue;
    base::Result<DecodedClaim> decoded = body.decode(draft.root, name, it->second);
    if (!decoded.ok()) return decoded.error();
    // When the decode already yielded the evidence, it is used with the shared fountain digest;
    // otherwise isStaleClaim reads the evidence and digests the text itself.
    base::Result<bool> stale = decoded->evidence.has_value()
                                   ? staleClaim(draft, name, *decoded->evidence, evidence.fountainDigest())
                                   : isStaleClaim(draft, name);
    if (!stale.ok()) return stale.error();
    // A stale claim was made against other script text, so its check against the current files is
    // skipped; staleClaim has already made sure that its evidence equals the base's.
    if (*stale) continue;
    if (slot == CommitSlot::kRelationCandidates) countStoryCost(StoryCost::kSourceEvidenceCheck, name);
    if (base::Error err = decoded->check(evidence)) return err;
  }
  return base::Error();
}

// Merges two sorted maps, a null one counting as empty. Before {a, b} and after {b with other
// bytes, c} give a, b, c: one removed, one changed, one added, not told apart in the result.
std::vector<std::string> changedStoryFiles(const StoryFileMap* before, const StoryFileMap* after) {
  static const StoryFileMap empty;
  const StoryFileMap& b = before ? *before : empty;
  const StoryFileMap& a = after ? *after : empty;
  std::vector<std::string> out;
  auto bi = b.begin();
  auto ai = a.begin();
  while (bi != b.end() || ai != a.end()) {
    if (ai == a.end() || (bi != b.end() && bi->first < ai->first)) {
      out.push_back(bi->first);
      ++bi;
    } else if (bi == b.end() || ai->first < bi->first) {
      out.push_back(ai->first);
      ++ai;
    } else {
      if (ai->second != bi->second) out.push_back(ai->first);
      ++ai;
      ++bi;
    }
  }
  return out;
}

std::map<std::string, std::vector<std::string>> claimsByEvent(const StoryFileMap& files) {
  std::map<std::string, std::vector<std::string>> out;
  for (std::string_view folder : kClaimFolders) {
    for (auto it = files.lower_bound(std::string(folder)); it != files.end() && startsWith(it->first, folder); ++it) {
      if (!claimRecordPath(it->first)) continue;
      EventIDOnly only;
      // The ID is cleared because a failed decode may have filled it in before stopping; the file
      // must land under "" to be considered for every event.
      if (jsonx::Unmarshal(it->second, &only)) only.event_id.clear();
      out[only.event_id].push_back(it->first);
    }
  }
  return out;
}

// A change to one of these paths makes validationScope give up narrowing and check everything.
// "story/scene/s1/scene.json" counts, while "story/scene/s1/audio/t.json" does not and is left to
// takePath.
bool fullValidationInput(std::string_view path) {
  return path == "text.fountain" || path == "story/scene-source.json" || path == "story/screenplay.json" ||
         path == "story/story.json" || (startsWith(path, "story/scene/") && endsWith(path, "/scene.json")) ||
         startsWith(path, "story/composition/");
}

bool takePath(std::string_view path) {
  return (startsWith(path, "story/event/") || startsWith(path, "story/scene/")) &&
         path.find("/audio/") != std::string_view::npos;
}

bool claimRecordPath(std::string_view path) {
  if (!endsWith(path, ".json")) return false;
  for (std::string_view folder : kClaimFolders) {
    // Only files directly in the folder are claims: "story/reference/r1.json" is one,
    // "story/reference/x/r1.json" is not.
    if (startsWith(path, folder)) return path.substr(folder.size()).find('/') == std::string_view::npos;
  }
  return false;
}

std::string eventDocument(std::string_view path) {
  constexpr std::string_view prefix = "story/event/", suffix = "/event.json";
  // The size test guards the subtraction below. "story/event/event.json" has 22 characters and
  // matches both the prefix (12) and the suffix (11) by sharing a slash; 22 - 12 - 11 would wrap
  // around and yield "event.json" as an ID.
  if (!startsWith(path, prefix) || !endsWith(path, suffix) || path.size() <= prefix.size() + suffix.size()) return "";
  std::string_view id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  return id.find('/') == std::string_view::npos ? std::string(id) : "";
}

// An initial draft can only be an import; on an existing base an authored edit is accepted too,
// and other kinds are refused.
base::Error validateChangeKind(const StoryDataDraft& draft, const LedgerChange& change) {
  bool ok = draft.base_seq == 0 ? change.kind == "import" : (change.kind == "import" || change.kind == "authoredEdit");
  if (!ok) return base::Errorf("%w: generic story draft only commits an import or an authored edit", ErrNotConform());
  return base::Error();
}

CommitScope validationScope(const StoryDataDraft& draft, const LedgerChange& change) {
  CommitScope scope;
  if (draft.base_seq == 0 || change.kind == "import") {
    scope.full = true;
    return scope;
  }
  std::set<std::string> events;
  for (const std::string& path : changedDraftFiles(draft)) {
    if (fullValidationInput(path)) {
      // One such path settles the matter, so whatever was gathered so far is dropped; a full scope
      // does not consult it.
      return CommitScope{true, false, false, {}};
    }
    if (path == "info.json") {
      scope.info_changed = true;
    } else if (takePath(path)) {
      scope.takes_changed = true;
    } else if (claimRecordPath(path)) {
      scope.claims.insert(path);
    }
    // An edited event also reaches claims that did not change themselves: changing
    // "story/event/e1/event.json" adds "e1", and the claims naming e1 are then brought into scope
    // below.
    if (std::string id = eventDocument(path); !id.empty()) events.insert(std::move(id));
  }
  if (!events.empty()) {
    if (draft.files.exact() && draft.base.exact()) {
      addLoggedClaimsInEvents(draft, scope, events);
    } else {
      addClaimsInEvents(draft.files, scope, events);
    }
  }
  return scope;
}

// Both documents are decoded even if only info.json changed, because the rule spans the two: their
// story IDs must be equal. The screenplay is returned so that the scene source check need not
// decode it again.
base::Result<Story> validateStoryIdentity(const StoryFileMap& files) {
  Info info;
  if (base::Error err = jsonx::Unmarshal(fileOrEmpty(files, "info.json"), &info)) {
    return base::Errorf("%w: decode proposed info: %v", ErrNotConform(), err);
  }
  if (base::Error err = info.Validate()) return err;
  Story screenplay;
  if (base::Error err = jsonx::Unmarshal(fileOrEmpty(files, "story/screenplay.json"), &screenplay)) {
    return base::Errorf("%w: decode proposed screenplay: %v", ErrNotConform(), err);
  }
  if (base::Error err = screenplay.Validate()) return err;
  if (info.id != screenplay.id) return base::Errorf("%w: info and screenplay story IDs differ", ErrNotConform());
  return screenplay;
}

base::Error validateSceneSourceProof(const StoryFileMap& files, const Story& screenplay) {
  auto it = files.find(std::string(kSceneSourcePath));
  // The scene source map is optional; without one there is nothing to prove.
  if (it == files.end()) return base::Error();
  SceneSourceMap map;
  if (base::Error err = jsonx::Unmarshal(it->second, &map)) {
    return base::Errorf("%w: decode scene source map: %v", ErrNotConform(), err);
  }
  if (base::Error err = map.ValidateAgainst(fileOrEmpty(files, kFountainPath), &screenplay)) return err;
  return validateSceneSourcePackageFiles(files, screenplay, map);
}

// The two visual checks run whatever the scope, and before it is worked out. The first failure
// ends the validation, so the order here decides which error a caller sees.
base::Error validateCommit(StoryDataDraft& draft, const LedgerChange& change) {
  if (base::Error err = runDraftCheck(draft, CommitSlot::kVisualReferences)) return err;
  if (base::Error err = runDraftCheck(draft, CommitSlot::kVisualDesigns)) return err;
  CommitScope scope = validationScope(draft, change);
  if (scope.full || scope.info_changed) {
    base::Result<Story> screenplay = validateStoryIdentity(draft.files);
    if (!screenplay.ok()) return screenplay.error();
    if (scope.full) {
      countStoryCost(StoryCost::kCommitValidation, "");
      if (base::Error err = validateSceneSourceProof(draft.files, *screenplay)) return err;
    }
  }
  if (base::Error err = validateClaims(draft, scope)) return err;
  if (scope.full || scope.takes_changed) {
    countStoryCost(StoryCost::kCommitValidation, "");
    if (base::Error err = runDraftCheck(draft, CommitSlot::kTakeSelections)) return err;
  }
  return base::Error();
}

base::Result<ClaimEvidence> readClaimEvidence(std::string_view path, std::string_view bytes) {
  std::shared_ptr<const ClaimSlotBody> body = claimSlotOfPath(path);
  // A path outside the slots, or a slot without an evidence reader, gives default evidence rather
  // than an error.
  if (body == nullptr || !body->evidence) return ClaimEvidence{};
  return body->evidence(bytes);
}

base::Result<bool> isStaleClaim(const StoryDataDraft& draft, const std::string& path) {
  base::Result<ClaimEvidence> ev = readClaimEvidence(path, fileOrEmpty(draft.files, path));
  // Unreadable evidence counts as not stale, so the claim is not skipped and goes on to its own
  // check.
  if (!ev.ok()) return false;
  return staleClaim(draft, path, *ev, SourceDigest(fileOrEmpty(draft.files, kFountainPath)));
}

// False means the claim is current, true that it may stay as it is on older text. Anything else is
// an error: a pending claim must be current, and a decided one must be in the base with the same
// evidence.
base::Result<bool> staleClaim(const StoryDataDraft& draft, const std::string& path, const ClaimEvidence& claim,
                              std::string_view fountain_digest) {
  const ClaimEvidence* ev = &claim;
  if (ev->source_hash == fountain_digest) return false;
  if (ev->pending) return base::Errorf("%w: pending claim %s is not current", ErrNotConform(), path);
  auto base = draft.base.find(path);
  if (base == draft.base.end()) return base::Errorf("%w: stale claim %s is not in the base", ErrNotConform(), path);
  base::Result<ClaimEvidence> was = readClaimEvidence(path, base->second);
  if (was.ok()) {
    // Comparing the deterministic encodings covers every encoded evidence field at once. If either
    // side cannot be read or encoded, the claim is refused below.
    base::Result<std::string> a = jsonx::MarshalDeterministic(*ev);
    base::Result<std::string> b = jsonx::MarshalDeterministic(*was);
    if (a.ok() && b.ok() && *a == *b) return true;
  }
  return base::Errorf("%w: stale claim %s changes an evidence field", ErrNotConform(), path);
}

namespace {

base::Result<LedgerChange> commitDraft(const base::Context& ctx, StoryDataDraft& draft, const LedgerChange& change,
                                       bool release) {
  if (base::Error err = writable(&draft)) return err;
  if (base::Error err = validateChangeKind(draft, change)) return err;
  if (!draft.files.count("story/screenplay.json")) {
    return base::Errorf("%w: story draft lacks required screenplay projection", ErrNotConform());
  }
  if (draft.base_seq != 0 && change.kind == "import") {
    // A re-import first moves the draft's claims to the new text.
    if (base::Error err = repinForReimport(ctx, draft)) return err;
  }
  // This has to follow the repinning, so that the claims are checked as they will be committed,
  // and precede the moves below, so that a failed check leaves a releasing draft its files and
  // entities.
  if (base::Error err = validateCommit(draft, change)) return err;
  std::vector<LedgerEntity> staged;
  staged.reserve(draft.entities.size());
  for (auto& [id, entity] : draft.entities) staged.push_back(release ? std::move(entity) : entity);
  std::map<std::string, std::string> files;
  if (release) {
    draft.entities.clear();
    StoryFileMap taken;
    // The swap empties the draft before the commit runs, so the documents are not held twice.
    draft.files.swap(taken);
    files = releaseStoryFiles(taken);
  } else {
    files = plainStoryFiles(draft.files);
  }
  // An initial draft has no base, hence no carried assets, base sequence or observations to pass
  // on.
  if (draft.base_seq == 0) return commitInitialStoryData(ctx, draft.root, std::move(files), std::move(staged), change);
  StoryCommitIO io;
  io.change = change;
  io.staged_entities = std::move(staged);
  return commitExistingStoryDataWithPreparedActionAndIO(ctx, draft.root, std::move(files), draft.carried, std::nullopt,
                                                        draft.base_seq, draft.observed, io);
}

}  // namespace

base::Result<LedgerChange> StoryDataDraft::Commit(const base::Context& ctx, const LedgerChange& change) {
  base::Result<LedgerChange> committed = commitDraft(ctx, *this, change, false);
  // The member needs this-> because the local result has the same name. It is set only on success,
  // so a failed Commit does not mark the draft as used up.
  if (committed.ok()) this->committed = true;
  return committed;
}

// If the transaction itself fails, committed stays false but the files are already gone; another
// attempt would be refused at the latest for lacking the screenplay.
base::Result<LedgerChange> StoryDataDraft::CommitReleasing(const base::Context& ctx, const LedgerChange& change) {
  base::Result<LedgerChange> committed = commitDraft(ctx, *this, change, true);
  if (committed.ok()) this->committed = true;
  return committed;
}

}  // namespace tolq
