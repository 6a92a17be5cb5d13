#include "tolqprotocol/history/immutable_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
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

namespace {

// The folder of the temporary files, made when missing: the transaction
// folder, where a temporary that a killed writer leaves keeps the package
// pending until the next holder of its exclusive lock removes it, so that
// nothing has to walk the object folders to find one. It lies in history/
// as the targets do, on the same file system, so a link reaches them.
base::Result<std::string> immutableTempDir(const std::string& root) {
  std::string dir = base::filepath::Join({root, kTransactionsDir});
  base::Error made = base::Fs().Mkdir(dir, 0755);
  if (made && !base::Is(made, base::ErrExist())) return base::Errorf("tolq: create snapshot directory: %w", made);
  base::Result<FileInfo> st = statNoFollow(dir);
  if (!st.ok()) return base::Errorf("tolq: inspect snapshot directory: %w", st.error());
  if ((st->mode & S_IFMT) != S_IFDIR) return Nonconform("snapshot directory is not a real directory");
  return dir;
}

// One file of a publication between its steps.
struct PendingImmutable {
  std::string rel;
  std::string full;
  std::string_view bytes;
  bool exists = false;               // already there: only its bytes are compared
  std::vector<std::string> created;  // the directories made for it, outermost first
  std::optional<base::File> tmp;     // its temporary file, written, not yet synced or closed
  std::string tmp_path;
};

// The checks and the temporary file of one publication, up to its sync.
base::Error prepareImmutable(const std::string& root, const std::string& target, std::string_view bytes,
                             StagedDirs* staged, PendingImmutable* p) {
  base::Result<std::string> rel = base::filepath::Rel(root, target);
  if (!rel.ok() || *rel == ".." || rel->starts_with("../") || base::filepath::IsAbs(*rel)) {
    return Nonconform("immutable snapshot path escapes package");
  }
  p->rel = *rel;
  p->full = base::filepath::Join({root, *rel});
  p->bytes = bytes;
  if (statNoFollow(p->full).ok()) {
    p->exists = true;
    return base::Error();
  }
  if (base::Error err = makeStagedSnapshotParents(root, *rel, staged, &p->created)) return err;
  base::Result<std::string> temps = immutableTempDir(root);
  if (!temps.ok()) return temps.error();
  base::FileSystem& fs = base::Fs();
  base::Result<base::File> tmp = fs.CreateTemp(*temps, kTempPrefix);
  if (!tmp.ok()) return base::Errorf("tolq: stage immutable snapshot file: %w", tmp.error());
  p->tmp_path = tmp->path;
  p->tmp = std::move(*tmp);
  base::Error failure;
  if (base::Error err = fs.WriteAll(*p->tmp, bytes)) {
    failure = base::Errorf("tolq: write immutable snapshot file: %w", err);
  } else if (base::Error err = fs.Chmod(*p->tmp, 0600)) {
    failure = base::Errorf("tolq: write immutable snapshot file: %w", err);
  }
  return failure;
}

// Removes what a publication that will not link made: its temporary file.
void abandonImmutable(PendingImmutable& p) {
  base::FileSystem& fs = base::Fs();
  if (p.tmp && p.tmp->is_open()) (void)fs.Close(*p.tmp);
  if (!p.tmp_path.empty()) (void)fs.Remove(p.tmp_path);
  p.tmp_path.clear();
}

// The rest of one publication once its file is synced (synced is the
// sync's error): close, the gate, the link, the temporary name removed,
// the directory staged.
base::Error finishImmutable(const std::string& root, PendingImmutable& p, base::Error synced, StagedDirs* staged) {
  if (p.exists) return requireImmutableSnapshotBytes(root, p.rel, p.bytes);
  base::FileSystem& fs = base::Fs();
  base::Error failure;
  if (synced) failure = base::Errorf("tolq: sync immutable snapshot file: %w", synced);
  base::Error closed = fs.Close(*p.tmp);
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
    base::Error linked = fs.Link(p.tmp_path, p.full);
    if (linked) {
      if (base::Is(linked, base::ErrExist())) {
        failure = requireImmutableSnapshotBytes(root, p.rel, p.bytes);
      } else {
        failure = base::Errorf("tolq: publish immutable snapshot file: %w", linked);
      }
    }
  }
  // The temporary name never outlives the call; a failed removal leaves
  // only a dot file that every reader skips.
  (void)fs.Remove(p.tmp_path);
  p.tmp_path.clear();
  if (refused) {
    // A refused file leaves nothing behind: the directories made for it go
    // too, innermost first, each only while empty.
    for (auto it = p.created.rbegin(); it != p.created.rend(); ++it) (void)fs.Rmdir(*it);
  }
  if (failure) return failure;
  if (base::Error err = stage(staged, base::filepath::Dir(p.full))) {
    return base::Errorf("tolq: sync snapshot directory: %w", err);
  }
  return base::Error();
}

}  // namespace

base::Error writeImmutableSnapshotFile(const std::string& root, const std::string& target, std::string_view bytes,
                                       StagedDirs* staged) {
  const ImmutableFileWrite one{target, bytes};
  return writeImmutableSnapshotFiles(root, std::span<const ImmutableFileWrite>(&one, 1), staged);
}

base::Error writeImmutableSnapshotFiles(const std::string& root, std::span<const ImmutableFileWrite> files,
                                        StagedDirs* staged) {
  for (size_t first = 0; first < files.size(); first += kSyncBatch) {
    const size_t n = std::min(kSyncBatch, files.size() - first);
    std::vector<PendingImmutable> batch(n);
    // Written up to the first failure; the files before it are still
    // published, as one call each would have.
    size_t prepared = 0;
    base::Error failure;
    for (; prepared < n; ++prepared) {
      const ImmutableFileWrite& f = files[first + prepared];
      if ((failure = prepareImmutable(root, f.target, f.bytes, staged, &batch[prepared]))) break;
    }
    std::vector<base::File> open;
    std::vector<size_t> at;
    for (size_t i = 0; i < prepared; ++i) {
      if (batch[i].tmp) {
        open.push_back(*batch[i].tmp);
        at.push_back(i);
      }
    }
    std::vector<base::Error> synced = syncFiles(open);
    std::vector<base::Error> sync_of(prepared);
    for (size_t k = 0; k < open.size(); ++k) sync_of[at[k]] = std::move(synced[k]);
    for (size_t i = 0; i < prepared; ++i) {
      if (base::Error err = finishImmutable(root, batch[i], std::move(sync_of[i]), staged)) {
        for (size_t j = i + 1; j < n; ++j) abandonImmutable(batch[j]);
        return err;
      }
    }
    if (failure) {
      abandonImmutable(batch[prepared]);
      return failure;
    }
  }
  return base::Error();
}

}  // namespace tolq
