#include "tolqprotocol/history/snapshot_manifest.h"

#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/snapshotpath.h"

namespace tolq {

const jsonx::RecordDesc& StorySnapshotFile::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("path", &StorySnapshotFile::path),
      jsonx::Field("digest", &StorySnapshotFile::digest),
      jsonx::Field("size", &StorySnapshotFile::size),
  });
  return *d;
}

const jsonx::RecordDesc& StorySnapshotManifest::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &StorySnapshotManifest::schema_version),
      jsonx::Field("files", &StorySnapshotManifest::files),
  });
  return *d;
}

bool storySnapshotFilesAscending(const StorySnapshotManifest& m) {
  if (!m.files.has_value()) return true;
  const std::vector<StorySnapshotFile>& files = *m.files;
  for (size_t i = 1; i < files.size(); ++i) {
    if (!(files[i - 1].path < files[i].path)) return false;
  }
  return true;
}

base::Error StorySnapshotManifest::Validate() const {
  if (schema_version != kStorySnapshotSchema || !files.has_value()) {
    return Nonconform("invalid story snapshot manifest");
  }
  bool has_source = false;
  bool has_info = false;
  const std::string* previous = nullptr;
  for (const StorySnapshotFile& f : *files) {
    if (!validStorySnapshotPath(f.path) || !WellFormedDigest(f.digest) || f.size < 0 ||
        (previous != nullptr && !(f.path > *previous))) {
      return Nonconform("invalid or unordered story snapshot file %q", f.path);
    }
    previous = &f.path;
    has_source = has_source || f.path == "text.fountain";
    has_info = has_info || f.path == "info.json";
  }
  if (!has_source || !has_info) return Nonconform("story snapshot lacks source or package info");
  return base::Error();
}

base::Result<std::string> encodeStorySnapshotManifest(const StorySnapshotManifest& m) { return jsonx::Marshal(m); }

base::Result<StorySnapshotManifest> decodeStorySnapshotManifest(std::string_view bytes) {
  StorySnapshotManifest m;
  if (base::Error err = jsonx::Unmarshal(bytes, &m)) return err;
  return m;
}

}  // namespace tolq
