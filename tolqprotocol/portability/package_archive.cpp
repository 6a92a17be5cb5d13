/*
 * Writes a story package to a ZIP archive and makes a new package folder out of such an archive.
 * Export takes the story read lock, checks the ledger, hashes the package files into a manifest,
 * then has libzip write the manifest and the files through callbacks that hash them a second time.
 * Import reads the manifest first, extracts into a temporary folder beside the destination while
 * checking names, kinds, sizes and digests, reads the result as a committed story and only then
 * renames it into place. Both directions share the path lists and the digest spelling, so a change
 * to either affects archives already written.
 */
#include "tolqprotocol/portability/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/portability/staged_target.h"
#include "tolqprotocol/portability/tree.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/activity.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

// The quoted names are the keys of the manifest inside the archive, so renaming one changes the
// archive format and not only this code.
const jsonx::RecordDesc& ExportManifestFile::JsonFields() {
  using S = ExportManifestFile;
  // Built once, on the first call, and left allocated on purpose: C++ makes the initialisation of
  // a function's static thread-safe, and a record that is not destroyed can still be used while
  // the program exits.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("path", &S::path),
      jsonx::Field("size", &S::size),
      jsonx::Field("digest", &S::digest),
  });
  return *d;
}

const jsonx::RecordDesc& ExportManifest::JsonFields() {
  using S = ExportManifest;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &S::schema_version),
      jsonx::Field("generation", &S::generation),
      jsonx::Field("files", &S::files),
  });
  return *d;
}

namespace {

// Export looks for these names at the package root and isPackageFormatPath accepts them on import.
// A document added here therefore travels in both directions, while a reader that lacks it refuses
// the archive.
constexpr std::string_view kRootDocuments[] = {"info.json", "text.fountain", "package-stage.json", "media.json"};
constexpr std::string_view kFormatFolders[] = {"story", "graph", "assets", "analysis", "history"};
constexpr std::string_view kLockPath = "history/story-transaction.lock";
constexpr std::string_view kTransactionsPath = "history/transactions";
// Bounds the memory that reading a manifest may take, since a small Deflate entry can inflate to a
// very large text.
constexpr int64_t kManifestLimit = 67108864;  // 64 MiB
constexpr size_t kCopyBuffer = 256 * 1024;

// Gives "sha256:" and 64 hex digits, 71 characters for the 32 bytes of a digest. Export and import
// compare digests as whole strings, so both must get their text from here.
std::string digestText(const base::Sha256Digest& d) {
  return "sha256:" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// ---- export ---------------------------------------------------------------

// Collects the files below root/rel in lexical order, as the manifest takes
// them.
base::Error exportedFilesUnder(const std::string& root, const std::string& rel, bool top,
                               std::vector<std::string>* out) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(root + "/" + rel);
  if (!entries.ok()) {
    // A format folder that the package does not have counts as empty, but only at the top call. A
    // folder that vanishes deeper in the walk was listed a moment ago, so its absence is an error.
    if (top && base::Is(entries.error(), base::ErrNotExist())) return base::Error();
    return entries.error();
  }
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  for (const base::DirEntry& e : *entries) {
    const std::string child = rel + "/" + e.name;
    // A skipped folder is not entered, so leaving out the transactions folder leaves out whatever
    // lies below it. The lock file and the transactions are working state of this copy of the
    // package and not story data.
    if (isPackageClutter(e.name) || child == kLockPath || child == kTransactionsPath) continue;
    mode_t type = e.type;
    // A type of zero means that the listing did not tell the kind. Lstat does not follow links, so
    // a symbolic link reaches the refusal below and is not exported as the file it points to.
    if (type == 0) {
      base::Result<struct stat> st = base::Fs().Lstat(root + "/" + child);
      if (!st.ok()) return st.error();
      type = st->st_mode & S_IFMT;
    }
    if (type == S_IFDIR) {
      if (base::Error err = exportedFilesUnder(root, child, false, out)) return err;
    } else if (type == S_IFREG) {
      out->push_back(child);
    } else {
      return base::Errorf("%w: %s is not a regular file and cannot be exported", ErrNotConform(), child);
    }
  }
  return base::Error();
}

// The manifest record of one file, read through SHA-256.
base::Result<ExportManifestFile> exportedFile(const std::string& root, const std::string& rel) {
  // Hashes the file in blocks of kCopyBuffer bytes, so memory use does not grow with the file. The
  // size in the manifest is the number of bytes read here and not a figure from stat, so size and
  // digest describe the same bytes.
  base::Result<base::File> f = base::Fs().Open(root + "/" + rel, O_RDONLY, 0);
  if (!f.ok()) return base::Errorf("tolq: export %s: %w", rel, f.error());
  struct Closer {
    base::File& f;
    ~Closer() { (void)base::Fs().Close(f); }
  } closer{*f};
  // A Git LFS pointer is a short text that stands for content not yet downloaded. Exporting it
  // would put the pointer into the archive in place of the asset, so the export stops with the
  // error that notFetched makes for this path.
  base::Result<bool> pointer = isLFSPointerFile(*f);
  if (!pointer.ok()) return base::Errorf("tolq: export %s: %w", rel, pointer.error());
  if (*pointer) return notFetched(rel);
  base::Sha256 hash;
  int64_t size = 0;
  std::string buf(kCopyBuffer, '\0');
  for (;;) {
    // The running size doubles as the read offset, so a short read simply continues where it
    // ended. Zero bytes mean the end of the file, and an empty file leaves with size 0 and the
    // digest of no data.
    base::Result<size_t> n = base::Fs().ReadAt(*f, buf.data(), buf.size(), size);
    if (!n.ok()) return base::Errorf("tolq: export %s: %w", rel, n.error());
    if (*n == 0) break;
    hash.Update(std::string_view(buf.data(), *n));
    size += static_cast<int64_t>(*n);
  }
  return ExportManifestFile{rel, size, digestText(hash.Final())};
}

base::Result<ExportManifest> exportManifestOf(const base::Context& ctx, const std::string& root) {
  ExportManifest m;
  m.schema_version = std::string(kExportManifestSchema);
  // A package without a format marker is recorded as generation 1; a marker's own generation
  // replaces this below.
  m.generation = 1;
  base::Result<std::optional<PackageFormat>> format = readPackageFormat(root);
  if (!format.ok()) return format.error();
  if (format->has_value()) m.generation = (*format)->generation;
  std::vector<std::string> paths;
  for (std::string_view doc : kRootDocuments) {
    if (pathTaken(root + "/" + std::string(doc))) paths.emplace_back(doc);
  }
  for (std::string_view folder : kFormatFolders) {
    if (base::Error err = exportedFilesUnder(root, std::string(folder), true, &paths)) return err;
  }
  // The walk sorts names folder by folder, which is not the order of whole paths: it gives
  // "story/a/x" before "story/a.txt", while "." sorts before "/" in a byte comparison. This sort
  // settles the order of the manifest, and with it the order of the archive's entries.
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) {
    if (base::Error err = ctx.Err()) return err;
    base::Result<ExportManifestFile> f = exportedFile(root, p);
    if (!f.ok()) return f.error();
    m.files.push_back(std::move(*f));
  }
  return m;
}

