#include "tolqprotocol/draft/draft.h"

#include <filesystem>
#include <set>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/commit_slots.h"
#include "tolqprotocol/draft/draft_commit.h"
#include "tolqprotocol/draft/each_concurrently.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/keys.h"
#include "tolqprotocol/store/prepare.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// Kinds that change only through specialised transactions.
base::Error refuseSpecializedDraftKind(const Registration& reg) {
  if (reg.kind == "story/location-redirects" || reg.kind == "story/stage1-scene-result") {
    return base::Errorf("%w: %s requires a specialized story transaction", ErrNotConform(), reg.kind);
  }
  if (reg.kind == "story/object" || reg.kind == "story/object-registry") {
    return base::Errorf("%w: object identity changes require a decision-linked transaction", ErrNotConform());
  }
  return base::Error();
}

}  // namespace

bool draftAssetPath(std::string_view path) {
  return path.size() >= 7 && path.substr(0, 7) == "assets/" && !endsWith(path, ".json");
}

base::Error writable(const StoryDataDraft* draft) {
  if (draft == nullptr || draft->root.empty() || !draft->has_files || draft->committed) {
    return base::Errorf("%w: story-data draft is absent or already committed", ErrNotConform());
  }
  return base::Error();
}

base::Result<std::unique_ptr<StoryDataDraft>> BeginStoryDataDraft(const base::Context& ctx, const std::string& path,
                                                                  const StoryDraftGate& gate) {
  // Document names are taken relative to the root they were joined to, and
  // the files read from it: a spelling through "." or ".." is resolved
  // first, or the join would clean it and no name would lie below it.
  const std::string root = settledStoryPackageRoot(path);
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, root);
  if (!lock.ok()) return lock.error();
  if (gate) {
    if (base::Error err = gate()) return err;
  }
  StoryReadSession session(**lock);
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  auto draft = std::make_unique<StoryDataDraft>();
  draft->root = root;
  draft->has_files = true;
  if (ledger->has_value()) {
    auto shared = std::make_shared<const Ledger>(std::move(**ledger));
    for (const LedgerEntity& e : shared->entities) draft->base_entities[e.id] = &e;
    if (shared->changes.empty()) {
      return base::Errorf("%w: v3 package has no committed story-data base", ErrNotConform());
    }
    const LedgerChange& head = shared->changes.back();
    base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
        readStorySnapshotManifestLocked(ctx, root, &session, head.snapshot.path, head.snapshot.digest);
    if (!manifest.ok()) return manifest.error();
    base::Result<std::map<std::string, std::string>> files =
        readStoryDataAgainstManifestLocked(ctx, root, &session, **manifest, keepDraftPath);
    if (!files.ok()) return files.error();
    // Nothing fails from here. The session's observations (it ends with
    // this call) are moved out on a second thread while this one builds
    // the draft's maps, which need none of them.
    SideTask take_observed([&] { draft->observed = session.observations().takeObserved(); });
    draft->files = shareStoryFiles(std::move(*files));  // moved into shared buffers, not copied
    if ((*manifest)->files.has_value()) {
      for (const StorySnapshotFile& f : *(*manifest)->files) {
        if (draftAssetPath(f.path)) draft->carried.insert_or_assign(draft->carried.end(), f.path, f);
      }
    }
    draft->base_seq = head.seq;
    draft->base = draft->files;  // shares every buffer
    // From here the commit's scope comes from the paths written to either map.
    draft->files.MarkBase();
    draft->base.MarkBase();
    draft->base_claims_by_event = claimsByEvent(draft->base);
    draft->ledger = std::move(shared);
    take_observed.Wait();
  } else if (base::Error err = checkEmptyStoryDataLocked(ctx, root)) {
    return err;
  }
  return draft;
}

base::Error StoryDataDraft::SetAsset(std::string_view path, std::string_view bytes) {
  if (base::Error err = writable(this)) return err;
  if (!validStorySnapshotPath(path) || !draftAssetPath(path)) {
    return base::Errorf("%w: invalid story asset path %q", ErrNotConform(), path);
  }
  files[std::string(path)] = std::string(bytes);
  carried.erase(std::string(path));
  return base::Error();
}

base::Error StoryDataDraft::RemoveAsset(std::string_view path) {
  if (base::Error err = writable(this)) return err;
  if (!validStorySnapshotPath(path) || !draftAssetPath(path)) {
    return base::Errorf("%w: asset path cannot be removed %q", ErrNotConform(), path);
  }
  files.erase(std::string(path));
  carried.erase(std::string(path));
  return base::Error();
}

