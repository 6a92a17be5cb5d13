#include "tolqprotocol/history/immutable_file.h"

#include <sys/stat.h>

#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/servedcache.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

namespace {

constexpr std::string_view kTempPrefix = kSnapshotTempPrefix;

// The gate of this thread's ScopedImmutableLinkGate, if one is alive.
thread_local const std::function<base::Error()>* link_gate = nullptr;

}  // namespace

ScopedImmutableLinkGate::ScopedImmutableLinkGate(std::function<base::Error()> gate)
    : gate_(std::move(gate)), outer_(link_gate) {
  link_gate = &gate_;
}

ScopedImmutableLinkGate::~ScopedImmutableLinkGate() { link_gate = outer_; }

base::Error requireImmutableSnapshotBytes(const std::string& root, std::string_view rel_target,
                                          std::string_view bytes) {
  base::Result<std::string> existing = readSnapshotRegularFile(root, rel_target);
  if (!existing.ok()) return existing.error();
  if (*existing != bytes) return Nonconform("immutable snapshot file already has different bytes");
  return base::Error();
}

namespace {

// requireStagedSnapshotParents, adding each directory it creates to
// *created, outermost first.
base::Error makeStagedSnapshotParents(const std::string& root, std::string_view rel_target, StagedDirs* staged,
                                      std::vector<std::string>* created) {
  const std::string dir = base::filepath::Dir(rel_target);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = dir.find('/', start);
    parts.emplace_back(dir.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string current = root;
  for (const std::string& part : parts) {
    const std::string parent = current;
    current = base::filepath::Join({current, part});
    base::Error made = base::Fs().Mkdir(current, 0755);
    if (!made) {
      created->push_back(current);
      if (base::Error err = stage(staged, parent)) return err;
    } else if (!base::Is(made, base::ErrExist())) {
      return base::Errorf("tolq: create snapshot directory: %w", made);
    }
    base::Result<FileInfo> st = statNoFollow(current);
    if (!st.ok()) return base::Errorf("tolq: inspect snapshot directory: %w", st.error());
    if ((st->mode & S_IFMT) != S_IFDIR) return Nonconform("snapshot directory is not a real directory");
  }
  return base::Error();
}

}  // namespace

base::Error requireStagedSnapshotParents(const std::string& root, std::string_view rel_target, StagedDirs* staged) {
  std::vector<std::string> created;
  return makeStagedSnapshotParents(root, rel_target, staged, &created);
}

base::Error writeImmutableSnapshotFile(const std::string& root, const std::string& target, std::string_view bytes,
                                       StagedDirs* staged) {
  base::Result<std::string> rel = base::filepath::Rel(root, target);
  if (!rel.ok() || *rel == ".." || rel->starts_with("../") || base::filepath::IsAbs(*rel)) {
    return Nonconform("immutable snapshot path escapes package");
  }
  const std::string full = base::filepath::Join({root, *rel});
  if (statNoFollow(full).ok()) return requireImmutableSnapshotBytes(root, *rel, bytes);
  std::vector<std::string> created;
  if (base::Error err = makeStagedSnapshotParents(root, *rel, staged, &created)) return err;

  const std::string dir = base::filepath::Dir(full);
  base::FileSystem& fs = base::Fs();
  base::Result<base::File> tmp = fs.CreateTemp(dir, kTempPrefix);
  if (!tmp.ok()) return base::Errorf("tolq: stage immutable snapshot file: %w", tmp.error());
  const std::string tmp_path = tmp->path;
  base::Error failure;
  if (base::Error err = fs.WriteAll(*tmp, bytes)) {
    failure = base::Errorf("tolq: write immutable snapshot file: %w", err);
  } else if (base::Error err = fs.Chmod(*tmp, 0600)) {
    failure = base::Errorf("tolq: write immutable snapshot file: %w", err);
  } else if (base::Error err = syncFile(*tmp)) {
    failure = base::Errorf("tolq: sync immutable snapshot file: %w", err);
  }
  base::Error closed = fs.Close(*tmp);
  if (!failure && closed) failure = base::Errorf("tolq: close immutable snapshot file: %w", closed);
  bool refused = false;  // by the gate
  if (!failure && link_gate != nullptr) {
    // Whatever the gate itself publishes (the blobs, when no thread could
    // take them) is linked without waiting for it.
    const std::function<base::Error()>* gate = link_gate;
    link_gate = nullptr;
    failure = (*gate)();
    link_gate = gate;
    refused = static_cast<bool>(failure);
  }
  if (!failure) {
    fs.Step("immutableWrite.beforeLink");
    base::Error linked = fs.Link(tmp_path, full);
    if (linked) {
      if (base::Is(linked, base::ErrExist())) {
        failure = requireImmutableSnapshotBytes(root, *rel, bytes);
      } else {
        failure = base::Errorf("tolq: publish immutable snapshot file: %w", linked);
      }
    }
  }
  // The temporary name never outlives the call; a failed removal leaves
  // only a dot file that every reader skips.
  (void)fs.Remove(tmp_path);
  if (refused) {
    // A refused file leaves nothing behind: the directories made for it go
    // too, innermost first, each only while empty.
    for (auto it = created.rbegin(); it != created.rend(); ++it) (void)fs.Rmdir(*it);
  }
  if (failure) return failure;
  if (base::Error err = stage(staged, dir)) return base::Errorf("tolq: sync snapshot directory: %w", err);
  return base::Error();
}

}  // namespace tolq