// The archive file libzip writes through: buffered writes that pass the
// file seam, with the seeks libzip makes to complete each local header.
struct ArchiveSink {
  base::File file;
  int64_t pos = 0;        // libzip's write position
  int64_t length = 0;     // bytes in the file, buffer included
  int64_t buf_start = 0;  // where the buffer goes
  std::string buf;
  base::Error err;
  zip_error_t zerr;

  // Writes the buffer at buf_start and empties it, even when the write fails. It does not move
  // buf_start, so a caller that goes on writing must set it to the new position, as the callers
  // below do.
  base::Error flush() {
    if (buf.empty()) return base::Error();
    if (::lseek(file.fd, buf_start, SEEK_SET) < 0) return base::SysError("seek", file.path, errno);
    base::Error e = base::Fs().WriteAll(file, buf);
    buf.clear();
    return e;
  }
};

// Answers libzip's commands for the archive being written. A failure keeps the first real error in
// the sink, because libzip itself carries only an error code; writeExportArchive reports the kept
// error in preference to libzip's text.
zip_int64_t sinkCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<ArchiveSink*>(userdata);
  auto fail = [s](base::Error e) -> zip_int64_t {
    if (!s->err) s->err = std::move(e);
    zip_error_set(&s->zerr, ZIP_ER_WRITE, EIO);
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      // No archive exists yet: libzip starts a new one.
      zip_error_set(&s->zerr, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->zerr, data, len);
    case ZIP_SOURCE_BEGIN_WRITE:
      s->pos = s->length = s->buf_start = 0;
      s->buf.clear();
      return 0;
    case ZIP_SOURCE_WRITE: {
      // The buffer holds one unbroken run of bytes that ends at pos. A write that starts elsewhere
      // must first send out the old run, or its bytes would land at the wrong offset.
      if (s->pos != s->buf_start + static_cast<int64_t>(s->buf.size())) {
        if (base::Error e = s->flush()) return fail(e);
        s->buf_start = s->pos;
      }
      if (s->buf.empty()) s->buf_start = s->pos;
      s->buf.append(static_cast<const char*>(data), len);
      s->pos += static_cast<int64_t>(len);
      // Rewriting an earlier part must not shrink the length. With 5000 bytes written, a seek to
      // 14 and a write of 12 bytes leave pos at 26 and length at 5000, the figure that
      // clearEntryTimes later uses to find the end of the archive.
      s->length = std::max(s->length, s->pos);
      // Collects about 1 MiB before touching the file. When exactly 1048576 bytes have gathered
      // from offset 0, they are written there and the next run starts at 1048576.
      if (s->buf.size() >= (1u << 20)) {
        if (base::Error e = s->flush()) return fail(e);
        s->buf_start = s->pos;
      }
      return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_source_args_seek_t* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s->zerr);
      if (args == nullptr) return -1;
      // The offset counts from the start, from the current write position or, for the remaining
      // case, from the end of what was written. With length 5000, an offset of -22 from the end
      // gives 4978.
      int64_t base = args->whence == SEEK_SET ? 0 : args->whence == SEEK_CUR ? s->pos : s->length;
      int64_t next = base + args->offset;
      if (next < 0) {
        zip_error_set(&s->zerr, ZIP_ER_INVAL, 0);
        return -1;
      }
      // The buffered bytes belong to the position before the seek, so they go out before buf_start
      // moves.
      if (base::Error e = s->flush()) return fail(e);
      s->pos = s->buf_start = next;
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return s->pos;
    case ZIP_SOURCE_COMMIT_WRITE:
      // The last run is still in memory at this point. Without this flush the file would lack its
      // tail, and clearEntryTimes reads the file itself and not the buffer.
      if (base::Error e = s->flush()) return fail(e);
      return 0;
    // Nothing is released here, because the temporary file belongs to writeExportArchive, which
    // still patches, syncs and renames it after libzip is done.
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_CLOSE:
      return 0;
    default:
      zip_error_set(&s->zerr, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One exported file as libzip reads it: through the file seam, hashed on
// the way, so that a file that changed since the manifest is caught.
struct EntrySource {
  const base::Context* ctx = nullptr;
  std::string path;  // absolute
  ExportManifestFile record;
  base::File file;
  base::Sha256 hash;
  int64_t read = 0;
  bool done = false;
  std::string digest;  // after the copy
  base::Error err;
  zip_error_t zerr;
};

// Feeds one package file to libzip and records what was really read. The count and the digest
// gathered here are compared with the manifest only after zip_close, since libzip asks for the
// data during that call and not when the entry is added.
zip_int64_t entryCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<EntrySource*>(userdata);
  auto fail = [s](base::Error e) -> zip_int64_t {
    if (!s->err) s->err = std::move(e);
    zip_error_set(&s->zerr, ZIP_ER_READ, EIO);
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_OPEN: {
      base::Result<base::File> f = base::Fs().Open(s->path, O_RDONLY, 0);
      if (!f.ok()) return fail(f.error());
      s->file = *f;
      // Hash and count start again with the file, so a source that libzip opens twice is not
      // hashed as two copies joined together.
      s->hash = base::Sha256();
      s->read = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      // Looking at the context for each block lets a cancelled export stop in the middle of a
      // large file.
      if (base::Error e = s->ctx->Err()) return fail(e);
      base::Result<size_t> n = base::Fs().Read(s->file, static_cast<char*>(data), len);
      if (!n.ok()) return fail(n.error());
      s->hash.Update(std::string_view(static_cast<const char*>(data), *n));
      s->read += static_cast<int64_t>(*n);
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      if (s->file.is_open()) (void)base::Fs().Close(s->file);
      // The digest covers the bytes handed out since the last open. The done flag tells a source
      // that was read and closed from one that libzip did not open, whose digest would be empty.
      s->digest = digestText(s->hash.Final());
      s->done = true;
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->zerr);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      // The size announced to libzip is the manifest's and not a fresh stat, so a file that has
      // grown or shrunk since then shows up in the comparison after zip_close.
      st->size = static_cast<zip_uint64_t>(s->record.size);
      st->mtime = 0;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->zerr, data, len);
    case ZIP_SOURCE_FREE:
      if (s->file.is_open()) (void)base::Fs().Close(s->file);
      return 0;
    default:
      zip_error_set(&s->zerr, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Reads a little-endian number, the byte order of ZIP fields, from its highest byte down. The
// bytes 34 12 (hex) with a width of 2 give 0x1234. The caller must make sure that at + bytes lies
// within the string.
uint64_t le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Returns exactly size bytes or an error: short reads are continued, and an end of file before the
// last byte fails, so callers can index the result up to size.
base::Result<std::string> readAt(const base::File& f, int64_t offset, size_t size) {
  std::string out(size, '\0');
  size_t got = 0;
  while (got < size) {
    base::Result<size_t> n = base::Fs().ReadAt(f, out.data() + got, size - got, offset + static_cast<int64_t>(got));
    if (!n.ok()) return n.error();
    if (*n == 0) return base::Error::New("unexpected end of archive");
    got += *n;
  }
  return out;
}

// Moves the descriptor's file position, unlike readAt, which passes its offset along with the
// read.
base::Error writeAt(const base::File& f, int64_t offset, std::string_view bytes) {
  if (::lseek(f.fd, offset, SEEK_SET) < 0) return base::SysError("seek", f.path, errno);
  return base::Fs().WriteAll(f, bytes);
}

// Clears the modification time and date of every entry, in its local
// header and its central directory record. libzip turns a DOS time of zero
// into a real date, so the written archive is patched in place.
base::Error clearEntryTimes(const base::File& f, int64_t length) {
  // The end record has 22 fixed bytes and a comment of at most 65535, and a ZIP64 locator of 20
  // bytes may stand before it. The last 65577 bytes are therefore enough to find both; a shorter
  // archive is read whole.
  const int64_t tail_size = std::min<int64_t>(length, 65535 + 22 + 20);
  base::Result<std::string> tail = readAt(f, length - tail_size, static_cast<size_t>(tail_size));
  if (!tail.ok()) return tail.error();
  const size_t eocd = tail->rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > tail->size()) return base::Error::New("no end of central directory");
  // These fields of the end record hold the number of entries, then the size and the offset of the
  // central directory. In a ZIP64 archive they may be too narrow, and the values of the ZIP64
  // record replace them below.
  uint64_t count = le(*tail, eocd + 10, 2);
  uint64_t cd_size = le(*tail, eocd + 12, 4);
  uint64_t cd_offset = le(*tail, eocd + 16, 4);
  // The locator, when present, stands directly before the end record. Its field at byte 8 gives
  // the offset of the ZIP64 end record, whose 56 fixed bytes hold the same three values in 8 bytes
  // each.
  if (eocd >= 20 && tail->compare(eocd - 20, 4, std::string("PK\x06\x07", 4)) == 0) {
    base::Result<std::string> z64 = readAt(f, static_cast<int64_t>(le(*tail, eocd - 20 + 8, 8)), 56);
    if (!z64.ok()) return z64.error();
    count = le(*z64, 32, 8);
    cd_size = le(*z64, 40, 8);
    cd_offset = le(*z64, 48, 8);
  }
  base::Result<std::string> cd = readAt(f, static_cast<int64_t>(cd_offset), static_cast<size_t>(cd_size));
  if (!cd.ok()) return cd.error();
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // A central directory record has 46 fixed bytes and begins with this signature. Checking both
    // for each record stops the walk before a wrong length could lead it to patch bytes elsewhere
    // in the archive.
    if (at + 46 > cd->size() || le(*cd, at, 4) != 0x02014b50) return base::Error::New("bad central directory");
    const size_t name_len = le(*cd, at + 28, 2), extra_len = le(*cd, at + 30, 2), comment_len = le(*cd, at + 32, 2);
    uint64_t local = le(*cd, at + 42, 4);
    // All bits set in this 4-byte field mean that the real offset of the local header did not fit
    // and stands in the extra field.
    if (local == 0xFFFFFFFF) {
      // The offset is in the ZIP64 extra field, after the sizes that
      // overflowed.
      size_t e = at + 46 + name_len;
      const size_t end = e + extra_len;
      while (e + 4 <= end && le(*cd, e, 2) != 1) e += 4 + le(*cd, e + 2, 2);
      if (e + 4 > end) return base::Error::New("bad ZIP64 extra field");
      size_t field = e + 4;
      // The ZIP64 field holds only the values that overflowed, in the order uncompressed size,
      // compressed size, offset. For a 5 GiB file that packs to 1 GiB only the first size is
      // there, so the offset starts 8 bytes into the field's data.
      if (le(*cd, at + 24, 4) == 0xFFFFFFFF) field += 8;
      if (le(*cd, at + 20, 4) == 0xFFFFFFFF) field += 8;
      local = le(*cd, field, 8);
    }
    // Time and date fill bytes 12 to 15 of the central record and bytes 10 to 13 of the local
    // header. The local header is patched in the file at once; the central directory is changed in
    // memory and written back in one piece after the loop.
    for (size_t k = 12; k < 16; ++k) (*cd)[at + k] = '\0';
    if (base::Error err = writeAt(f, static_cast<int64_t>(local) + 10, std::string(4, '\0'))) return err;
    // Name, extra field and comment follow the fixed part. A record with a 9-byte name and neither
    // of the others is 55 bytes long.
    at += 46 + name_len + extra_len + comment_len;
  }
  return writeAt(f, static_cast<int64_t>(cd_offset), *cd);
}

base::Error zipError(zip_error_t* e) { return base::Error::New(zip_error_strerror(e)); }

// Adds one entry with the fixed properties: Deflate at the fixed level, no
// time, no permission bits.
base::Error addEntry(zip_t* za, const std::string& name, zip_source_t* src) {
  zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  // The archive takes over the source only when the add succeeds, so on failure it has to be freed
  // here. After a success, freeing it would release it twice.
  if (idx < 0) {
    zip_source_free(src);
    return base::Errorf("tolq: export %s: %w", name, zipError(zip_get_error(za)));
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, kExportDeflateLevel) < 0 ||
      zip_file_set_dostime(za, i, 0, 0, 0) < 0 || zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS, 0) < 0) {
    return base::Errorf("tolq: export %s: %w", name, zipError(zip_get_error(za)));
  }
  return base::Error();
}

