#include "tolqprotocol/history/snapshot_manifest.h"

#include <algorithm>

#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/snapshotpath.h"

namespace tolq {

namespace {

// Files of a manifest encoded by one work item; a manifest of fewer than
// two parts is encoded on the calling thread.
constexpr size_t kEncodePartFiles = 512;

}  // namespace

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

base::Result<std::string> encodeStorySnapshotManifest(const StorySnapshotManifest& m) {
  if (!m.files.has_value() || m.files->size() < 2 * kEncodePartFiles) return jsonx::Marshal(m);
  // The compact encoding is {"schemaVersion":S,"files":[F,F,...]}, where
  // each F depends only on its own file: the files are encoded in parts on
  // the pool and joined. The schema version is encoded first, and the parts'
  // first failure is the one of the lowest part, as Marshal's first failure
  // is the first value it cannot encode.
  base::Result<std::string> schema = jsonx::Marshal(m.schema_version);
  if (!schema.ok()) return schema.error();
  const std::vector<StorySnapshotFile>& files = *m.files;
  const size_t n_parts = (files.size() + kEncodePartFiles - 1) / kEncodePartFiles;
  std::vector<std::string> parts(n_parts);
  std::vector<base::Error> errors(n_parts);
  const jsonx::EncodeOptions compact;
  // Encoding never waits on anything, so it runs to the end whatever the
  // caller's context says, as Marshal does.
  (void)forEachConcurrently(base::Background(), static_cast<int64_t>(n_parts), [&](int64_t part) {
    const size_t from = static_cast<size_t>(part) * kEncodePartFiles;
    const size_t to = std::min(files.size(), from + kEncodePartFiles);
    // Each part is built in a string of its own thread and moved into its
    // slot at the end: neighbouring slots share cache lines.
    std::string out;
    jsonx::Writer w(&out, compact);
    w.BeginArray();
    for (size_t i = from; i < to && !w.failed(); ++i) jsonx::Codec<StorySnapshotFile>::Encode(w, files[i]);
    w.EndArray();
    if (w.failed()) errors[static_cast<size_t>(part)] = w.error();
    parts[static_cast<size_t>(part)] = std::move(out);
  });
  size_t total = 0;
  for (size_t i = 0; i < n_parts; ++i) {
    if (errors[i]) return errors[i];
    total += parts[i].size();
  }
  constexpr std::string_view kOpen = "{\"schemaVersion\":";
  constexpr std::string_view kFiles = ",\"files\":[";
  constexpr std::string_view kClose = "]}";
  std::string out;
  out.reserve(kOpen.size() + schema->size() + kFiles.size() + total + kClose.size());
  out.append(kOpen).append(*schema).append(kFiles);
  for (size_t i = 0; i < n_parts; ++i) {
    if (i > 0) out += ',';
    // A part without its own brackets.
    out.append(parts[i], 1, parts[i].size() - 2);
  }
  out.append(kClose);
  return out;
}

base::Result<StorySnapshotManifest> decodeStorySnapshotManifest(std::string_view bytes) {
  StorySnapshotManifest m;
  if (base::Error err = jsonx::Unmarshal(bytes, &m)) return err;
  return m;
}

}  // namespace tolq
