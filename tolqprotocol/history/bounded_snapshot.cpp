/*
 * Enforces byte limits on snapshot files as they are read and on manifests and deltas as they are
 * encoded. boundedSnapshotRead checks the size first, then uses ReadUpTo to fetch one byte more
 * than expected and compares lengths. The manifest encoder adds up sizes while it builds its
 * output, whereas the delta encoder measures all entries first and encodes the record at the end.
 */
#include "tolqprotocol/history/bounded_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

namespace {

// Reads at most want bytes from fd, over short reads and interruptions,
// stopping early at the end of the file.
base::Result<std::string> ReadUpTo(const base::File& file, int64_t want) {
  // The whole buffer is allocated up front, so the caller must have bounded want already.
  std::string out(static_cast<size_t>(want), '\0');
  size_t got = 0;
  while (got < out.size()) {
    base::Result<size_t> n = base::Fs().Read(file, out.data() + got, out.size() - got);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

}  // namespace

base::Result<std::string> boundedSnapshotRead(const std::string& root, std::string_view rel, int64_t limit) {
  SnapshotReader reader(root);
  base::Result<SnapshotReader::Inspected> inspected = reader.inspect(rel);
  if (!inspected.ok()) return inspected.error();
  const int64_t size = inspected->info.size;
  // Refused before the open and before ReadUpTo allocates anything.
  if (size > limit) return Nonconform("delta byte limit");

  // O_NOFOLLOW makes the open fail if the last path component has become a symbolic link since
  // inspect.
  base::Result<base::File> file = base::Fs().Open(inspected->path, O_RDONLY | O_NOFOLLOW, 0);
  if (!file.ok()) return file.error();
  countStoryRead(rel);
  // The extra byte reveals growth: if 100 bytes were seen and the file now has 150, 101 are read
  // and the lengths differ. A file cut to 60 gives 60 and is refused too.
  base::Result<std::string> bytes = ReadUpTo(*file, size + 1);
  (void)base::Fs().Close(*file);  // opened for reading: a failed close loses nothing
  if (!bytes.ok()) return bytes.error();
  if (static_cast<int64_t>(bytes->size()) != size) return Nonconform("delta file changed size during read");
  return bytes;
}

base::Result<std::string> boundedManifestBytes(const StorySnapshotManifest& m) {
  if (base::Error err = eligibleDeltaManifest(m)) return err;
  return boundedEligibleManifestBytes(m);
}

base::Result<std::string> boundedEligibleManifestBytes(const StorySnapshotManifest& m) {
  // The encoding is built entry by entry, so it never grows past the budget
  // by more than one entry; the bytes equal jsonx::Marshal(m).
  base::Result<std::string> schema = jsonx::Marshal(m.schema_version);
  if (!schema.ok()) return schema.error();
  std::string out = "{\"schemaVersion\":" + *schema + ",\"files\":[";
  constexpr std::string_view kClose = "]}";
  if (m.files.has_value()) {
    bool first = true;
    for (const StorySnapshotFile& f : *m.files) {
      base::Result<std::string> entry = jsonx::Marshal(f);
      if (!entry.ok()) return entry.error();
      // Counts the comma and the closing "]}" before anything is appended, so the finished text
      // can never exceed the budget.
      const int64_t total = static_cast<int64_t>(out.size() + (first ? 0 : 1) + entry->size() + kClose.size());
      if (total > kManifestEncodingBudget) return Nonconform("delta manifest byte limit");
      if (!first) out += ',';
      out += *entry;
      first = false;
    }
  }
  out += kClose;
  return out;
}

base::Result<std::string> boundedDeltaBytes(const StorySnapshotDelta& d) {
  if (base::Error err = d.Validate()) return err;
  StorySnapshotDelta empty;
  empty.schema_version = d.schema_version;
  empty.target = d.target;
  empty.base = d.base;
  // Both lists are set but empty, so the shell's size already includes their brackets and only
  // entries and commas remain to be added.
  empty.upserts.emplace();
  empty.removes.emplace();
  base::Result<std::string> shell = jsonx::Marshal(empty);
  if (!shell.ok()) return shell.error();
  int64_t total = static_cast<int64_t>(shell->size());

  bool first = true;
  for (const StorySnapshotFile& u : *d.upserts) {
    base::Result<std::string> entry = jsonx::Marshal(u);
    if (!entry.ok()) return entry.error();
    // A shell of 300 bytes with two entries of 200 gives 300 + 200 + 201 = 701, the comma falling
    // to the second entry.
    total += static_cast<int64_t>(entry->size()) + (first ? 0 : 1);
    first = false;
    if (total > kDeltaEncodingBudget) return Nonconform("delta record byte limit");
  }
  // removes is an array of its own, so its first entry again has no comma before it.
  first = true;
  for (const std::string& path : *d.removes) {
    base::Result<std::string> entry = jsonx::Marshal(path);
    if (!entry.ok()) return entry.error();
    total += static_cast<int64_t>(entry->size()) + (first ? 0 : 1);
    first = false;
    if (total > kDeltaEncodingBudget) return Nonconform("delta record byte limit");
  }
  return jsonx::Marshal(d);
}

}  // namespace tolq
