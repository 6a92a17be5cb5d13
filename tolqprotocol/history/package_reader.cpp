#include "tolqprotocol/history/package_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/path_fits.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

namespace {

constexpr size_t kHashBufferSize = 262144;
// A file whose status gives fewer bytes than this is hashed through a
// buffer on the stack: the same reads as through a pooled one (all its
// bytes, then the end), without the pool's lock.
constexpr size_t kStackBufferSize = 32768;

// The process-wide pool of hashing buffers: a buffer is made when the pool
// is empty and handed back after each use.
class BufferPool {
 public:
  std::unique_ptr<char[]> Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<char[]> b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return std::make_unique<char[]>(kHashBufferSize);
  }
  void Give(std::unique_ptr<char[]> b) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

BufferPool& HashBuffers() {
  static auto* pool = new BufferPool();
  return *pool;
}

// Closes a descriptor on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Opens name in the directory open as dirfd (AT_FDCWD for a path) through
// the file seam; on a failure returns -1 with errno set to its code.
int OpenRetrying(int dirfd, const std::string& dir, const char* name, int flags) {
  base::Result<base::File> f = base::Fs().OpenAt(base::File{dirfd, dir}, name, flags, 0);
  if (f.ok()) return f->fd;
  errno = base::SysErrorCode(f.error());
  return -1;
}

// Reads from file through the file seam; -1 with errno set on a failure.
ssize_t ReadSome(const base::File& file, char* buf, size_t size) {
  base::Result<size_t> n = base::Fs().Read(file, buf, size);
  if (n.ok()) return static_cast<ssize_t>(*n);
  errno = base::SysErrorCode(n.error());
  return -1;
}

// Streams everything readable from file into h through buf; the byte count.
base::Result<int64_t> HashInto(const base::File& file, char* buf, size_t size, base::Sha256& h) {
  int64_t total = 0;
  for (;;) {
    ssize_t n = ReadSome(file, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::SysError("read", file.path, errno);
    }
    if (n == 0) return total;
    h.Update(std::string_view(buf, static_cast<size_t>(n)));
    total += n;
  }
}

// Streams everything readable from file into a SHA-256 state; size_hint is
// the byte count its status gave (negative when unknown).
base::Result<SnapshotReader::Digested> DigestFd(const base::File& file, int64_t size_hint) {
  base::Sha256 h;
  base::Result<int64_t> total = int64_t{0};
  if (size_hint >= 0 && static_cast<uint64_t>(size_hint) < kStackBufferSize) {
    char buf[kStackBufferSize];
    total = HashInto(file, buf, sizeof buf, h);
  } else {
    std::unique_ptr<char[]> buf = HashBuffers().Take();
    total = HashInto(file, buf.get(), kHashBufferSize, h);
    HashBuffers().Give(std::move(buf));
  }
  if (!total.ok()) return total.error();
  base::Sha256Digest d = h.Final();
  std::string hex = "sha256:";
  static constexpr char kHex[] = "0123456789abcdef";
  for (uint8_t b : d) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return SnapshotReader::Digested{std::move(hex), *total};
}

// Reads file to its end, or, with limit (not negative), until it has read
// one byte past limit: the caller refuses a file longer than limit without
// reading the rest of it.
base::Result<std::string> ReadFd(const base::File& file, int64_t size_hint, int64_t limit = -1) {
  std::string out;
  out.resize(static_cast<size_t>(size_hint > 0 ? size_hint + 1 : 4096));
  if (limit >= 0 && out.size() > static_cast<size_t>(limit) + 1) out.resize(static_cast<size_t>(limit) + 1);
  size_t used = 0;
  for (;;) {
    if (limit >= 0 && used > static_cast<size_t>(limit)) break;
    if (used == out.size()) {
      size_t grown = out.size() * 2;
      if (limit >= 0) grown = std::min(grown, static_cast<size_t>(limit) + 1);
      out.resize(grown);
    }
    ssize_t n = ReadSome(file, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::SysError("read", file.path, errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

bool IsHistoryPath(std::string_view rel) { return rel.starts_with("history/"); }

}  // namespace

bool invalidSnapshotName(std::string_view rel) {
  // One pass over the name, once for every file read: "." alone is clean;
  // otherwise every "/"-separated part must be non-empty, neither "." nor
  // "..", and free of backslashes and NUL bytes. That is a clean relative
  // path with no ".." anywhere.
  if (rel == ".") return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    for (; end < rel.size() && rel[end] != '/'; ++end) {
      if (rel[end] == '\\' || rel[end] == '\0') return true;
    }
    const std::string_view part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return true;
    if (end == rel.size()) return false;
    start = end + 1;
  }
}

std::string snapshotDigest(std::string_view bytes) { return base::DigestText(bytes); }

// The observations belong to the caller's read session; the reader is made
// on the thread that holds the lock, before any worker shares it.
SnapshotReader::SnapshotReader(std::string root, ServedObservations* observations)
    : root_(std::move(root)), observations_(observations) {
  if (!root_.empty()) clean_root_ = base::filepath::Clean(root_);
}

SnapshotReader::~SnapshotReader() {
  if (root_dir_.fd >= 0) ::close(root_dir_.fd);
}

int SnapshotReader::rootFd() {
  std::call_once(root_once_, [this] {
    root_dir_ = base::File{OpenRetrying(AT_FDCWD, "", root_.c_str(), O_RDONLY | O_DIRECTORY), root_};
  });
  return root_dir_.fd;
}

std::string SnapshotReader::fullPath(std::string_view rel) const {
  // A clean relative path other than "." holds no "." or ".." component, so
  // cleaning root/rel only cleans the root.
  if (clean_root_.empty() || rel == ".") return base::filepath::Join({root_, rel});
  if (clean_root_ == ".") return std::string(rel);
  std::string out;
  out.reserve(clean_root_.size() + 1 + rel.size());
  out.append(clean_root_);
  if (out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

base::Result<SnapshotReader::Inspected> SnapshotReader::inspect(std::string_view rel) {
  if (invalidSnapshotName(rel)) return Nonconform("invalid package path %q", rel);
  std::string prefix;
  std::string full = root_;
  FileInfo info;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view part = rel.substr(start, last ? std::string_view::npos : slash - start);
    if (!prefix.empty()) prefix.push_back('/');
    prefix.append(part);
    full.push_back('/');
    full.append(part);
    bool known = false;
    if (!last) {
      std::lock_guard lock(mu_);
      known = dirs_.count(prefix) > 0;
    }
    if (!known) {
      base::Result<FileInfo> st = statNoFollow(full);
      if (!st.ok()) {
        if (base::Is(st.error(), base::ErrNotExist())) return Nonconform("missing package file %s", rel);
        return base::Errorf("tolq: inspect package file %s: %w", rel, st.error());
      }
      const mode_t type = st->mode & S_IFMT;
      if (!last) {
        if (type != S_IFDIR) return Nonconform("non-regular package path %s", rel);
        std::lock_guard lock(mu_);
        dirs_.insert(prefix);
      } else {
        if (type != S_IFREG) return Nonconform("non-regular package path %s", rel);
        info = *st;
      }
    }
    if (last) break;
    start = slash + 1;
  }
  return Inspected{std::move(full), info};
}

namespace {

// Opens root/rel for reading one component at a time without following a
// link at any level, so that a link put in place after the inspection is
// still refused; the file must still be the regular file inspected.
base::Result<int> OpenChecked(const std::string& root, std::string_view rel, const FileInfo& inspected) {
  int dirfd = OpenRetrying(AT_FDCWD, "", root.c_str(), O_RDONLY | O_DIRECTORY);
  std::string dir_path = root;
  if (dirfd < 0) return base::Errorf("tolq: read package file %s: %w", rel, base::SysError("open", root, errno));
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string part(rel.substr(start, last ? std::string_view::npos : slash - start));
    const int flags = last ? (O_RDONLY | O_NOFOLLOW | O_NONBLOCK) : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    const int fd = OpenRetrying(dirfd, dir_path, part.c_str(), flags);
    const int code = errno;
    ::close(dirfd);
    if (fd < 0) {
      if (code == ELOOP || code == ENOTDIR) return Nonconform("non-regular package path %s", rel);
      if (code == ENOENT) return Nonconform("missing package file %s", rel);
      return base::Errorf("tolq: read package file %s: %w", rel,
                          base::SysError("open", base::filepath::Join({root, rel}), code));
    }
    if (last) {
      base::Result<struct stat> got = base::Fs().Fstat(base::File{fd, base::filepath::Join({root, rel})});
      if (!got.ok()) {
        ::close(fd);
        return base::Errorf("tolq: read package file %s: %w", rel, got.error());
      }
      const struct stat& st = *got;
      if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != inspected.device ||
          static_cast<uint64_t>(st.st_ino) != inspected.inode) {
        ::close(fd);
        return Nonconform("non-regular package path %s", rel);
      }
      // Reads block as usual; O_NONBLOCK only kept a FIFO swapped in from
      // holding up the open.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    dirfd = fd;
    dir_path = base::filepath::Join({dir_path, part});
    start = slash + 1;
  }
}

// Opens root/rel in one step when the kernel resolves it beneath root with
// no link at any component and it is a regular file: the descriptor and the
// file's information. Anything else (a system without that resolution, a
// missing file, a link, a directory, a FIFO, a failure) gives nullopt, and
// the caller takes the component walk, which gives the exact refusal.
std::optional<std::pair<int, FileInfo>> OpenRegularFast(const base::File& dir, std::string_view rel) {
  if (dir.fd < 0) return std::nullopt;
  base::Result<base::File> f =
      base::Fs().OpenBeneath(dir, std::string(rel), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!f.ok()) return std::nullopt;
  base::Result<struct stat> got = base::Fs().Fstat(*f);
  if (!got.ok() || !S_ISREG(got->st_mode)) {
    ::close(f->fd);
    return std::nullopt;
  }
  // O_NONBLOCK only kept a FIFO from holding up the open; it changes nothing
  // for a regular file.
  return std::make_pair(f->fd, fileInfoOf(*got));
}

}  // namespace

base::Result<SnapshotReader::Prepared> SnapshotReader::prepare(std::string_view rel) {
  if (invalidSnapshotName(rel)) return Nonconform("invalid package path %q", rel);
  rootFd();
  if (std::optional<std::pair<int, FileInfo>> fast = OpenRegularFast(root_dir_, rel)) {
    return Prepared(fullPath(rel), fast->second, fast->first);
  }
  base::Result<Inspected> in = inspect(rel);
  if (!in.ok()) return in.error();
  return Prepared(std::move(in->path), in->info, -1);
}

base::Error SnapshotReader::complete(std::string_view rel, Prepared& p) {
  if (p.file.fd >= 0) return base::Error();
  base::Result<int> fd = OpenChecked(root_, rel, p.info);
  if (!fd.ok()) return fd.error();
  p.file.fd = *fd;
  return base::Error();
}

SnapshotReader::Prepared::~Prepared() {
  if (file.fd >= 0) ::close(file.fd);
}

base::Result<std::string> SnapshotReader::read(std::string_view rel) {
  base::Result<Prepared> p = prepare(rel);
  if (!p.ok()) return p.error();
  countStoryRead(rel);
  if (base::Error err = complete(rel, *p)) return err;
  base::Result<std::string> bytes = ReadFd(p->file, p->info.size);
  if (!bytes.ok()) return base::Errorf("tolq: read package file %s: %w", rel, bytes.error());
  return bytes;
}

base::Result<std::string> SnapshotReader::readAtMost(std::string_view rel, int64_t limit) {
  // Inspected first: a link, a FIFO or a device is refused before any open,
  // and a file whose status gives more than limit bytes before any read.
  base::Result<Inspected> in = inspect(rel);
  if (!in.ok()) return in.error();
  if (in->info.size > limit) return Nonconform("package file %s holds more than %d bytes", rel, limit);
  Prepared p(std::move(in->path), in->info, -1);
  countStoryRead(rel);
  if (base::Error err = complete(rel, p)) return err;
  base::Result<std::string> bytes = ReadFd(p.file, p.info.size, limit);
  if (!bytes.ok()) return base::Errorf("tolq: read package file %s: %w", rel, bytes.error());
  if (static_cast<int64_t>(bytes->size()) > limit) {
    return Nonconform("package file %s holds more than %d bytes", rel, limit);
  }
  return bytes;
}

namespace {

// When a read began, for the process cache's settled test; a cache that
// keeps nothing never asks.
std::chrono::system_clock::time_point ReadBegan() {
  return servedCacheKeepsNothing() ? std::chrono::system_clock::time_point() : std::chrono::system_clock::now();
}

}  // namespace

SnapshotReader::Pending SnapshotReader::readPending(std::string_view rel, bool whole) {
  const auto began = ReadBegan();
  base::Result<Prepared> p = prepare(rel);
  if (!p.ok()) {
    Pending out;
    out.whole = whole;
    out.err = p.error();
    return out;
  }
  return whole ? readPrepared(rel, *p, began) : digestPrepared(rel, *p, began);
}

namespace {

// The counting of a settled read.
void CountSettled(std::string_view rel, const SnapshotReader::Pending& p) {
  if (!p.counted) return;
  countStoryRead(rel);
  if (!p.whole && !IsHistoryPath(rel)) countStoryCost(StoryCost::kServedFileHash, rel);
}

}  // namespace

void SnapshotReader::settle(std::string_view rel, const Pending& p) {
  CountSettled(rel, p);
  if (p.seen) recordObserved(rel, p.info, p.digest, p.size);
}

void SnapshotReader::recordAll(std::vector<ServedObservations::Record> records) {
  if (observations_ != nullptr && !records.empty()) observations_->recordAll(std::move(records));
}

void SnapshotReader::settleInto(std::string_view rel, const Pending& p,
                                std::vector<ServedObservations::Record>& records) {
  CountSettled(rel, p);
  if (!p.seen || observations_ == nullptr || p.size != p.info.size) return;
  records.push_back(ServedObservations::Record{rel, p.info, p.digest});
}

SnapshotReader::Pending SnapshotReader::readPrepared(std::string_view rel, Prepared& p,
                                                     std::chrono::system_clock::time_point began) {
  Pending out;
  out.whole = true;
  out.info = p.info;
  if (std::shared_ptr<const ServedEntry> hit = cachedServed(p.file.path, p.info);
      hit != nullptr && !hit->bytes.empty()) {
    out.seen = true;
    out.digest = hit->digest;
    out.size = static_cast<int64_t>(hit->bytes.size());
    out.bytes = hit->bytes;
    return out;
  }
  out.counted = true;
  if (base::Error err = complete(rel, p)) {
    out.err = err;
    return out;
  }
  base::Result<std::string> bytes = ReadFd(p.file, p.info.size);
  if (!bytes.ok()) {
    out.err = base::Errorf("tolq: read package file %s: %w", rel, bytes.error());
    return out;
  }
  out.seen = true;
  out.digest = snapshotDigest(*bytes);
  out.size = static_cast<int64_t>(bytes->size());
  if (out.size == p.info.size) rememberServed(p.file.path, began, p.info, out.digest, *bytes);
  out.bytes = std::move(*bytes);
  return out;
}

base::Result<SnapshotReader::ReadResult> SnapshotReader::readObserved(std::string_view rel) {
  Pending p = readPending(rel, true);
  settle(rel, p);
  if (p.err) return p.err;
  return ReadResult{std::move(p.bytes), std::move(p.digest)};
}

base::Result<SnapshotReader::Digested> SnapshotReader::digest(std::string_view rel) {
  Pending p = readPending(rel, false);
  settle(rel, p);
  if (p.err) return p.err;
  return Digested{std::move(p.digest), p.size};
}

SnapshotReader::Pending SnapshotReader::digestPrepared(std::string_view rel, Prepared& p,
                                                       std::chrono::system_clock::time_point began) {
  Pending out;
  out.info = p.info;
  // An earlier observation could serve only if unchangedServedFile could
  // accept it, which it never does: then it is not even looked up.
  if (kServedFileReuse && observations_ != nullptr) {
    std::optional<ServedObservation> seen = observations_->observed(rel);
    if (seen && unchangedServedFile(seen->info, p.info)) {
      out.digest = seen->digest;
      out.size = p.info.size;
      return out;
    }
  }
  const bool history = IsHistoryPath(rel);
  if (!history) {
    if (std::shared_ptr<const ServedEntry> hit = cachedServed(p.file.path, p.info); hit != nullptr) {
      out.seen = true;
      out.digest = hit->digest;
      out.size = p.info.size;
      return out;
    }
  }
  out.counted = true;
  if (base::Error err = complete(rel, p)) {
    out.err = err;
    return out;
  }
  base::Result<Digested> d = DigestFd(p.file, p.info.size);
  if (!d.ok()) {
    out.err = base::Errorf("tolq: read package file %s: %w", rel, d.error());
    return out;
  }
  out.seen = true;
  out.digest = std::move(d->digest);
  out.size = d->size;
  if (!history && d->size == p.info.size) rememberServed(p.file.path, began, p.info, out.digest, std::string_view());
  return out;
}

void SnapshotReader::readSmallEach(std::span<const std::string_view> rels, std::span<const uint8_t> whole,
                                   std::span<Pending> out, std::vector<uint8_t>& handled) {
  handled.assign(rels.size(), 0);
  // An earlier observation, or an entry of a process cache that keeps any,
  // would be looked up before any read: those readers take the one-file
  // calls.
  if ((kServedFileReuse && observations_ != nullptr) || !servedCacheKeepsNothing()) return;
  if (rootFd() < 0) return;
  std::vector<std::string_view> valid;
  std::vector<size_t> at;
  valid.reserve(rels.size());
  at.reserve(rels.size());
  for (size_t i = 0; i < rels.size(); ++i) {
    if (invalidSnapshotName(rels[i])) continue;
    valid.push_back(rels[i]);
    at.push_back(i);
  }
  base::SmallReadBatch batch;
  if (valid.empty() || !base::Fs().ReadSmallBeneath(root_dir_, valid, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                                                    static_cast<int64_t>(kStackBufferSize), batch)) {
    return;
  }
  for (size_t j = 0; j < valid.size(); ++j) {
    if (!batch.files[j].read) continue;
    const size_t i = at[j];
    const std::string_view bytes = batch.bytes(j);
    Pending& p = out[i];
    handled[i] = 1;
    p = Pending();
    p.whole = whole[i] != 0;
    p.counted = true;
    p.seen = true;
    p.info = fileInfoOf(batch.files[j].status);
    p.digest = snapshotDigest(bytes);
    p.size = static_cast<int64_t>(bytes.size());
    if (p.whole) p.bytes.assign(bytes);
  }
}

void SnapshotReader::readPendingEach(std::span<const std::string_view> rels, std::span<const uint8_t> whole,
                                     std::span<Pending> out) {
  std::vector<uint8_t> handled;
  readSmallEach(rels, whole, out, handled);
  for (size_t i = 0; i < rels.size(); ++i) {
    if (!handled[i]) out[i] = readPending(rels[i], whole[i] != 0);
  }
}

void SnapshotReader::observePendingEach(std::span<const std::string_view> rels, std::span<PendingObservation> out) {
  std::vector<Pending> reads(rels.size());
  const std::vector<uint8_t> digests(rels.size(), 0);
  std::vector<uint8_t> handled;
  readSmallEach(rels, digests, reads, handled);
  for (size_t i = 0; i < rels.size(); ++i) {
    if (!handled[i]) {
      out[i] = observePending(rels[i]);
      continue;
    }
    PendingObservation& o = out[i];
    o = PendingObservation();
    o.read = std::move(reads[i]);
    o.observed.present = true;
    o.observed.digest = o.read.digest;
    o.observed.size = o.read.size;
  }
}

void SnapshotReader::recordObserved(std::string_view rel, const FileInfo& info, const std::string& digest,
                                    int64_t size) {
  if (observations_ == nullptr || size != info.size) return;
  observations_->recordObserved(rel, ServedObservation{info, digest});
}

base::Result<ObservedStoryFile> SnapshotReader::observe(std::string_view rel) {
  PendingObservation o = observePending(rel);
  settle(rel, o.read);
  if (o.err) return o.err;
  return std::move(o.observed);
}

SnapshotReader::PendingObservation SnapshotReader::observePending(std::string_view rel) {
  PendingObservation out;
  if (invalidSnapshotName(rel)) {
    out.observed.invalid = true;
    return out;
  }
  // A regular file the kernel opens beneath the root with no link on the
  // way is present; anything else takes the status query below.
  const auto began = ReadBegan();
  rootFd();
  if (std::optional<std::pair<int, FileInfo>> fast = OpenRegularFast(root_dir_, rel)) {
    Prepared p(fullPath(rel), fast->second, fast->first);
    out.read = digestPrepared(rel, p, began);
    if (out.read.err) {
      if (!base::Is(out.read.err, ErrNotConform())) {
        out.err = out.read.err;
      } else {
        out.observed.invalid = true;
      }
      return out;
    }
    out.observed.present = true;
    out.observed.digest = out.read.digest;
    out.observed.size = out.read.size;
    return out;
  }
  // The rare rest settles its own read. A name too long to be held names
  // no file: it is absent, as is the file a publication failed to make
  // there.
  base::Result<FileInfo> st = statNoFollow(base::filepath::Join({root_, rel}));
  if (!st.ok()) {
    if (!base::NamesNoFile(st.error())) {
      out.err = base::Errorf("tolq: inspect served story file %s: %w", rel, st.error());
    }
    return out;
  }
  if ((st->mode & S_IFMT) != S_IFREG) {
    out.observed.invalid = true;
    return out;
  }
  base::Result<Digested> d = digest(rel);
  if (!d.ok()) {
    if (!base::Is(d.error(), ErrNotConform())) {
      out.err = d.error();
    } else {
      out.observed.invalid = true;
    }
    return out;
  }
  out.observed.present = true;
  out.observed.digest = std::move(d->digest);
  out.observed.size = d->size;
  return out;
}

base::Result<std::string> readSnapshotRegularFile(const std::string& root, std::string_view rel) {
  SnapshotReader reader(root);
  return reader.read(rel);
}

base::Result<ObservedStoryFile> observeStoryFile(const std::string& root, std::string_view rel) {
  SnapshotReader reader(root);
  return reader.observe(rel);
}

base::Result<SnapshotReader::Digested> streamSnapshotDigest(const std::string& path) {
  const int fd = OpenRetrying(AT_FDCWD, "", path.c_str(), O_RDONLY);
  if (fd < 0) return base::SysError("open", path, errno);
  FdCloser closer(fd);
  return DigestFd(base::File{fd, path}, -1);
}

}  // namespace tolq
