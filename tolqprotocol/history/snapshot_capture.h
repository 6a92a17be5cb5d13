// Capture of a proposed story state: every changed file's bytes become a
// blob in the history store, and the state's manifest is stored as a full
// copy or, where allowed, as a delta against the base (snapshot_resolver.h).
// Blobs of unchanged paths are the base's and are not written again, so
// capturing the same state twice gives the same digest and writes nothing
// new. With a read session (read_session.h), directory syncs go into the
// session's staged set and the manifest into its manifest cache; without
// one, directories are synced at once and nothing is cached. A capture runs
// on the thread that holds the story-transaction lock (exclusively), but for
// the writes a commit makes aside while it checks (writeStoryCaptureAside).
//
//   base::Result<tolq::CapturedSnapshot> c = tolq::captureStorySnapshotFromBase(
//       ctx, root, &session, base_ref, base_entries, files, carried, std::nullopt);
//   if (!c.ok()) return c.error();
//   change.snapshot = c->ref;
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_CAPTURE_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_CAPTURE_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

class SnapshotResolver;
class StoryReadSession;

// What a capture produced: the manifest's reference and its entries by path.
struct CapturedSnapshot {
  LedgerSnapshotReference ref;
  std::map<std::string, StorySnapshotFile> entries;
};

// Captures the state made of files (path -> bytes) and carried (asset
// entries whose blobs are already stored; paths under "assets/" not ending
// ".json", absent from files, each keyed by its own path), relative to the
// base (reference both empty for none, and its entries by path). With a
// touched list, a path of files that the base holds and touched omits keeps
// the base's entry unchanged, and the whole-manifest check is skipped when
// no touched path was added or removed.
//
// Errors: "%w: invalid proposed story-data path %q", "%w: invalid carried
// story asset %q", "%w: carried story asset %s has no snapshot blob", the
// retire refusal and Validate's (snapshot_retire.h), the context's, and the
// history store's and writeBasedSnapshotManifest's unchanged. A failed
// capture may leave blobs and even the manifest behind; they are immutable
// objects no change names, reused by a later capture of the same content.
base::Result<CapturedSnapshot> captureStorySnapshotFromBase(
    const base::Context& ctx, const std::string& root, StoryReadSession* session,
    const LedgerSnapshotReference& base_ref, const std::map<std::string, StorySnapshotFile>& base_entries,
    const std::map<std::string, std::string>& files, const std::map<std::string, StorySnapshotFile>& carried,
    const std::optional<std::vector<std::string>>& touched);

// What captureStorySnapshotOnManifest produced: the manifest's reference
// and the manifest itself (read-only; the session's cache shares it).
struct CapturedManifest {
  LedgerSnapshotReference ref;
  std::shared_ptr<const StorySnapshotManifest> manifest;
};

// captureStorySnapshotFromBase without a touched list, with the base given
// as its manifest (sorted by path, as Validate requires) rather than its
// entries by path: the same checks, errors, writes and reference.
base::Result<CapturedManifest> captureStorySnapshotOnManifest(const base::Context& ctx, const std::string& root,
                                                              StoryReadSession* session,
                                                              const LedgerSnapshotReference& base_ref,
                                                              const StorySnapshotManifest& base,
                                                              const std::map<std::string, std::string>& files,
                                                              const std::map<std::string, StorySnapshotFile>& carried);

// A capture worked out up to its first read or write of the history store
// (prepareStoryCaptureOnManifest).
struct PreparedStoryCapture;

// The first part of captureStorySnapshotOnManifest: the checks of the
// proposed state, the digests of the proposed files and the manifest, whose
// encoding goes on beside. None of it touches the package or the session,
// so it may run on any thread while the lock holder does other work. Its
// errors are the capture's own up to the history store's. base, files and
// carried must outlive the result unchanged.
base::Result<std::shared_ptr<PreparedStoryCapture>> prepareStoryCaptureOnManifest(
    const base::Context& ctx, const LedgerSnapshotReference& base_ref, const StorySnapshotManifest& base,
    const std::map<std::string, std::string>& files, const std::map<std::string, StorySnapshotFile>& carried);

// A proposed file whose entry differs from the base's: its entry in the
// prepared manifest and its bytes (the proposed files' own).
struct ChangedProposedFile {
  const StorySnapshotFile* entry;
  const std::string* bytes;
};

// The proposed files that prepared changes from its base, in path order
// (carried assets are not among them). The pointers live as long as
// prepared and the proposed files.
std::vector<ChangedProposedFile> changedProposedFiles(const PreparedStoryCapture& prepared);

// The rest of captureStorySnapshotOnManifest for what
// prepareStoryCaptureOnManifest made, on the thread that holds the lock:
// the blobs, the carried assets' check and the manifest, with the same
// errors, writes and reference.
base::Result<CapturedManifest> finishStoryCapture(const base::Context& ctx, const std::string& root,
                                                  StoryReadSession* session, const LedgerSnapshotReference& base_ref,
                                                  PreparedStoryCapture& prepared);

// What writeStoryCaptureAside wrote: the captured manifest, its encoding's
// length and the directories its files need synced.
struct StoryCaptureAside {
  CapturedManifest captured;
  int64_t encoded = 0;
  StagedDirs staged;
};

// finishStoryCapture's writes, made on another thread while the lock holder
// is still checking whether the capture may go ahead: its session is not
// touched but for resolver (the session's, which the holder leaves alone
// meanwhile), and the directories to sync are kept apart. Every new file is
// written and synced under its temporary name but linked only once verdict
// gives no error; when it gives one, those temporary files and the
// directories made for them are removed, and an error is returned. A
// package whose format marker a delta record would raise writes nothing
// before the verdict. verdict may be called several times, from several
// threads, and gives the same answer each time. The same errors as
// finishStoryCapture apart from the verdict's.
base::Result<StoryCaptureAside> writeStoryCaptureAside(const base::Context& ctx, const std::string& root,
                                                       SnapshotResolver* resolver,
                                                       const LedgerSnapshotReference& base_ref,
                                                       PreparedStoryCapture& prepared,
                                                       const std::function<base::Error()>& verdict);

// On the holder's thread, after a verdict without error: stages the
// capture's directories in the session's set and keeps its manifest in the
// session's cache, as finishStoryCapture does, and gives the capture.
CapturedManifest adoptStoryCaptureAside(StoryReadSession* session, StoryCaptureAside aside);

// Stores the manifest {schema_version, files} as a full copy (a snapshot
// object) and gives its reference: history/snapshots/sha256/<hex>.json and
// "sha256:<hex>". Fails with "tolq: encode story snapshot: %w" or the
// history store's error.
base::Result<LedgerSnapshotReference> writeStorySnapshotManifest(const std::string& root,
                                                                 std::string_view schema_version,
                                                                 const std::vector<StorySnapshotFile>& files,
                                                                 StagedDirs* staged);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_CAPTURE_H_
