#include "tolqprotocol/history/history_layout.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/fsys.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

namespace {

// The object stores: each holds the folder of its one digest algorithm.
bool objectStore(std::string_view name) {
  return name == "blobs" || name == "snapshots" || name == "snapshot-deltas" || name == "packs" || name == "preimages";
}

// Whether every entry of dir passes keep; false when dir cannot be listed.
bool onlyEntries(const std::string& dir, bool (*keep)(const base::DirEntry&)) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return false;
  for (const base::DirEntry& e : *entries) {
    if (!keep(e)) return false;
  }
  return true;
}

bool libraryTemp(const base::DirEntry& e) { return e.type == S_IFREG && isLibraryTempName(e.name); }

// An object store holds its sha256/ folder and the temporaries of writes
// into the store.
bool inObjectStore(const base::DirEntry& e) { return (e.name == "sha256" && e.type == S_IFDIR) || libraryTemp(e); }

// transactions/ holds intent files and the transaction writer's
// temporaries: plain files only.
bool inTransactions(const base::DirEntry& e) { return e.type == S_IFREG; }

}  // namespace

bool IsLibraryHistoryEntry(std::string_view name, mode_t type) {
  if (type == S_IFDIR) return objectStore(name) || name == "transactions";
  if (type == S_IFREG) return name == "format.json" || name == "story-transaction.lock" || isLibraryTempName(name);
  return false;
}

HistoryFolderCheck CheckHistoryFolder(const std::string& root) {
  HistoryFolderCheck check;
  const std::string history = base::filepath::Join({root, "history"});
  base::Result<struct stat> st = base::Fs().Lstat(history);
  if (!st.ok() || !S_ISDIR(st->st_mode)) return check;
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(history);
  if (!entries.ok()) return check;
  for (const base::DirEntry& e : *entries) {
    check.names.push_back(e.name);
    if (!IsLibraryHistoryEntry(e.name, e.type)) return check;
    const std::string path = base::filepath::Join({history, e.name});
    if (e.type == S_IFDIR && objectStore(e.name) && !onlyEntries(path, inObjectStore)) return check;
    if (e.type == S_IFDIR && e.name == "transactions" && !onlyEntries(path, inTransactions)) return check;
  }
  check.only_library = true;
  return check;
}

}  // namespace tolq
