// The entries the library writes in a package's history/ folder, at every
// depth: at the top the format marker format.json, the lock file
// story-transaction.lock, the record story-rewind.json that an earlier
// release kept of an undo or a restore under way, the temporary files of
// atomic writes, the story-transaction intents in transactions/ and the
// object stores blobs/, snapshots/, snapshot-deltas/, packs/ and
// preimages/, each holding its sha256/ folder and there the files named as
// the library names them (a
// bare digest for a blob, the digest and ".json" for a snapshot or a
// preimage, the target's digest as a folder holding a record named by its
// own digest for a delta, the digest and ".pack" or ".json" for a pack),
// beside the temporary files of their writes. A history/ folder that holds
// anything else holds something the library did not put there, such as a
// user's own notes. Stateless and safe from several threads.
//
//   tolq::HistoryFolderCheck seen = tolq::CheckHistoryFolder(root);
//   if (!seen.only_library) return false;  // not the library's alone
//   for (const std::string& name : seen.names) ... remove exactly these ...
#ifndef TOLQPROTOCOL_HISTORY_HISTORY_LAYOUT_H_
#define TOLQPROTOCOL_HISTORY_HISTORY_LAYOUT_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolq {

// Whether name, an entry of history/ of file type type (the S_IFMT bits of
// st_mode), is one the library writes there, of the type it writes it as.
bool IsLibraryHistoryEntry(std::string_view name, mode_t type);

// What one look at root/history found.
struct HistoryFolderCheck {
  // history/ is a folder (not a link), and every entry below it, at every
  // depth, is one the library writes there, of the type it writes it as;
  // false too when any folder below it cannot be listed.
  bool only_library = false;
  // The names of history/'s own entries as its one listing gave them:
  // with only_library, the entries whose removal takes away everything
  // below history/ and nothing else.
  std::vector<std::string> names;
};

// Whether the history file at rel (package-relative) lies in one of the
// object stores: history/blobs/, snapshots/, snapshot-deltas/, packs/ or
// preimages/, whose files are immutable once written.
bool InHistoryObjectStore(std::string_view rel);

// Lists root/history and every folder below it once and says whether only
// the library's entries are there.
HistoryFolderCheck CheckHistoryFolder(const std::string& root);

// The digest ("sha256:<hex>") that the name of the history file at rel
// (package-relative) gives its bytes: a loose blob's, a loose snapshot's
// and a delta record's name is the SHA-256 of what it holds. "" for every
// other path (the format marker, a pack, a preimage, a temporary file).
std::string HistoryFileNameDigest(std::string_view rel);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_HISTORY_LAYOUT_H_
