/*
 * Expresses the difference between two story snapshot manifests as a record of upserted entries
 * and removed paths, and rebuilds the target manifest from the base and that record. Computing
 * does not validate its result. Applying validates the record first, because its merge walks rely
 * on both lists being strictly ascending by path. Limits on path length and on entry and operation
 * counts are tested apart from the manifest's own rules.
 */
#include "tolqprotocol/history/snapshot_delta.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/snapshotpath.h"

namespace tolq {

const jsonx::RecordDesc& StorySnapshotDelta::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &StorySnapshotDelta::schema_version),
      jsonx::Field("target", &StorySnapshotDelta::target),
      jsonx::Field("base", &StorySnapshotDelta::base),
      jsonx::Field("upserts", &StorySnapshotDelta::upserts),
      jsonx::Field("removes", &StorySnapshotDelta::removes),
  });
  return *d;
}

base::Error StorySnapshotDelta::Validate() const {
  // Both lists must be present, though either may be empty. The presence tests come before the sum
  // that dereferences them.
  if (schema_version != kStorySnapshotDeltaSchema || !WellFormedDigest(target) || !WellFormedDigest(base) ||
      target == base || !upserts.has_value() || !removes.has_value() ||
      static_cast<int64_t>(upserts->size() + removes->size()) > kMaxDeltaOperations) {
    return Nonconform("invalid snapshot delta");
  }
  const std::vector<StorySnapshotFile>& ups = *upserts;
  for (size_t i = 0; i < ups.size(); ++i) {
    const StorySnapshotFile& u = ups[i];
    // Strict ascent also rules out duplicates: the same path twice fails at i = 1.
    if (!deltaPath(u.path) || !WellFormedDigest(u.digest) || u.size < 0 || (i > 0 && !(u.path > ups[i - 1].path))) {
      return Nonconform("invalid delta upsert");
    }
  }
  const std::vector<std::string>& rems = *removes;
  for (size_t i = 0; i < rems.size(); ++i) {
    if (!deltaPath(rems[i]) || (i > 0 && !(rems[i] > rems[i - 1]))) return Nonconform("invalid delta removal");
    // The upserts are sorted (checked above), so a bisection finds a path
    // that is both upserted and removed.
    auto it = std::lower_bound(ups.begin(), ups.end(), rems[i],
                               [](const StorySnapshotFile& f, const std::string& p) { return f.path < p; });
    if (it != ups.end() && it->path == rems[i]) return Nonconform("overlapping delta operations");
  }
  return base::Error();
}

bool deltaPath(std::string_view path) {
  // The limit counts bytes, not characters, and a path of exactly that many bytes passes.
  return static_cast<int64_t>(path.size()) <= kMaxDeltaPathBytes && base::ValidUTF8(path) &&
         validStorySnapshotPath(path);
}

base::Error eligibleDeltaManifest(const StorySnapshotManifest& m) {
  // The limits go first, so a manifest that breaks both a limit and its own rules reports the
  // limit.
  if (base::Error err = eligibleValidDeltaManifest(m)) return err;
  return m.Validate();
}

// For a manifest already known to be valid: order and digests are not looked at, and one without a
// file list passes.
base::Error eligibleValidDeltaManifest(const StorySnapshotManifest& m) {
  if (m.files.has_value()) {
    if (static_cast<int64_t>(m.files->size()) > kMaxDeltaManifestFiles) return Nonconform("delta entry limit");
    for (const StorySnapshotFile& f : *m.files) {
      if (!deltaPath(f.path)) return Nonconform("delta path limit");
    }
  }
  return base::Error();
}