// Builds the archive under a temporary name in the target's folder, so that the final rename stays
// within one file system and readers of archive_path do not meet a half-written archive. The order
// at the end matters: close the ZIP, compare with the manifest, clear the times, sync, rename,
// sync the folder.
base::Error writeExportArchive(const base::Context& ctx, const std::string& root, const ExportManifest& manifest,
                               const std::string& archive_path) {
  const std::string dir = base::filepath::Dir(archive_path);
  base::Result<base::File> tmp = base::Fs().CreateTemp(dir, ".tolqz-");
  if (!tmp.ok()) return base::Errorf("tolq: create export: %w", tmp.error());
  auto sink = std::make_unique<ArchiveSink>();
  sink->file = *tmp;
  zip_error_init(&sink->zerr);
  base::File& file = sink->file;
  TempFileCleanup cleanup(file);

  base::Result<std::string> encoded = jsonx::Marshal(manifest);
  if (!encoded.ok()) return encoded.error();
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* out = zip_source_function_create(sinkCallback, sink.get(), &zerr);
  if (out == nullptr) return base::Errorf("tolq: create export: %w", zipError(&zerr));
  zip_t* za = zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (za == nullptr) {
    zip_source_free(out);
    return base::Errorf("tolq: create export: %w", zipError(&zerr));
  }
  struct Discard {
    zip_t*& za;
    ~Discard() {
      if (za != nullptr) zip_discard(za);
    }
  } discard{za};

  // The last argument tells libzip not to free the buffer, and the bytes are read only during
  // zip_close. The encoded text must stay alive and unchanged until then. This entry is added
  // first because readExportManifest looks for the manifest at index 0.
  zip_source_t* msrc = zip_source_buffer(za, encoded->data(), encoded->size(), 0);
  if (msrc == nullptr) return base::Errorf("tolq: export %s: %w", kExportManifestName, zipError(zip_get_error(za)));
  if (base::Error err = addEntry(za, std::string(kExportManifestName), msrc)) return err;
  std::vector<std::unique_ptr<EntrySource>> sources;
  sources.reserve(manifest.files.size());
  for (const ExportManifestFile& f : manifest.files) {
    auto s = std::make_unique<EntrySource>();
    s->ctx = &ctx;
    s->path = root + "/" + f.path;
    s->record = f;
    zip_error_init(&s->zerr);
    zip_source_t* src = zip_source_function_create(entryCallback, s.get(), &zerr);
    if (src == nullptr) return base::Errorf("tolq: export %s: %w", f.path, zipError(&zerr));
    sources.push_back(std::move(s));
    if (base::Error err = addEntry(za, f.path, src)) return err;
  }
  // zip_close reads every entry and writes the whole archive.
  const int closed = zip_close(za);
  // A successful zip_close frees the archive, so the pointer is cleared to keep Discard from
  // freeing it again. After a failed close the archive still exists and its error is read below.
  if (closed == 0) za = nullptr;
  // Errors kept by the sources come first: they name the file and the real cause, while zip_close
  // would only report a general read error.
  for (const auto& s : sources) {
    if (s->err) return base::Errorf("tolq: export %s: %w", s->record.path, s->err);
  }
  if (closed != 0) {
    if (sink->err) return base::Errorf("tolq: finish export: %w", sink->err);
    return base::Errorf("tolq: finish export: %w", zipError(zip_get_error(za)));
  }
  // A file outside the story snapshot (an analysis, say) is not held by the
  // lock; one that changed since the manifest would make an archive that
  // import refuses.
  for (const auto& s : sources) {
    if (!s->done || s->read != s->record.size || s->digest != s->record.digest) {
      return base::Errorf("tolq: export %s: %w", s->record.path, ErrChanged());
    }
  }
  if (base::Error err = clearEntryTimes(file, sink->length)) return base::Errorf("tolq: finish export: %w", err);
  // The contents reach the disk before the rename. In the other order, a crash could leave the
  // archive's final name on a file whose data was not yet written.
  if (base::Error err = syncFile(file)) return base::Errorf("tolq: sync export: %w", err);
  const std::string tmp_path = file.path;
  if (base::Error err = base::Fs().Close(file)) return err;
  if (base::Error err = base::Fs().Rename(tmp_path, archive_path)) return base::Errorf("tolq: place export: %w", err);
  // Disarmed only after the rename, when the temporary name no longer exists; the returns before
  // this leave the cleanup armed.
  cleanup.Disarm();
  return syncDir(dir);
}

