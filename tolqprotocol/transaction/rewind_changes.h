// What an undo or a restore by Git changes among a package's story files,
// asked of Git before its command runs, and what stands at those paths
// afterwards: the evidence by which a later holder of the story lock tells
// how far a stopped rewind went without running Git itself.
//
// The story files here are the served ones (text.fountain, info.json and
// the files below story/, graph/ and assets/, clutter not counted) and
// story/ledger.json: nothing else counts. Git's command (`checkout -- .`,
// or `checkout <commit> -- .`) removes and writes anew, with the index's
// entry, every path whose working file differs from that entry by the
// index's file information; a restore first gives each path the commit
// holds its entry there, so that it also writes every path whose entry in
// the commit differs from the index's, whatever its bytes. A path the
// command does not hold keeps what is there. A file Git keeps in Git LFS
// is judged by the bytes its pointer names, as Git's filter writes them.
//
// Runs git on the caller's thread, read-only (no lock taken, and no index
// refresh: the caller refreshes the index first, so that a file whose
// bytes are the index's is not listed), through the library's runner;
// stateless otherwise. Its cost grows with the story's files, not their
// square.
//
//   base::Result<tolq::GitRewindChanges> changes = tolq::gitRewindChanges(ctx, root, "");
//   base::Result<tolq::RewindProgress> seen = tolq::judgeRewoundFiles(ctx, root, changes->story);
//   if (seen.ok() && seen->as_put) { ... Git's command ran to its end ... }
#ifndef TOLQPROTOCOL_TRANSACTION_REWIND_CHANGES_H_
#define TOLQPROTOCOL_TRANSACTION_REWIND_CHANGES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// A story path that Git's command writes: its bytes change, or it is
// written anew with the bytes it holds (put equal to found), which a stop
// in between leaves missing or short.
struct RewoundFile {
  std::string path;  // "path"
  // "found": what stood there before the command: "" for nothing, "-" for
  // something that is not a regular file, else the digest form of the
  // file's bytes ("sha256:<hex>"); "foundSize": their number (0 unless a
  // regular file).
  std::string found;
  int64_t found_size = 0;
  // "put" and "putSize": what the command puts there, in the same form.
  std::string put;
  int64_t put_size = 0;

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const RewoundFile&) const = default;
};

// Git's pathspecs of the story paths judged here, each taken literally:
// text.fountain, info.json, story/ (the ledger with it), graph/, assets/.
const std::vector<std::string>& storyPathspecs();

// Whether path is one of the story paths judged here.
bool rewoundStoryPath(std::string_view path);

// Whether f could have been made by gitRewindChanges: a judged path,
// and two well-formed states (equal ones too).
bool validRewoundFile(const RewoundFile& f);

// The pathspec that keeps history/ out of Git's command: its files are
// the history store's immutable objects, which gitRewindChanges
// treats instead.
inline constexpr std::string_view kRewindHistoryExclusion = ":(exclude,literal)history";

// One index entry as `git update-index --index-info` takes it.
struct GitIndexEntry {
  std::string mode;    // "100644", "100755", "120000" or "160000"
  std::string object;  // the object's name
  std::string path;    // package-relative
  bool operator==(const GitIndexEntry&) const = default;
};

// A history file that a rewind writes, and the bytes it writes there.
struct HistoryFileWrite {
  std::string path;  // package-relative
  std::string bytes;
  bool operator==(const HistoryFileWrite&) const = default;
};

