// SnapshotReader is the guarded reader of a package's served story files
// and history files. It refuses a path that is not clean, passes through a
// symbolic link anywhere or does not end at a regular file, and it reads
// whole files or hashes them by streaming through a pooled 256 KiB buffer.
// A reader given a read session's observations (served_observations.h)
// records what it saw there (file information and digest); it reuses such a
// record, or a served-file cache entry, only when unchangedServedFile
// (servedcache.h) accepts it, which it never does.
//
// A reader is made for one operation. Its methods may be called from the
// workers of forEachConcurrently at once: a mutex guards its set of
// directories already found real, and the observations have their own.
// The free functions are safe from several threads.
//
//   tolq::SnapshotReader reader(root, &session.observations());
//   base::Result<tolq::SnapshotReader::Digested> d = reader.digest("story/story.json");
//   base::Result<std::string> b = tolq::readSnapshotRegularFile(root, "history/blobs/sha256/ab...");
#ifndef TOLQPROTOCOL_HISTORY_PACKAGE_READER_H_
#define TOLQPROTOCOL_HISTORY_PACKAGE_READER_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fsys.h"
#include "base/result.h"
#include "tolqprotocol/history/served_observations.h"
#include "tolqprotocol/store/servedcache.h"

namespace tolq {

// What observing one served path found.
struct ObservedStoryFile {
  bool present = false;  // a regular file was found and hashed
  std::string digest;
  int64_t size = 0;
  bool invalid = false;  // something that cannot be a served story file stands there

  bool operator==(const ObservedStoryFile&) const = default;
};

class SnapshotReader {
 public:
  // A reader of root; observations may be null (nothing is recorded then).
  explicit SnapshotReader(std::string root, ServedObservations* observations = nullptr);
  ~SnapshotReader();
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  const std::string& root() const { return root_; }
  // Whether what this reader sees is recorded (it has observations).
  bool recording() const { return observations_ != nullptr; }

  // A checked path: the full path and the last component's information.
  struct Inspected {
    std::string path;
    FileInfo info;
  };
  // Checks rel from the root without following links. Errors: "%w: invalid
  // package path %q", "%w: missing package file %s", "%w: non-regular
  // package path %s" (each wrapping ErrNotConform()) and "tolq: inspect
  // package file %s: %w" for another status failure.
  base::Result<Inspected> inspect(std::string_view rel);

  // The whole file ("tolq: read package file %s: %w" on a read failure).
  base::Result<std::string> read(std::string_view rel);

  // The whole file when it holds at most limit bytes, for a file whose
  // bytes are outside input of a known or bounded size: it is inspected
  // (inspect's errors) before it is opened, so that a link, a FIFO or a
  // device is refused before any open and no read waits on one, and it is
  // read no further than one byte past limit. A file of more bytes, by its
  // status or its read, gives "%w: package file %s holds more than %d
  // bytes" (ErrNotConform()); read's errors besides. Nothing is recorded.
  base::Result<std::string> readAtMost(std::string_view rel, int64_t limit);

  // Bytes and digest of a file, read once and recorded as observed.
  struct ReadResult {
    std::string bytes;
    std::string digest;
  };
  base::Result<ReadResult> readObserved(std::string_view rel);

  // The streamed digest and byte count of a file, recorded as observed.
  struct Digested {
    std::string digest;
    int64_t size = 0;
  };
  base::Result<Digested> digest(std::string_view rel);

  // readObserved (whole) or digest with nothing counted or recorded yet:
  // for a caller that learns only afterwards whether the read counts (one
  // made while the listing that decides it is still going on). settle
  // counts and records it as the plain call would have.
  struct Pending {
    bool whole = false;
    bool counted = false;  // the read got as far as being counted
    bool seen = false;     // info, digest and size are to be recorded
    FileInfo info;
    std::string digest;
    int64_t size = 0;
    std::string bytes;  // whole only
    base::Error err;    // the plain call's error
  };
  Pending readPending(std::string_view rel, bool whole);
  void settle(std::string_view rel, const Pending& p);
  // settle for a caller that records a batch of reads at once
  // (ServedObservations::recordAll): counts p as settle does and, where
  // settle would record it, appends its record to records instead, which
  // refers to rel and p's digest: both must outlive the records.
  void settleInto(std::string_view rel, const Pending& p, std::vector<ServedObservations::Record>& records);
  // Records a batch that settleInto made, in the observations (nowhere
  // without them).
  void recordAll(std::vector<ServedObservations::Record> records);