// ---- import ---------------------------------------------------------------

base::Error alreadyThere(const std::string& dest) { return base::Errorf("%w: %s", ErrAlreadyExists(), dest); }

// Matches ".git" in upper, lower or mixed ASCII case. On a file system that ignores case, ".GIT"
// would name the same folder as ".git".
bool foldsToGit(std::string_view element) {
  if (element.size() != 4 || element[0] != '.') return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(element[1]) == 'g' && lower(element[2]) == 'i' && lower(element[3]) == 't';
}

// The name without a directory entry's "/" and whether it is a directory;
// "%w: unsafe archive entry %q" for a name that could leave the package.
base::Result<std::pair<std::string, bool>> safeArchiveEntry(std::string_view full) {
  std::string_view name = full;
  const bool dir = name.ends_with("/");
  if (dir) name.remove_suffix(1);
  const bool unsafe = name.empty() || name.starts_with("/") || name.find('\\') != std::string_view::npos ||
                      name.find('\0') != std::string_view::npos || !base::filepath::IsClean(name) || name == ".." ||
                      name.starts_with("../") || name.find("/../") != std::string_view::npos || name.ends_with("/..") ||
                      name == ".git" || name.starts_with(".git/");
  if (unsafe) return base::Errorf("%w: unsafe archive entry %q", ErrNotConform(), full);
  return std::make_pair(std::string(name), dir);
}