// What an undo or a restore does in history/ in place of Git's command
// there. History only grows, and every history file of a commit is the
// same object in any other commit that holds it, whatever form Git keeps
// it in (its bytes, or a Git LFS pointer under either .gitattributes): a
// file that stands is never removed, opened for writing or renamed over,
// and only the index entry of a restore's path becomes the commit's. Git's
// command would instead write anew every file whose entry differs from
// what it puts there, with the attributes standing at that moment: a
// pointer's text where those name no Git LFS filter.
struct HistoryRewind {
  // A restore's: each history path whose entry in the commit differs from
  // the index's gets the commit's entry, its file left as it stands.
  std::vector<GitIndexEntry> entries;
  // The files that are missing, with their real bytes (those their name
  // gives, or, for a file not named by its bytes, the entry's blob or the
  // Git LFS object its pointer names), in path order.
  std::vector<HistoryFileWrite> missing;
  // The files that stand with bytes that do not hash to their name (a
  // pointer's text or an empty file, as an earlier release's rewind left
  // them), with the bytes that do, from Git's objects or its Git LFS
  // store, in path order: each is replaced by a new file renamed over it.
  std::vector<HistoryFileWrite> mended;
  // Git's listing of the working files against the index named a history
  // path: its file information in the index is not the file's, and a
  // refresh of the index is due once the rewind is done.
  bool listed = false;
};

// What an undo or a restore of the package at root, the top folder of its
// own repository, does (an undo's where restore_commit is empty, a
// restore's of that commit, a full hash), asked of Git once the index is
// refreshed, changing nothing: one listing of the working files against
// the index, and for a restore one of the commit against the index, over
// the story paths and history/ together, each one pass.
struct GitRewindChanges {
  // The story paths that Git's command would write, in path order, each
  // with what stands there now and what the command puts there.
  std::vector<RewoundFile> story;
  // The history/ part, in place of Git's command there. Only the paths
  // whose entry in the commit differs from the index's, or whose file
  // differs from the index's entry, are looked at, each read once: a file
  // that stands is checked against its name where its name is its bytes'
  // digest (HistoryFileNameDigest), kept as it stands where it lies in an
  // object store under another name (InHistoryObjectStore: a pack, a
  // preimage), and otherwise (the format marker, any other file of
  // history/ itself) put back with the entry's bytes unless it holds them
  // already or is a valid marker of a higher generation than the one put
  // back (the generation only grows). A path the commit lacks, and an
  // entry that is no regular file, are left as they stand. Every file read
  // from history/ or from Git LFS's store is outside input: a regular file
  // reached through real folders, inspected before it is opened (a FIFO or
  // a device is refused before any open), an object of the store of the
  // size its pointer gives before its bytes are read, or hashed as a
  // stream before they are taken where only its name is known. Where
  // neither the entry nor the store holds the real bytes of a file to
  // write, the blobs any commit holds at its path are looked through for
  // them.
  HistoryRewind history;
};

// Errors: "git: <run error>: <Git's output>", the form of the rewind's own
// Git failures; the observation's; the inspection's of a history path
// that holds something other than a regular file; and where the real
// bytes of a history file to write are not on hand, each naming the path,
// that nothing is changed and what to do: the not-fetched error
// (notFetched, wrapped) for a Git LFS object not downloaded, followed,
// where the package has no Git remote, by words saying so and naming a
// backup; "tolq: history file <path> is missing (or holds bytes that do
// not hash to its name), and Git LFS's copy of its bytes, <store file>,
// holds other bytes (or is not a regular file): ..." for a store object
// that is no good; "tolq: history file <path> is missing, and neither Git
// nor its Git LFS store holds its bytes: ..." and "tolq: history file
// <path> holds bytes that do not hash to its name, and neither Git nor its
// Git LFS store holds the right ones: ..." otherwise.
// also names history files (package-relative, named by their bytes'
// digest) to look at besides those Git lists, with the index's entry: what
// a stopped rewind left to mend, which Git may hold as it finds them.
base::Result<GitRewindChanges> gitRewindChanges(const base::Context& ctx, const std::string& root,
                                                const std::string& restore_commit,
                                                const std::vector<std::string>& also = {});

// How far the files of a stopped rewind went. Both hold when there are no
// files; neither when Git was cut short or a file changed since.
struct RewindProgress {
  bool as_found = false;  // each holds what the rewind found
  bool as_put = false;    // each holds what Git's command puts there
};

// Observes the paths of files in root as they stand now and says which.
base::Result<RewindProgress> judgeRewoundFiles(const base::Context& ctx, const std::string& root,
                                               const std::vector<RewoundFile>& files);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_REWIND_CHANGES_H_
