#include "tolqprotocol/history/history_layout.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/fsys.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

namespace {

using NameTest = bool (*)(std::string_view);

struct Level;

// A folder that a level may hold: its name and what it may hold in turn.
struct FolderRule {
  NameTest name;
  const Level* inside;
};

// What one folder of history/ may hold: regular files whose names pass
// file, and the folders of folders.
struct Level {
  NameTest file;
  std::vector<FolderRule> folders;
};

bool none(std::string_view) { return false; }

// The temporary file of an immutable history file: made in
// history/transactions, and beside its target by earlier releases.
bool immutableTemp(std::string_view name) { return base::IsTempName(name, kSnapshotTempPrefix); }

bool blobFile(std::string_view name) {
  return !looseHistoryObjectDigest(HistoryObjectKind::kBlob, name).empty() || immutableTemp(name);
}

bool snapshotFile(std::string_view name) {
  return !looseHistoryObjectDigest(HistoryObjectKind::kSnapshot, name).empty() || immutableTemp(name);
}

bool deltaRecordFile(std::string_view name) { return isSnapshotDeltaRecordName(name) || immutableTemp(name); }

bool packFile(std::string_view name) { return isHistoryPackFileName(name) || immutableTemp(name); }

// A preimage is named by its digest's hex and ".json", as the story
// transaction intents refer to it.
bool preimageFile(std::string_view name) { return isDigestFileName(name, ".json") || immutableTemp(name); }

// An intent is named by its change's identifier and ".json"; the
// temporary files of the transaction writer and of immutable history files
// lie beside them.
bool transactionFile(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (name.ends_with(kSuffix) && ValidateEntityID(name.substr(0, name.size() - kSuffix.size()), "change_")) {
    return true;
  }
  return base::IsTempName(name, kStoryTxnTempPrefix) || immutableTemp(name);
}

// The files at the top: the format marker and the record that an earlier
// release kept of an undo or a restore under way (each written atomically,
// beside its temporary file) and the lock file.
bool topFile(std::string_view name) {
  return name == "format.json" || name == "story-rewind.json" || name == "story-transaction.lock" ||
         base::IsTempName(name, kAtomicTempPrefix);
}

// history/ and everything below it, as the library lays it out.
const Level& historyLevel() {
  static const Level* top = [] {
    auto store = [](NameTest file, std::vector<FolderRule> folders) {
      const Level* digests = new Level{file, std::move(folders)};
      return new Level{none, {{[](std::string_view n) { return n == "sha256"; }, digests}}};
    };
    const Level* records = new Level{deltaRecordFile, {}};
    return new Level{
        topFile,
        {
            {[](std::string_view n) { return n == "blobs"; }, store(blobFile, {})},
            {[](std::string_view n) { return n == "snapshots"; }, store(snapshotFile, {})},
            {[](std::string_view n) { return n == "snapshot-deltas"; },
             store(none, {{isSnapshotDeltaDirName, records}})},
            {[](std::string_view n) { return n == "packs"; }, store(packFile, {})},
            {[](std::string_view n) { return n == "preimages"; }, store(preimageFile, {})},
            {[](std::string_view n) { return n == "transactions"; }, new Level{transactionFile, {}}},
        },
    };
  }();
  return *top;
}

// What a folder entry of level named name may hold, or null when the level
// holds no such folder.
const Level* folderIn(const Level& level, std::string_view name) {
  for (const FolderRule& rule : level.folders) {
    if (rule.name(name)) return rule.inside;
  }
  return nullptr;
}

bool isLibraryEntry(const Level& level, std::string_view name, mode_t type) {
  if (type == S_IFREG) return level.file(name);
  if (type == S_IFDIR) return folderIn(level, name) != nullptr;
  return false;
}

// Whether every entry of dir, and below it, is one that level allows;
// false when dir or a folder below it cannot be listed.
bool onlyLibrary(const std::string& dir, const Level& level) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return false;
  for (const base::DirEntry& e : *entries) {
    if (!isLibraryEntry(level, e.name, e.type)) return false;
    if (e.type == S_IFDIR && !onlyLibrary(base::filepath::Join({dir, e.name}), *folderIn(level, e.name))) return false;
  }
  return true;
}

}  // namespace

std::string HistoryFileNameDigest(std::string_view rel) {
  for (HistoryObjectKind kind : {HistoryObjectKind::kBlob, HistoryObjectKind::kSnapshot}) {
    const std::string dir = historyObjectDir(kind) + "/";
    if (rel.starts_with(dir)) return looseHistoryObjectDigest(kind, rel.substr(dir.size()));
  }
  // A delta record lies in its target's folder.
  if (!rel.starts_with(kSnapshotDeltasDir) || !rel.substr(kSnapshotDeltasDir.size()).starts_with('/')) return "";
  rel.remove_prefix(kSnapshotDeltasDir.size() + 1);
  const size_t slash = rel.find('/');
  if (slash == std::string_view::npos || !isSnapshotDeltaDirName(rel.substr(0, slash))) return "";
  const std::string_view name = rel.substr(slash + 1);
  if (!isSnapshotDeltaRecordName(name)) return "";
  return std::string(kDigestPrefix) + std::string(name.substr(0, name.size() - std::string_view(".json").size()));
}

bool InHistoryObjectStore(std::string_view rel) {
  constexpr std::string_view kHistory = "history/";
  if (!rel.starts_with(kHistory)) return false;
  rel.remove_prefix(kHistory.size());
  const size_t slash = rel.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view top = rel.substr(0, slash);
  return top == "blobs" || top == "snapshots" || top == "snapshot-deltas" || top == "packs" || top == "preimages";
}

bool IsLibraryHistoryEntry(std::string_view name, mode_t type) { return isLibraryEntry(historyLevel(), name, type); }

HistoryFolderCheck CheckHistoryFolder(const std::string& root) {
  HistoryFolderCheck check;
  const std::string history = base::filepath::Join({root, "history"});
  base::Result<struct stat> st = base::Fs().Lstat(history);
  if (!st.ok() || !S_ISDIR(st->st_mode)) return check;
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(history);
  if (!entries.ok()) return check;
  const Level& top = historyLevel();
  for (const base::DirEntry& e : *entries) {
    check.names.push_back(e.name);
    if (!isLibraryEntry(top, e.name, e.type)) return check;
    if (e.type == S_IFDIR && !onlyLibrary(base::filepath::Join({history, e.name}), *folderIn(top, e.name))) {
      return check;
    }
  }
  check.only_library = true;
  return check;
}

}  // namespace tolq
