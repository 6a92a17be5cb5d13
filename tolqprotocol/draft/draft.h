// StoryDataDraft is the editable, in-memory copy of a package's committed
// story data and the only road by which story data changes: open it on the
// head state with BeginStoryDataDraft, read, stage and remove typed
// documents and assets in memory, and Commit it (commit.h) as one ledger
// change. The draft writes no file and holds no lock once opened.
//
// Paths are snapshot paths ("text.fountain", "info.json", or below
// "story/", "graph/" or "assets/", never "story/ledger.json"). Non-JSON
// assets of the base are carried by reference (path, digest, size): they are
// digested when the draft opens and their bytes never held.
//
// A draft belongs to one thread at a time; any number may be open on one
// package, and the first to commit wins.
//
//   base::Result<std::unique_ptr<tolq::StoryDataDraft>> d = tolq::BeginStoryDataDraft(ctx, root);
//   if (!d.ok()) return d.error();
//   if (base::Error err = tolq::StageStoryDocument(ctx, d->get(), "", index)) return err;
//   base::Result<tolq::LedgerChange> c = (*d)->Commit(ctx, change);
#ifndef TOLQPROTOCOL_DRAFT_DRAFT_H_
#define TOLQPROTOCOL_DRAFT_DRAFT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/draft/draft_files.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/registry.h"
#include "tolqprotocol/transaction/commit.h"

namespace tolq {

// The fields are the library's own; the committing operations read them.
struct StoryDataDraft {
  std::string root;                                          // settledStoryPackageRoot of the caller's path
  int64_t base_seq = 0;                                      // the head change's Seq; 0 for an initial draft
  bool has_files = false;                                    // files exists (a writable draft)
  DraftFileMap files;                                        // the draft's story files, assets carried apart
  std::map<std::string, StorySnapshotFile> carried;          // the base's non-JSON assets, by reference
  std::map<std::string, LedgerEntity> entities;              // ledger entities staged here
  std::map<std::string, const LedgerEntity*> base_entities;  // point into ledger
  DraftFileMap base;                                         // files as opened; empty for an initial draft
  std::shared_ptr<const Ledger> ledger;                      // the base ledger; null for an initial draft
  StoryObservations observed;                                // served-file observations of the base read
  std::unique_ptr<DraftEvidence> evidence;                   // grounding cache, made on first use
  bool committed = false;                                    // set by a successful Commit
  // The base's claim files by the event ID they name ("" for none or an
  // undecodable file), made on opening; read only while both maps' logs
  // are exact.
  std::map<std::string, std::vector<std::string>> base_claims_by_event;

  // Commits the draft as one ledger change (commit.h).
  base::Result<LedgerChange> Commit(const base::Context& ctx, const LedgerChange& change);
  // Commit for a draft its owner drops afterwards, whatever the outcome:
  // once the checks have passed, the staged files and ledger entities move
  // into the commit instead of being copied (a first import holds every
  // document of a script at once), so the draft holds none of them then.
  base::Result<LedgerChange> CommitReleasing(const base::Context& ctx, const LedgerChange& change);

  // Sets an asset (a path below "assets/" not ending ".json") to a private
  // copy of bytes and stops carrying it.
  base::Error SetAsset(std::string_view path, std::string_view bytes);
  // Takes an asset out of files and carried; an absent one is no error.
  base::Error RemoveAsset(std::string_view path);