// Refuses links and special files, by the entry's recorded attributes.
base::Error checkEntryKind(zip_t* za, zip_uint64_t i, std::string_view full, bool dir) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) < 0) {
    return base::Errorf("%w: archive entry %q is not a regular file or directory", ErrNotConform(), full);
  }
  bool bad = false;
  // Archives made on Unix keep the file mode in the upper 16 bits of the attributes. A symbolic
  // link with mode 0120777 has the type S_IFLNK and is refused, while a type of zero means that
  // none was recorded and is accepted for files and directories alike.
  if (opsys == ZIP_OPSYS_UNIX) {
    const mode_t type = static_cast<mode_t>(attr >> 16) & S_IFMT;
    bad = dir ? (type != 0 && type != S_IFDIR) : (type != 0 && type != S_IFREG);
  } else if (!dir) {
    bad = (attr & 0x10) != 0;  // the DOS directory attribute on a file entry
  }
  if (bad) return base::Errorf("%w: archive entry %q is not a regular file or directory", ErrNotConform(), full);
  return base::Error();
}

// Reads the manifest from index 0 and checks its schema before its list is used. The raw name is
// compared, so no character conversion by libzip can turn another name into the expected one.
base::Result<ExportManifest> readExportManifest(zip_t* za) {
  const zip_int64_t n = zip_get_num_entries(za, 0);
  const char* first = n > 0 ? zip_get_name(za, 0, ZIP_FL_ENC_RAW) : nullptr;
  if (first == nullptr || std::string_view(first) != kExportManifestName) {
    return base::Errorf("%w: a package archive begins with %s", ErrNotConform(), kExportManifestName);
  }
  zip_file_t* f = zip_fopen_index(za, 0, 0);
  if (f == nullptr) {
    return base::Errorf("%w: %s: %v", ErrNotConform(), kExportManifestName, zipError(zip_get_error(za)));
  }
  std::string bytes;
  std::string buf(kCopyBuffer, '\0');
  // Each request is cut to what is left of the limit, so the text does not grow past
  // kManifestLimit whatever size the entry inflates to.
  while (static_cast<int64_t>(bytes.size()) < kManifestLimit) {
    const zip_uint64_t want = std::min<zip_uint64_t>(buf.size(), kManifestLimit - bytes.size());
    zip_int64_t got = zip_fread(f, buf.data(), want);
    if (got < 0) {
      base::Error err =
          base::Errorf("%w: %s: %v", ErrNotConform(), kExportManifestName, zipError(zip_file_get_error(f)));
      zip_fclose(f);
      return err;
    }
    if (got == 0) break;
    bytes.append(buf.data(), static_cast<size_t>(got));
  }
  zip_fclose(f);
  ExportManifest m;
  if (jsonx::Unmarshal(bytes, &m) || m.schema_version != kExportManifestSchema) {
    return base::Errorf("%w: %s is not a %s manifest", ErrNotConform(), kExportManifestName, kExportManifestSchema);
  }
  if (m.generation >= 3) {
    return base::Errorf("%w: the archive is generation %d and this reader reads generation %d", ErrNeedsNewerReader(),
                        m.generation, kPackageFormatGeneration);
  }
  return m;
}