base::Error StoryDataDraft::validateGrounded(const StoryFileMap& with, const ExtractionGrounding& claim) {
  if (evidence == nullptr) evidence = std::make_unique<DraftEvidence>();
  return tolq::validateGrounded(*evidence, with, claim);
}

namespace internal {

namespace {

base::Result<std::shared_ptr<void>> decodeFileDocument(const std::string& path, const StoryBytes& bytes,
                                                       const DocType& type) {
  std::shared_ptr<void> doc = type.make();
  if (base::Error err = jsonx::UnmarshalOps(bytes, *type.json, doc.get(), jsonx::Strict())) {
    return base::Errorf("%w: decode story draft %s: %v", ErrNotConform(), path, err);
  }
  return doc;
}

}  // namespace

base::Result<std::string> draftDocumentName(const std::string& root, std::string_view key, const Registration& reg) {
  if (base::Error err = validateKey(key, reg)) return err;
  std::string full = reg.path(root, key);
  std::string rel = std::filesystem::path(full).lexically_relative(root).generic_string();
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  if (!validStorySnapshotPath(rel)) {
    return base::Errorf("%w: %s is outside the Stage 1 snapshot", ErrWriteClass(), reg.kind);
  }
  return rel;
}

base::Result<std::shared_ptr<void>> ReadFileDocumentErased(const std::string& root, const StoryFileMap& files,
                                                           std::string_view key, const Registration& reg,
                                                           const DocType& type) {
  base::Result<std::string> path = draftDocumentName(root, key, reg);
  if (!path.ok()) return path.error();
  auto it = files.find(*path);
  if (it == files.end()) return base::Errorf("tolq: %s: %w", *path, ErrNotFound());
  return decodeFileDocument(*path, it->second, type);
}

namespace {

// What staging one document makes before its bytes enter the files.
struct PreparedStaging {
  bool done = false;  // set once prepareStaging ran
  base::Error err;
  std::string path;
  std::string bytes;
};

base::Error refuseStagedKind(const Registration& reg) {
  if (base::Error err = refuseSpecializedDraftKind(reg)) return err;
  if (reg.kind == "story/ledger" || (reg.write_class != Class::kDurable && reg.write_class != Class::kDerived)) {
    return base::Errorf("%w: %s requires a specialized story transaction operation", ErrWriteClass(), reg.kind);
  }
  return base::Error();
}

// The part of staging doc that only reads the draft: its path, the
// refusal of a decided claim, the keys the stored copy preserves and the
// prepared bytes.
void prepareStaging(const base::Context& ctx, const StoryDataDraft& draft, std::string_view key, const void* doc,
                    const Registration& reg, const DocType& type, const ClaimSlotBody* claim, PreparedStaging* out) {
  out->done = true;
  base::Result<std::string> path = draftDocumentName(draft.root, key, reg);
  if (!path.ok()) {
    out->err = path.error();
    return;
  }
  out->path = std::move(*path);
  KeySet preserved;
  if (auto it = draft.files.find(out->path); it != draft.files.end()) {
    base::Result<std::shared_ptr<void>> current = decodeFileDocument(out->path, it->second, type);
    if (!current.ok()) {
      out->err = current.error();
      return;
    }
    // A decided claim changes only through decision-linked operations; a
    // pending copy staged over it would silently reset its verdict.
    if (claim != nullptr) {
      base::Result<std::string> status = claim->status(it->second);
      if (!status.ok()) {
        out->err = status.error();
        return;
      }
      if (*status != "pending") {
        out->err = base::Errorf("%w: terminal %s requires a decision-linked correction", ErrNotConform(), claim->word);
        return;
      }
    }
    preserved = PreservedSetErased(type, current->get());
  }
  base::Result<std::string> bytes = PrepareErased(ctx, reg.write_class, key, type, doc, preserved, reg);
  if (!bytes.ok()) {
    out->err = bytes.error();
    return;
  }
  // The encoder's buffer grew by doubling; a draft keeps every document
  // until its commit, so each keeps only the room its bytes need.
  bytes->shrink_to_fit();
  out->bytes = std::move(*bytes);
}

// The checks on the caller's document, then the prepared bytes into the
// files.
base::Error finishStaging(StoryDataDraft* draft, std::string_view key, const void* doc, const DocType& type,
                          const ClaimSlotBody* claim, PreparedStaging& prepared) {
  if (prepared.err) return prepared.err;
  if (claim != nullptr && claim->check_staged && claim->type == &type) {
    if (base::Error err = claim->check_staged(*draft, doc, key)) return err;
  }
  if (StagingCheck check = stagingCheck()) {
    if (base::Error err = check(type, doc, key, draft->files)) return err;
  }
  draft->files[prepared.path] = std::move(prepared.bytes);
  return base::Error();
}

}  // namespace

base::Error StageErased(const base::Context& ctx, StoryDataDraft* draft, std::string_view key, const void* doc,
                        const Registration& reg, const DocType& type) {
  if (base::Error err = refuseStagedKind(reg)) return err;
  std::shared_ptr<const ClaimSlotBody> claim = claimSlotOfKind(reg.kind);
  PreparedStaging prepared;
  prepareStaging(ctx, *draft, key, doc, reg, type, claim.get(), &prepared);
  return finishStaging(draft, key, doc, type, claim.get(), prepared);
}

base::Error keyCountMismatch(size_t keys, size_t docs) {
  return base::Errorf("%w: %d keys for %d story documents", ErrNotConform(), static_cast<int64_t>(keys),
                      static_cast<int64_t>(docs));
}

base::Error RemoveErased(StoryDataDraft* draft, std::string_view key, const Registration& reg) {
  if (base::Error err = refuseSpecializedDraftKind(reg)) return err;
  base::Result<std::string> path = draftDocumentName(draft->root, key, reg);
  if (!path.ok()) return path.error();
  auto it = draft->files.find(*path);
  if (it == draft->files.end()) return base::Errorf("tolq: %s: %w", *path, ErrNotFound());
  std::shared_ptr<const ClaimSlotBody> claim = claimSlotOfKind(reg.kind);
  if (claim != nullptr && claim->removal_needs_pending) {
    base::Result<std::string> status = claim->status(it->second);
    if (!status.ok()) {
      return base::Errorf("%w: decode %s %s: %v", ErrNotConform(), claim->word, *path, status.error());
    }
    if (*status != "pending") {
      return base::Errorf("%w: terminal %s removal requires a decision-linked correction", ErrNotConform(),
                          claim->word);
    }
  }
  draft->files.erase(it);
  return base::Error();
}

}  // namespace internal