  // The grounding check with the draft's evidence cache.
  base::Error validateGrounded(const StoryFileMap& files, const ExtractionGrounding& claim);
};

// A check of the package that must see it as the draft does: run while
// the draft's hold on the story lock is had, before the draft reads
// anything. Its error ends the opening.
using StoryDraftGate = std::function<base::Error()>;

// Opens a draft on the head state of the package at path, under the story
// read lock with recovery (released before returning). The draft's root is
// settledStoryPackageRoot(path), so that its documents are named and read
// alike through every spelling of the package. gate, when given, runs first
// under that hold. Without a ledger the package must serve no story data
// (an initial draft). Errors of the lock, the gate, the ledger read, the
// manifest read and the served-file comparison (a StoryDataConflict) are
// returned unchanged; a ledger without changes gives "%w: v3 package has no
// committed story-data base".
base::Result<std::unique_ptr<StoryDataDraft>> BeginStoryDataDraft(const base::Context& ctx, const std::string& path,
                                                                  const StoryDraftGate& gate = nullptr);

// "%w: story-data draft is absent or already committed" unless draft is
// writable.
base::Error writable(const StoryDataDraft* draft);

// Whether path is an asset path of a draft: below "assets/", not ".json".
bool draftAssetPath(std::string_view path);

namespace internal {

// The snapshot path of key for reg: the path function's result made
// relative to root with "/" separators; refused outside the snapshot. root
// is a settled one (settledStoryPackageRoot), as a draft's and a committed
// read's are: the lexical join would clean a "." or ".." out of another
// spelling, and the name would not lie below it.
base::Result<std::string> draftDocumentName(const std::string& root, std::string_view key, const Registration& reg);

base::Result<std::shared_ptr<void>> ReadFileDocumentErased(const std::string& root, const StoryFileMap& files,
                                                           std::string_view key, const Registration& reg,
                                                           const DocType& type);
base::Error StageErased(const base::Context& ctx, StoryDataDraft* draft, std::string_view key, const void* doc,
                        const Registration& reg, const DocType& type);
base::Error keyCountMismatch(size_t keys, size_t docs);
base::Error RemoveErased(StoryDataDraft* draft, std::string_view key, const Registration& reg);

}  // namespace internal

// The document of type T at key among files: the key's check, the snapshot
// path rule, "tolq: <path>: <not found>", and "%w: decode story draft %s:
// %v"; the document is not validated.
template <Document T>
base::Result<T> readStoryFileDocument(const std::string& root, const StoryFileMap& files, std::string_view key) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  base::Result<std::shared_ptr<void>> doc = internal::ReadFileDocumentErased(root, files, key, *reg, DocTypeOf<T>());
  if (!doc.ok()) return doc.error();
  return *static_cast<const T*>(doc->get());
}

// readStoryFileDocument on a writable draft's files.
template <Document T>
base::Result<T> ReadStoryDraftDocument(const StoryDataDraft* draft, std::string_view key) {
  if (base::Error err = writable(draft)) return err;
  return readStoryFileDocument<T>(draft->root, draft->files, key);
}

// Stages doc at key: the kind refusals, the overwrite refusal of a decided
// claim, prepare (stamped, validated, two-space indented JSON), the claim
// kind's staging check, then the bytes into files. Nothing is stored on a
// failure and doc is not kept.
template <Document T>
base::Error StageStoryDocument(const base::Context& ctx, StoryDataDraft* draft, std::string_view key, const T& doc) {
  if (base::Error err = writable(draft)) return err;
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return internal::StageErased(ctx, draft, key, &doc, *reg, DocTypeOf<T>());
}

// Documents of any bound kinds, staged in the order added by
// StageStoryDocumentList. The keys and documents must outlive the staging.
class StoryDocumentList {
 public:
  template <Document T>
  void Add(std::string_view key, const T& doc) {
    if (kinds_.empty() || kinds_.back().type != &DocTypeOf<T>()) kinds_.push_back({Lookup<T>(), &DocTypeOf<T>()});
    items_.push_back({key, &doc, kinds_.size() - 1});
  }
  size_t size() const { return items_.size(); }

  // The library's own.
  struct Kind {
    base::Result<Registration> reg;
    const DocType* type;
  };
  struct Item {
    std::string_view key;
    const void* doc;
    size_t kind;  // index into kinds()
  };
  const std::vector<Kind>& kinds() const { return kinds_; }
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Kind> kinds_;
  std::vector<Item> items_;
};

// StageStoryDocument for each document of list, one after another: the
// same files and the same first failure, with the documents before it
// staged and none after; failed, when given, gets the failing document's
// index. The stored copies' decoding and the preparing are spread over a
// few threads; the checks and writes run in order on the caller's. An
// empty list stages nothing and fails nothing.
base::Error StageStoryDocumentList(const base::Context& ctx, StoryDataDraft* draft, const StoryDocumentList& list,
                                   size_t* failed = nullptr);

// StageStoryDocumentList of docs[i] at keys[i]; as many keys as docs.
template <Document T>
base::Error StageStoryDocuments(const base::Context& ctx, StoryDataDraft* draft, const std::vector<std::string>& keys,
                                const std::vector<T>& docs, size_t* failed = nullptr) {
  if (failed != nullptr) *failed = 0;
  if (keys.size() != docs.size()) return internal::keyCountMismatch(keys.size(), docs.size());
  StoryDocumentList list;
  for (size_t i = 0; i < docs.size(); ++i) list.Add(keys[i], docs[i]);
  return StageStoryDocumentList(ctx, draft, list, failed);
}

// Removes the document at key: the kind refusals, "tolq: <path>: <not
// found>", and for claim kinds other than references a pending status.
template <Document T>
base::Error RemoveStoryDraftDocument(StoryDataDraft* draft, std::string_view key) {
  if (base::Error err = writable(draft)) return err;
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return internal::RemoveErased(draft, key, *reg);
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_DRAFT_H_
