/*
 * Turns a history object's kind and digest into its loose file path and back, and tests file bytes
 * and presence. The way back rebuilds the path with historyObjectPath and compares, so both
 * directions follow one layout. Only packageFileMissing queries the file system.
 */
#include "tolqprotocol/history/object_names.h"

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/servedcache.h"

namespace tolq {

namespace {

constexpr std::string_view kLFSVersionLine = kGitLFSVersionLine;

}  // namespace

std::string historyObjectDir(HistoryObjectKind kind) {
  return kind == HistoryObjectKind::kSnapshot ? "history/snapshots/sha256" : "history/blobs/sha256";
}

// The result views the caller's characters, so it must not outlive them.
std::string_view digestHex(std::string_view digest) {
  if (digest.starts_with(kDigestPrefix)) digest.remove_prefix(kDigestPrefix.size());
  return digest;
}

std::string historyObjectPath(HistoryObjectKind kind, std::string_view digest) {
  std::string path = historyObjectDir(kind);
  path.push_back('/');
  path.append(digestHex(digest));
  if (kind == HistoryObjectKind::kSnapshot) path.append(".json");
  return path;
}

std::string looseHistoryObjectDigest(HistoryObjectKind kind, std::string_view name) {
  std::string_view stem = name;
  if (stem.ends_with(".json")) stem.remove_suffix(5);
  std::string digest = std::string(kDigestPrefix) + std::string(stem);
  if (!WellFormedDigest(digest)) return std::string();
  // The suffix was stripped whatever the kind, so this comparison refuses "<hex>.json" for a blob
  // and a bare "<hex>" for a snapshot.
  if (base::filepath::Base(historyObjectPath(kind, digest)) != name) return std::string();
  return digest;
}

bool isDigestFileName(std::string_view name, std::string_view ext) {
  // The suffix test comes first: with a name shorter than ext, the size subtraction would wrap
  // around.
  return name.ends_with(ext) &&
         WellFormedDigest(std::string(kDigestPrefix) + std::string(name.substr(0, name.size() - ext.size())));
}

bool isGitLFSPointer(std::string_view bytes) {
  return bytes.size() >= kLFSVersionLine.size() && bytes.size() <= kMaxGitLFSPointerSize &&
         bytes.starts_with(kLFSVersionLine);
}

base::Error notFetched(std::string_view rel) { return base::Errorf("%w: %s", ErrLFSPointer(), rel); }

bool packageFileMissing(const std::string& root, std::string_view rel) {
  base::Result<FileInfo> st = statNoFollow(base::filepath::Join({root, rel}));
  // Other failures, such as a denied permission, give false, so false does not prove the file
  // exists.
  return !st.ok() && base::Is(st.error(), base::ErrNotExist());
}

}  // namespace tolq
