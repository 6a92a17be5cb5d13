// Publication of immutable history files (blobs, snapshot manifests, delta
// records). A file is written once: its bytes go into a synced temporary
// file ".tolq-snapshot-<random>" in history/transactions (made when
// missing), which is hard-linked to the target name, so a reader never
// sees a partial file and an existing name is never replaced. A temporary
// that a killed writer leaves there makes the package pending, and the
// next holder of its exclusive lock removes it (transaction/recovery.h):
// no one walks the object folders, however large, to find one. A second publication succeeds only when the
// existing file holds identical bytes; two writers racing on one name both
// succeed. The published file keeps the temporary file's mode 0600. Every
// durable step passes base::Fs(). Safe from several threads and processes.
//
//   base::Error err = tolq::writeImmutableSnapshotFile(root, root + "/history/blobs/sha256/" + hex,
//                                                      bytes, &staged);
#ifndef TOLQPROTOCOL_HISTORY_IMMUTABLE_FILE_H_
#define TOLQPROTOCOL_HISTORY_IMMUTABLE_FILE_H_

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq {

class StagedDirs;

// Publishes bytes at target (an absolute path under root). Directory syncs
// (the parent of each created directory, and the target's directory) go
// into *staged, or happen at once when staged is null. Errors: "%w:
// immutable snapshot path escapes package", "%w: immutable snapshot file
// already has different bytes", "%w: snapshot directory is not a real
// directory" (wrapping ErrNotConform()); "tolq: create snapshot directory:
// %w", "tolq: inspect snapshot directory: %w", "tolq: stage immutable
// snapshot file: %w", "tolq: write immutable snapshot file: %w", "tolq: sync
// immutable snapshot file: %w", "tolq: close immutable snapshot file: %w",
// "tolq: publish immutable snapshot file: %w", "tolq: sync snapshot
// directory: %w". After a failure the target is absent or holds the
// complete bytes of an earlier publication; no temporary file remains.
base::Error writeImmutableSnapshotFile(const std::string& root, const std::string& target, std::string_view bytes,
                                       StagedDirs* staged);

// One file of writeImmutableSnapshotFiles.
struct ImmutableFileWrite {
  std::string target;  // absolute, under root
  std::string_view bytes;
};

// writeImmutableSnapshotFile for each file in order, their syncs made in
// batches (syncFiles, at most kSyncBatch files open at once): each batch's
// temporary files are written, then synced together, then each is closed
// and linked in order. The first failure ends the call with that file's
// error, as the file's own call would give it: the files before it are
// published, it and those after it are not (their temporary files removed).
base::Error writeImmutableSnapshotFiles(const std::string& root, std::span<const ImmutableFileWrite> files,
                                        StagedDirs* staged);

// While one is alive on a thread, each new file that thread publishes with
// writeImmutableSnapshotFile is synced under its temporary name first and
// then waits for gate before it is linked under its own; an error from
// gate is returned in the link's place, the temporary name and the
// directories the call made for it removed. For a writer whose file may be
// named only once other files, written beside it on another thread, are (a
// manifest and its blobs), or only once its caller's checks have passed. A
// gate made while another is alive on the same thread stands in for it
// until it ends.
class ScopedImmutableLinkGate {
 public:
  explicit ScopedImmutableLinkGate(std::function<base::Error()> gate);
  ~ScopedImmutableLinkGate();
  ScopedImmutableLinkGate(const ScopedImmutableLinkGate&) = delete;
  ScopedImmutableLinkGate& operator=(const ScopedImmutableLinkGate&) = delete;

 private:
  std::function<base::Error()> gate_;
  const std::function<base::Error()>* outer_;
};

// Creates the missing directories of rel_target's directory one at a time
// from root with mode 0755, syncing or staging the parent of each created
// one, and refuses a component that is not a real directory.
base::Error requireStagedSnapshotParents(const std::string& root, std::string_view rel_target, StagedDirs* staged);

// Succeeds when the existing file at rel_target holds exactly bytes (the
// regular-file read's errors are returned unchanged).
base::Error requireImmutableSnapshotBytes(const std::string& root, std::string_view rel_target, std::string_view bytes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_IMMUTABLE_FILE_H_