// root/rel's directory, without a "/." for a path at the root.
std::string dirUnder(const std::string& root, const std::string& rel) {
  const std::string dir = base::filepath::Dir(rel);
  return dir == "." ? root : root + "/" + dir;
}

// Makes the missing parents of rel below root, mode 0755, noting each made
// directory's parent for the final flush.
base::Error makeParents(const std::string& root, const std::string& rel, std::set<std::string>* made,
                        StagedDirs* staged) {
  std::string dir = base::filepath::Dir(rel);
  if (dir == ".") return base::Error();
  std::vector<std::string> chain;
  // Climbs from the deepest parent until the root or a folder made earlier, whose own parents must
  // then exist too. For "story/a/b.json" the chain is "story/a", "story", and the loop below goes
  // through it backwards to make "story" first.
  for (std::string d = dir; d != "." && !made->count(d); d = base::filepath::Dir(d)) chain.push_back(d);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    base::Error err = base::Fs().Mkdir(root + "/" + *it, 0755);
    // A folder that already exists is accepted and noted like one made here, which saves later
    // files the same attempt.
    if (err && !base::Is(err, base::ErrExist())) return err;
    made->insert(*it);
    // Both the new folder and its parent need a sync at the end: the parent holds the entry that
    // names the folder, and the folder holds the entries of the files put in it.
    staged->stage(root + "/" + *it);
    staged->stage(dirUnder(root, *it));
  }
  return base::Error();
}

// Extracted files still open, awaiting their sync; closed when dropped.
class PendingSyncs {
 public:
  PendingSyncs() = default;
  PendingSyncs(const PendingSyncs&) = delete;
  PendingSyncs& operator=(const PendingSyncs&) = delete;
  ~PendingSyncs() {
    for (base::File& f : files_) (void)base::Fs().Close(f);
  }

  // Takes file, written from the entry named rel; a full batch is synced
  // at once.
  base::Error add(base::File file, std::string rel) {
    files_.push_back(std::move(file));
    rels_.push_back(std::move(rel));
    // Syncing in batches shares the cost between files, and the batch size also bounds how many
    // extracted files are open at a time.
    return files_.size() >= kSyncBatch ? flush() : base::Error();
  }

  // Syncs every file held at once and closes them: the first failure in
  // extraction order.
  base::Error flush() {
    // The results stand in the order of files_, so index k matches a file with its name in rels_.
    // Closing goes on after a failure so that no descriptor stays open, and clearing the lists
    // afterwards keeps the destructor from closing them again.
    std::vector<base::Error> synced = syncFiles(files_);
    base::Error failure;
    for (size_t k = 0; k < files_.size(); ++k) {
      base::Error closed = base::Fs().Close(files_[k]);
      if (!failure && (synced[k] || closed)) {
        failure = base::Errorf("%w: archive entry %s: %v", ErrNotConform(), rels_[k], base::Join(synced[k], closed));
      }
    }
    files_.clear();
    rels_.clear();
    return failure;
  }

 private:
  std::vector<base::File> files_;
  std::vector<std::string> rels_;
};

