// The names and file facts of history objects that the loose object store
// (history_store.h), the packs (history_packs.h) and the snapshot resolver
// share: the object kinds, where a loose object lives, the Git LFS pointer
// test and its error, and whether a package file is missing. Stateless and
// safe from several threads.
//
//   std::string rel = tolq::historyObjectPath(tolq::HistoryObjectKind::kBlob, digest);
//   if (tolq::isGitLFSPointer(bytes)) return tolq::notFetched(rel);
#ifndef TOLQPROTOCOL_HISTORY_OBJECT_NAMES_H_
#define TOLQPROTOCOL_HISTORY_OBJECT_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq {

// The kinds of history objects.
enum class HistoryObjectKind : int { kBlob = 0, kSnapshot = 1 };

// The largest object a pack holds, and the largest the compaction trigger
// counts: 65,536 bytes.
inline constexpr int64_t kMaxPackedObjectSize = 65536;

// "history/blobs/sha256" or "history/snapshots/sha256".
std::string historyObjectDir(HistoryObjectKind kind);

// The loose file of an object, package-relative: historyObjectDir(kind),
// "/", the digest's hex and, for a snapshot, ".json".
std::string historyObjectPath(HistoryObjectKind kind, std::string_view digest);

// The digest ("sha256:" and its hex) of the object of kind whose loose file
// is named name (the last part of historyObjectPath), or "" when name is no
// object's loose file name.
std::string looseHistoryObjectDigest(HistoryObjectKind kind, std::string_view name);

// Whether name is a digest's hex followed by ext ("<hex>.json", say): the
// name of a file the history stores under the digest of what it holds.
bool isDigestFileName(std::string_view name, std::string_view ext);

// The digest without its "sha256:" prefix (unchanged when it has none).
std::string_view digestHex(std::string_view digest);

// The first line of a Git LFS pointer file (version 1 of the pointer
// format), without its newline: 42 bytes.
inline constexpr std::string_view kGitLFSVersionLine = "version https://git-lfs.github.com/spec/v1";

// Whether bytes are a Git LFS pointer file: 42 to 1,024 bytes beginning
// with "version https://git-lfs.github.com/spec/v1".
bool isGitLFSPointer(std::string_view bytes);

// The largest Git LFS pointer file: 1,024 bytes.
inline constexpr size_t kMaxGitLFSPointerSize = 1024;

// "%w: %s" wrapping ErrLFSPointer() with the package-relative path.
base::Error notFetched(std::string_view rel);

// Whether a status query of root/rel that does not follow links says that
// nothing is there (a missing parent counts as missing).
bool packageFileMissing(const std::string& root, std::string_view rel);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_OBJECT_NAMES_H_
