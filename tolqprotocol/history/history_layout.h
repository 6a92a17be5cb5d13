// The entries the library writes at the top of a package's history/ folder:
// the format marker format.json, the object stores blobs/, snapshots/,
// snapshot-deltas/, packs/ and preimages/ (each holding its sha256/ folder),
// the story-transaction intents in transactions/, the lock file
// story-transaction.lock, and the temporary files of the library's writers
// (tempnames.h). A history/ folder that holds anything else holds something
// the library did not put there, such as a user's own notes in a folder
// they happened to name "history". Stateless and safe from several threads.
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
  // history/ is a folder (not a link), and every entry in it, and in its
  // object stores and transactions/ one level down, is one the library
  // writes there; false too when any of those cannot be listed.
  bool only_library = false;
  // With only_library, the names of history/'s own entries as that one
  // listing gave them.
  std::vector<std::string> names;
};

// Lists root/history once (its object stores and transactions/ once each)
// and says whether only the library's entries are there. Below those levels
// nothing is looked at: the object stores' files are named by their digests.
HistoryFolderCheck CheckHistoryFolder(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_HISTORY_LAYOUT_H_