base::Error extractEntry(zip_t* za, zip_uint64_t i, const std::string& root, const ExportManifestFile& record,
                         std::set<std::string>* made, StagedDirs* staged, PendingSyncs* pending) {
  if (base::Error err = makeParents(root, record.path, made, staged)) {
    return base::Errorf("tolq: import %s: %w", record.path, err);
  }
  staged->stage(dirUnder(root, record.path));
  zip_file_t* zf = zip_fopen_index(za, i, 0);
  if (zf == nullptr) {
    return base::Errorf("%w: archive entry %s: %v", ErrNotConform(), record.path, zipError(zip_get_error(za)));
  }
  struct ZipCloser {
    zip_file_t* f;
    ~ZipCloser() { zip_fclose(f); }
  } zclose{zf};
  // O_EXCL makes the open fail if the path exists. Two entries whose names differ only in case
  // cannot overwrite each other on a file system that treats them as one.
  base::Result<base::File> out = base::Fs().Open(root + "/" + record.path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!out.ok()) return base::Errorf("tolq: import %s: %w", record.path, out.error());
  base::Sha256 hash;
  int64_t copied = 0;
  base::Error copy_err;
  std::string buf(kCopyBuffer, '\0');
  // One byte more than the recorded size is enough to notice an entry that is too long. With size
  // 10, an entry of 12 bytes stops at 11 copied and one of 9 ends at 9; both fail the comparison
  // below, and the oversized one writes at most a single extra byte.
  const int64_t limit = record.size + 1;
  while (copied < limit) {
    const zip_uint64_t want = static_cast<zip_uint64_t>(std::min<int64_t>(buf.size(), limit - copied));
    zip_int64_t got = zip_fread(zf, buf.data(), want);
    if (got < 0) {
      copy_err = zipError(zip_file_get_error(zf));
      break;
    }
    if (got == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(got));
    hash.Update(chunk);
    // The hash covers the decompressed bytes handed to the file, so one pass both extracts the
    // entry and checks it.
    if (base::Error err = base::Fs().WriteAll(*out, chunk)) {
      copy_err = err;
      break;
    }
    copied += got;
  }
  if (copy_err) {
    base::Error close_err = base::Fs().Close(*out);
    return base::Errorf("%w: archive entry %s: %v", ErrNotConform(), record.path, base::Join(copy_err, close_err));
  }
  if (copied != record.size || digestText(hash.Final()) != record.digest) {
    (void)base::Fs().Close(*out);
    return base::Errorf("%w: archive entry %s does not match its manifest", ErrNotConform(), record.path);
  }
  // Each file is flushed before the rename that places the package, which
  // could otherwise outlive its contents; the files are synced in batches.
  return pending->add(std::move(*out), record.path);
}

base::Error extractArchive(const base::Context& ctx, zip_t* za, const ExportManifest& manifest,
                           const std::string& root) {
  std::map<std::string, const ExportManifestFile*> listed;
  // The map points into manifest.files, which must stay unchanged while the extraction runs.
  for (const ExportManifestFile& f : manifest.files) listed[f.path] = &f;
  std::set<std::string> extracted;
  std::set<std::string> made;
  StagedDirs staged;
  staged.stage(root);
  PendingSyncs pending;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  // Starts at 1 because entry 0 is the manifest, which is not itself written into the package.
  for (zip_int64_t k = 1; k < n; ++k) {
    if (base::Error err = ctx.Err()) return err;
    const auto i = static_cast<zip_uint64_t>(k);
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    const std::string full = raw == nullptr ? std::string() : std::string(raw);
    base::Result<std::pair<std::string, bool>> safe = safeArchiveEntry(full);
    if (!safe.ok()) return safe.error();
    if (base::Error err = checkEntryKind(za, i, full, safe->second)) return err;
    if (safe->second) continue;  // no directory is made for a directory entry
    const std::string& name = safe->first;
    if (!isPackageFormatPath(name)) {
      return base::Errorf("%w: archive entry %q is not a package format path", ErrNotConform(), full);
    }
    auto it = listed.find(name);
    // Looking up the name before extraction gives extractEntry its size and digest to check
    // against, and the second test refuses an archive that holds the same path twice.
    if (it == listed.end() || extracted.count(name)) {
      return base::Errorf("%w: archive entry %s is not listed once in its manifest", ErrNotConform(), name);
    }
    if (base::Error err = extractEntry(za, i, root, *it->second, &made, &staged, &pending)) return err;
    extracted.insert(name);
  }
  // The extracted names are a subset of the listed ones, since others were refused above, so
  // unequal counts mean that listed files are absent. With 5 listed and 3 extracted, the message
  // speaks of 2.
  if (listed.size() != extracted.size()) {
    return base::Errorf("%w: the archive lacks %d file(s) its manifest lists", ErrNotConform(),
                        listed.size() - extracted.size());
  }
  // The last batch is usually not full and still waits here. Files are synced before the folders
  // that name them, and both before importInto renames the package.
  if (base::Error err = pending.flush()) return err;
  if (base::Error err = staged.sync()) return base::Errorf("tolq: import: %w", err);
  return base::Error();
}

// The import's steps from the temporary directory on.
base::Error importInto(const base::Context& ctx, zip_t* za, const ExportManifest& manifest, const std::string& tmp,
                       const std::string& dest) {
  if (base::Error err = extractArchive(ctx, za, manifest, tmp)) return err;
  // Matching digests prove only that the files are those the manifest lists. Reading them as a
  // committed story, still under the temporary name, keeps a package that cannot be read from
  // reaching the destination.
  if (base::Result<CommittedStoryData> read = ReadCommittedStoryData(ctx, tmp); !read.ok()) return read.error();
  // Extraction and reading can take long, so the destination is looked up again after
  // ImportPackage's first check.
  if (pathTaken(dest)) return alreadyThere(dest);
  if (base::Error err = base::Fs().Rename(tmp, dest)) return base::Errorf("tolq: place import: %w", err);
  return base::Error();
}

}  // namespace

bool isPackageFormatPath(std::string_view path) {
  for (std::string_view doc : kRootDocuments) {
    if (path == doc) return true;
  }
  bool under = false;
  for (std::string_view folder : kFormatFolders) {
    // The length and the slash are both needed: "story/a.json" passes, while "story", "story/" and
    // "storyboard/a.json" do not.
    under |= path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
  }
  if (!under || path == kLockPath) return false;
  if (path.starts_with(kTransactionsPath) && path.size() > kTransactionsPath.size() &&
      path[kTransactionsPath.size()] == '/') {
    return false;
  }
  // Goes through the path element by element, so clutter or a ".git" folder is refused at whatever
  // depth it lies. For "story/.Git/x" the second element stops it, where safeArchiveEntry looks
  // for ".git" only at the start of the name.
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    if (isPackageClutter(element) || foldsToGit(element)) return false;
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  return true;
}