base::Error StageStoryDocumentList(const base::Context& ctx, StoryDataDraft* draft, const StoryDocumentList& list,
                                   size_t* failed) {
  if (failed != nullptr) *failed = 0;
  if (list.size() == 0) return base::Error();
  if (base::Error err = writable(draft)) return err;
  // What each kind refuses before any staging: its lookup and its class.
  struct KindStaging {
    base::Error refused;
    const Registration* reg = nullptr;
    std::shared_ptr<const ClaimSlotBody> claim;
  };
  std::vector<KindStaging> kinds(list.kinds().size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    const StoryDocumentList::Kind& kind = list.kinds()[k];
    if (!kind.reg.ok()) {
      kinds[k].refused = kind.reg.error();
      continue;
    }
    kinds[k].reg = &*kind.reg;
    kinds[k].refused = internal::refuseStagedKind(*kind.reg);
    kinds[k].claim = claimSlotOfKind(kind.reg->kind);
  }
  const std::vector<StoryDocumentList::Item>& items = list.items();
  auto prepare = [&](size_t i, internal::PreparedStaging* out) {
    const KindStaging& kind = kinds[items[i].kind];
    if (kind.refused) {
      out->done = true;
      out->err = kind.refused;
      return;
    }
    internal::prepareStaging(ctx, *draft, items[i].key, items[i].doc, *kind.reg, *list.kinds()[items[i].kind].type,
                             kind.claim.get(), out);
  };
  // The documents are decoded and prepared on a few threads, reading the
  // files as they are before the first one is staged; the checks and the
  // writes then run in order here. A worker stopped by the context leaves
  // its slots to this thread.
  std::vector<internal::PreparedStaging> prepared(items.size());
  (void)eachConcurrently(ctx, static_cast<int64_t>(items.size()), [&](int64_t i) { prepare(i, &prepared[i]); });
  std::set<std::string_view> staged;
  for (size_t i = 0; i < items.size(); ++i) {
    // A path staged earlier in this call holds other bytes now: prepared
    // again against them, as one staging after another would.
    if (!prepared[i].done || staged.count(prepared[i].path)) {
      prepared[i] = internal::PreparedStaging();
      prepare(i, &prepared[i]);
    }
    const KindStaging& kind = kinds[items[i].kind];
    if (base::Error err = internal::finishStaging(draft, items[i].key, items[i].doc, *list.kinds()[items[i].kind].type,
                                                  kind.claim.get(), prepared[i])) {
      if (failed != nullptr) *failed = i;
      return err;
    }
    staged.insert(prepared[i].path);
  }
  return base::Error();
}

}  // namespace tolq
