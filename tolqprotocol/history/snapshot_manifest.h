// A story snapshot manifest: the committed, content-addressed list of every
// served story file of one state, with the digest and size of its bytes.
// The stored form is the compact jsonx encoding (schemaVersion, then files;
// in each file path, digest, size), and the manifest is named by the SHA-256
// of exactly those bytes, so equal manifests share one digest. Plain values;
// safe to copy and share.
//
//   tolq::StorySnapshotManifest m;
//   m.schema_version = std::string(tolq::kStorySnapshotSchema);
//   m.files = std::vector<tolq::StorySnapshotFile>{{"info.json", d1, 10}, {"text.fountain", d2, 99}};
//   if (base::Error err = m.Validate()) return err;
//   base::Result<std::string> bytes = tolq::encodeStorySnapshotManifest(m);
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_MANIFEST_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_MANIFEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The schema version of every manifest.
inline constexpr std::string_view kStorySnapshotSchema = "tolq.story-snapshot.v1";

// One served file of a snapshot.
struct StorySnapshotFile {
  std::string path;    // "path": package-relative, "/" separators; a snapshot path
  std::string digest;  // "digest": "sha256:" and 64 lowercase hexadecimal digits
  int64_t size = 0;    // "size": the file's length in bytes, never negative

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const StorySnapshotFile&) const = default;
};

// The manifest of one snapshot.
struct StorySnapshotManifest {
  std::string schema_version;  // "schemaVersion": kStorySnapshotSchema
  // "files": strictly ascending by path in byte order. Absent (a missing or
  // null member) fails Validate; it is still written as [].
  std::optional<std::vector<StorySnapshotFile>> files;

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule: wrong schema or no files list ("%w: invalid
  // story snapshot manifest"); a file with a path outside the snapshot set,
  // a malformed digest, a negative size or a path not above the previous
  // one ("%w: invalid or unordered story snapshot file %q"); no
  // "text.fountain" or no "info.json" ("%w: story snapshot lacks source or
  // package info"). Each wraps ErrNotConform().
  base::Error Validate() const;

  bool operator==(const StorySnapshotManifest&) const = default;
};

// Whether m's files (none counts) are strictly ascending by path, as a
// valid manifest's are.
bool storySnapshotFilesAscending(const StorySnapshotManifest& m);

// The stored form of m: jsonx::Marshal, compact, no final newline. Fails
// only when the encoder does (invalid UTF-8 in a path, say). A manifest of
// many files is encoded in parts on the worker pool (worker_pool.h) and
// joined: the same bytes and the same error as Marshal.
base::Result<std::string> encodeStorySnapshotManifest(const StorySnapshotManifest& m);

// Decodes stored manifest bytes strictly (no validation); the decoder's
// error is returned unchanged.
base::Result<StorySnapshotManifest> decodeStorySnapshotManifest(std::string_view bytes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_MANIFEST_H_