// The lock and the session live until the return, as writeExportArchive reads the files a second
// time. The ledger's content is not used here: reading it is a check, and a package that fails it
// is not exported.
base::Error ExportPackage(const base::Context& ctx, const std::string& path, const std::string& archive_path) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, *root);
  if (!lock.ok()) return lock.error();
  StoryReadSession session(**lock);
  base::Result<Ledger> ledger = readCheckedLedgerLocked(ctx, *root, &session, ErrNoCommittedActivity());
  if (!ledger.ok()) return ledger.error();
  base::Result<ExportManifest> manifest = exportManifestOf(ctx, *root);
  if (!manifest.ok()) return manifest.error();
  return writeExportArchive(ctx, *root, *manifest, archive_path);
}

namespace {

// An archive opened for reading, discarded when the value goes.
struct OpenedArchive {
  zip_t* za = nullptr;
  OpenedArchive() = default;
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;
  ~OpenedArchive() {
    if (za != nullptr) zip_discard(za);
  }
};

// Opens the archive at archive_path into opened and reads its manifest.
base::Result<ExportManifest> openArchive(const std::string& archive_path, OpenedArchive* opened) {
  int zerr = 0;
  // libzip reports a failed open through an int code, as there is no archive yet to ask for an
  // error; the code is turned into libzip's text below.
  opened->za = zip_open(archive_path.c_str(), ZIP_RDONLY, &zerr);
  if (opened->za == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    base::Error cause = zipError(&e);
    zip_error_fini(&e);
    return base::Errorf("%w: %s is not a package archive: %v", ErrNotConform(), archive_path, cause);
  }
  return readExportManifest(opened->za);
}

// The longest path the manifest lists: the longest of the package's own
// files, which the extraction makes below the staging folder.
std::string longestListedPath(const ExportManifest& manifest) {
  std::string longest;
  for (const ExportManifestFile& f : manifest.files) {
    if (f.path.size() > longest.size()) longest = f.path;
  }
  return longest;
}

}  // namespace

// The first check needs no archive and fails early on an unsuitable destination. The second
// repeats it with the longest path of the manifest, which is known only once the archive has been
// opened.
base::Error CheckArchiveImportTarget(const std::string& archive_path, const std::string& dest) {
  if (base::Error err = CheckStagedImportTarget(dest, StagedImport::kArchive)) return err;
  OpenedArchive opened;
  base::Result<ExportManifest> manifest = openArchive(archive_path, &opened);
  if (!manifest.ok()) return manifest.error();
  return CheckStagedImportTarget(dest, StagedImport::kArchive, longestListedPath(*manifest));
}

base::Error ImportPackage(const base::Context& ctx, const std::string& archive_path, const std::string& dest) {
  // Before anything is looked up or made: a destination too long to stat
  // would otherwise read as taken.
  if (base::Error err = CheckStagedImportTarget(dest, StagedImport::kArchive)) return err;
  if (pathTaken(dest)) return alreadyThere(dest);
  OpenedArchive opened;
  base::Result<ExportManifest> manifest = openArchive(archive_path, &opened);
  if (!manifest.ok()) return manifest.error();
  zip_t* za = opened.za;
  // The package's own files, as long as the manifest lists them, must fit
  // below the staging folder and the destination before any is written.
  if (base::Error err = CheckStagedImportTarget(dest, StagedImport::kArchive, longestListedPath(*manifest))) {
    return err;
  }
  const std::string parent = base::filepath::DirAsWritten(dest);
  // What extraction may write is bounded by the declared sizes; refuse an
  // archive that could not fit before writing any of it.
  uint64_t declared = 0;
  for (const ExportManifestFile& f : manifest->files) {
    // A negative size has to be refused before the sum, where the conversion to unsigned would
    // make it huge, and before extractEntry derives its copy limit from it.
    if (f.size < 0) return base::Errorf("%w: archive entry %s does not match its manifest", ErrNotConform(), f.path);
    // The sum stops at the largest value and does not wrap. Two sizes of 2^63-1 add up to 2^64-2;
    // a third would wrap to a smaller number, which the comparison notices, so the total becomes
    // UINT64_MAX and fails the test of free space.
    declared = declared + static_cast<uint64_t>(f.size) < declared ? UINT64_MAX : declared + f.size;
  }
  struct statvfs fs;
  // The test of free space is an early refusal and not a condition: if statvfs fails, the import
  // goes on and a full disk shows up as a write error. With 1000 available blocks of 4096 bytes,
  // up to 4096000 declared bytes are let through.
  if (::statvfs(parent.c_str(), &fs) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (declared > free_bytes) {
      return base::Errorf("%w: the archive declares %d bytes and %s has %d bytes free", ErrNotConform(), declared,
                          parent, free_bytes);
    }
  }
  // The staging folder lies in the destination's own parent, since a rename can move a folder only
  // within one file system.
  base::Result<std::string> tmp = makeTempDir(parent, kArchiveStagingPrefix);
  if (!tmp.ok()) return base::Errorf("tolq: import: %w", tmp.error());
  base::Error err = importInto(ctx, za, *manifest, *tmp, dest);
  if (err) {
    (void)removeTree(*tmp);
    return err;
  }
  // Makes the rename itself durable. If this sync fails, the error is returned although the
  // package already stands at the destination.
  return syncDir(parent);
}

}  // namespace tolq