// The digests are copied in as given, not compared with the manifests.
StorySnapshotDelta computeSnapshotDelta(std::string_view target_digest, std::string_view base_digest,
                                        const StorySnapshotManifest& base, const StorySnapshotManifest& target) {
  StorySnapshotDelta d;
  d.schema_version = std::string(kStorySnapshotDeltaSchema);
  d.target = std::string(target_digest);
  d.base = std::string(base_digest);
  d.upserts.emplace();
  d.removes.emplace();

  if (storySnapshotFilesAscending(base) && storySnapshotFilesAscending(target)) {
    // Both in path order (as every valid manifest is): one merge walk gives
    // what the index below gives.
    static const std::vector<StorySnapshotFile> kNone;
    const std::vector<StorySnapshotFile>& from = base.files.has_value() ? *base.files : kNone;
    const std::vector<StorySnapshotFile>& to = target.files.has_value() ? *target.files : kNone;
    size_t i = 0;
    // With base a, b, c and target b (changed), c, d: a is removed, b is upserted, c is equal and
    // left out, and d is upserted as new.
    for (const StorySnapshotFile& f : to) {
      for (; i < from.size() && from[i].path < f.path; ++i) d.removes->push_back(from[i].path);
      if (i < from.size() && from[i].path == f.path) {
        if (!(from[i] == f)) d.upserts->push_back(f);
        ++i;
      } else {
        d.upserts->push_back(f);
      }
    }
    for (; i < from.size(); ++i) d.removes->push_back(from[i].path);
    return d;
  }
  // The keys are views into base's paths. Each match is erased below, so what remains at the end
  // is what the target lacks.
  std::unordered_map<std::string_view, const StorySnapshotFile*> index;
  if (base.files.has_value()) {
    index.reserve(base.files->size());
    for (const StorySnapshotFile& f : *base.files) index.emplace(f.path, &f);
  }
  if (target.files.has_value()) {
    for (const StorySnapshotFile& f : *target.files) {
      auto it = index.find(f.path);
      if (it == index.end() || !(*it->second == f)) d.upserts->push_back(f);
      if (it != index.end()) index.erase(it);
    }
  }
  d.removes->reserve(index.size());
  for (const auto& [path, file] : index) d.removes->emplace_back(path);
  // The index yields paths in no set order, and Validate demands ascending removals.
  std::sort(d.removes->begin(), d.removes->end());
  return d;
}

base::Result<StorySnapshotManifest> applySnapshotDelta(const StorySnapshotManifest& base,
                                                       const StorySnapshotDelta& delta) {
  if (base::Error err = delta.Validate()) return err;
  if (base::Error err = eligibleDeltaManifest(base)) return err;
  return applySnapshotDeltaToEligible(base, delta);
}

// The base's file list must be present, strictly ascending and within the delta limits, since it
// is used here unchecked. Neither the base nor the result is compared with the record's digests.
base::Result<StorySnapshotManifest> applySnapshotDeltaToEligible(const StorySnapshotManifest& base,
                                                                 const StorySnapshotDelta& delta) {
  if (base::Error err = delta.Validate()) return err;

  // The base files, the removals and the upserts are each strictly
  // ascending (checked above), so every step is a merge walk.
  const std::vector<StorySnapshotFile>& files = *base.files;
  const std::vector<std::string>& removes = *delta.removes;
  const std::vector<StorySnapshotFile>& upserts = *delta.upserts;
  const size_t n = files.size();

  std::vector<bool> removed(n, false);
  size_t i = 0;
  for (const std::string& r : removes) {
    while (i < n && files[i].path < r) ++i;
    if (i == n || files[i].path != r) return Nonconform("delta removes absent path");
    removed[i++] = true;
  }

  // Each removal has matched a different base entry, so the subtraction cannot wrap. With 3 base
  // files, 1 removal, 1 replacement and 1 new file, held goes 2, 2, 3.
  int64_t held = static_cast<int64_t>(n - removes.size());
  size_t j = 0;
  for (const StorySnapshotFile& u : upserts) {
    while (j < n && files[j].path < u.path) ++j;
    if (j < n && files[j].path == u.path && !removed[j]) {
      // computeSnapshotDelta leaves out unchanged entries; a record that carries one is refused,
      // not tolerated.
      if (files[j] == u) return Nonconform("no-op delta upsert");
      continue;  // replaces the base's entry
    }
    if (held >= kMaxDeltaManifestFiles) return Nonconform("delta entry limit");
    ++held;
  }

  StorySnapshotManifest out;
  out.schema_version = std::string(kStorySnapshotSchema);
  std::vector<StorySnapshotFile>& result = out.files.emplace();
  result.reserve(static_cast<size_t>(held));
  // Merging in path order keeps the result ascending without a sort, and taking the upsert on
  // equal paths keeps each path single.
  size_t b = 0;
  for (const StorySnapshotFile& u : upserts) {
    for (; b < n && files[b].path < u.path; ++b) {
      if (!removed[b]) result.push_back(files[b]);
    }
    if (b < n && files[b].path == u.path) ++b;  // replaced
    result.push_back(u);
  }
  for (; b < n; ++b) {
    if (!removed[b]) result.push_back(files[b]);
  }
  if (base::Error err = out.Validate()) return err;
  return out;
}

}  // namespace tolq