  // Records {info, digest} for rel in the observations, only with them and only
  // when size equals info.size (a file that changed size is not recorded).
  void recordObserved(std::string_view rel, const FileInfo& info, const std::string& digest, int64_t size);

  // Observes a served path: absent gives neither present nor invalid; a
  // regular file is hashed (present); anything else, or a path whose check
  // fails with a conformance error, is invalid. Other failures: "tolq:
  // inspect served story file %s: %w" or digest's error.
  base::Result<ObservedStoryFile> observe(std::string_view rel);

  // observe with its read left to settle (or settleInto): what observe
  // returns, as a value or err, and the read it settles.
  struct PendingObservation {
    ObservedStoryFile observed;
    base::Error err;
    Pending read;
  };
  PendingObservation observePending(std::string_view rel);

  // readPending(rels[i], whole[i] != 0) into out[i], and observePending(
  // rels[i]) into out[i], for every i: the same results, with the files
  // that open beneath the root as regular files of a few KiB read in one
  // batch through the file system's ReadSmallBeneath (fsys.h), a few system
  // calls for many files. Every other path takes the one-file call.
  void readPendingEach(std::span<const std::string_view> rels, std::span<const uint8_t> whole, std::span<Pending> out);
  void observePendingEach(std::span<const std::string_view> rels, std::span<PendingObservation> out);
  // How many paths a worker hands readPendingEach or observePendingEach at
  // once: enough to spare most system calls, few enough to share the
  // paths of a small package among the workers.
  static constexpr size_t kBatchPaths = 16;

 private:
  // A file made ready to read: its information, and its descriptor (open
  // when file.fd >= 0, closed with it) with its full path, the one every
  // message and every call through the file seam names.
  struct Prepared {
    base::File file;
    FileInfo info;
    Prepared(std::string path, const FileInfo& i, int fd) : file{fd, std::move(path)}, info(i) {}
    Prepared(Prepared&& o) noexcept : file(std::move(o.file)), info(o.info) { o.file.fd = -1; }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared();
  };
  // Opens rel in one step where the system allows it, else inspects it as
  // inspect does (its errors) and leaves the opening to complete.
  base::Result<Prepared> prepare(std::string_view rel);
  // Opens a prepared file not yet open, one component at a time, refusing a
  // link at any level or a file other than the one inspected.
  base::Error complete(std::string_view rel, Prepared& p);
  // readPending of a prepared file; began is when its reading began.
  Pending readPrepared(std::string_view rel, Prepared& p, std::chrono::system_clock::time_point began);
  Pending digestPrepared(std::string_view rel, Prepared& p, std::chrono::system_clock::time_point began);
  // The batch of readPendingEach: out[i] as readPending(rels[i], whole[i])
  // gives it, and handled[i] set, for each path read in the batch.
  void readSmallEach(std::span<const std::string_view> rels, std::span<const uint8_t> whole, std::span<Pending> out,
                     std::vector<uint8_t>& handled);

  // root/rel as base::filepath::Join gives it, for a rel that passed
  // invalidSnapshotName, in one allocation.
  std::string fullPath(std::string_view rel) const;

  std::string root_;
  std::string clean_root_;            // root_ cleaned; empty when fullPath must join
  ServedObservations* observations_;  // a read session's observations; null without one
  // The root held open for one-step opens beneath it, opened on first use
  // (-1 when it could not be: every open then takes the component walk).
  int rootFd();

  std::mutex mu_;               // guards dirs_
  std::set<std::string> dirs_;  // "/"-joined directory prefixes found real
  std::once_flag root_once_;    // opens root_dir_
  base::File root_dir_;         // the root held open, by its path
};

// Whether a package path is refused: empty, absolute, not clean, "..",
// beginning "../", holding "/../", a backslash or a NUL byte.
bool invalidSnapshotName(std::string_view rel);

// "sha256:" and the 64 lowercase hexadecimal digits of SHA-256 of bytes.
std::string snapshotDigest(std::string_view bytes);

// read with a fresh reader that records nothing.
base::Result<std::string> readSnapshotRegularFile(const std::string& root, std::string_view rel);

// observe with a fresh reader that records nothing.
base::Result<ObservedStoryFile> observeStoryFile(const std::string& root, std::string_view rel);

// The digest and byte count of the file at path, streamed through a pooled
// 256 KiB buffer; open and read failures are returned as SysErrors.
base::Result<SnapshotReader::Digested> streamSnapshotDigest(const std::string& path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_PACKAGE_READER_H_
