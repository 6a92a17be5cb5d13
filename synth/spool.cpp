/*
 * Keeps generations, commissions and blobs as sealed files, and answers lookups of the first two
 * from maps in memory. Open takes the directory lock and runs load, which reads the recognised
 * entries, rebuilds the maps and deletes leftovers of interrupted work. After that, a change goes
 * to disk through writeEntry or removeEntry first, and the maps follow once that step has
 * succeeded, all under mu_. Blob contents are not held in memory: only their ids are, and
 * GetArtifact reads the file each time. Records and commissions each come with a binding entry,
 * and the order in which such a pair is written or removed is what lets load finish or undo a
 * half-done change.
 */
#include "synth/spool.h"

#include <fcntl.h>
#include <sys/file.h>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "synth/error.h"
#include "synth/ids.h"
#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace synth {

namespace {

// These five prefixes must stay two characters long, because load cuts exactly two characters off
// a name before checking the rest as an id or digest.
constexpr std::string_view kRecordPrefix = "g-";
constexpr std::string_view kBindingPrefix = "b-";
constexpr std::string_view kBlobPrefix = "a-";
constexpr std::string_view kCommissionPrefix = "c-";
constexpr std::string_view kCommissionBindingPrefix = "d-";
// load deletes whatever starts with this, so no lasting entry may use it.
constexpr std::string_view kTempPrefix = ".tmp-";
constexpr const char* kLockName = "LOCK";

// substr clamps its length, so a name shorter than the prefix compares unequal instead of
// throwing.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Accepts just the form NameFor produces; upper-case digits are refused.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Plaintext of both kinds of binding entry. For a commission the digest is its binding_hash, which
// load does not read back.
struct BindingFile {
  std::string digest;
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never freed, so it stays valid while other static objects are
    // being destroyed.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("Digest", &BindingFile::digest),
        jsonx::Field("ID", &BindingFile::id),
    });
    return *d;
  }
};

// The one field load needs from each element of the LoRA index: the id of a blob to keep.
struct IndexEntry {
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("ID", &IndexEntry::id)});
    return *d;
  }
};

// Lays out a four-byte big-endian length, the media type, then the content. For "audio/wav" the
// length bytes are 0, 0, 0, 9 and the content starts at offset 13. The media type is thereby
// sealed together with the bytes it describes.
std::string blobPlaintext(std::string_view media_type, std::string_view bytes) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(media_type.size());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out.append(media_type);
  out.append(bytes);
  return out;
}

base::Result<Blob> parseBlob(std::string_view plain) {
  if (plain.size() < 4) return base::Error::New("short blob");
  uint32_t n = 0;
  // The cast matters where char is signed: a byte of 0x80 would otherwise widen to 0xffffff80 and
  // spoil the higher bits.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(plain[i]);
  // The size is known to be at least 4, so the subtraction cannot wrap, whereas 4 + n could in 32
  // bits. A length equal to the remainder is valid and means empty content.
  if (plain.size() - 4 < n) return base::Error::New("short blob");
  return Blob{std::string(plain.substr(4 + n)), std::string(plain.substr(4, n))};
}

// Pairs compare by seconds first and nanoseconds second, so {5, 900} sorts before {6, 0}.
std::pair<int64_t, int32_t> timeKey(const Instant& t) { return {t.time.unix_seconds, t.time.nanos}; }

// The earliest instant at which g becomes due, if any.
std::optional<std::pair<int64_t, int32_t>> dueKey(const Generation& g) {
  std::optional<Instant> best;
  auto consider = [&](const Instant& t) {
    // A zero instant means no expiry. Were it compared, an unset field could pass for the earliest
    // time. With a record expiring at 300, one artifact at 200 and another unset, the result is
    // 200.
    if (t.IsZero()) return;
    if (!best || Compare(t, *best) < 0) best = t;
  };
  consider(g.record_expires_at);
  for (const Artifact& a : g.artifacts) consider(a.expires_at);
  for (const Artifact& a : g.input_artifacts) consider(a.expires_at);
  if (!best) return std::nullopt;
  // Index in UTC so that keys of different offsets compare as instants.
  return timeKey(*best);
}

}  // namespace

// The sealer is made first, so a key it refuses fails the call before anything is created on disk.
base::Result<std::unique_ptr<Spool>> Spool::Open(const std::string& dir, std::string_view key) {
  base::Result<Sealer> sealer = Sealer::Make(key);
  if (!sealer.ok()) return sealer.error();
  base::FileSystem& fs = base::Fs();
  // Lstat does not follow a final symbolic link, so a link in place of the directory is refused
  // below as not being one.
  base::Result<struct stat> st = fs.Lstat(dir);
  if (!st.ok()) {
    if (!base::Is(st.error(), base::ErrNotExist())) return st.error();
    if (base::Error err = fs.Mkdir(dir, 0700)) return err;
    // The new directory's name lives in its parent. Without this sync a crash could lose the
    // directory along with entries already reported as durable.
    base::Result<base::File> parent = fs.Open(base::filepath::Dir(dir), O_RDONLY | O_DIRECTORY, 0);
    if (!parent.ok()) return parent.error();
    base::Error serr = fs.Sync(*parent);
    (void)fs.Close(*parent);
    if (serr) return serr;
  } else if (!S_ISDIR(st->st_mode)) {
    return base::Errorf("synth spool: %s is not a directory", dir);
  }
  std::unique_ptr<Spool> s(new Spool(dir, std::move(*sealer)));
  base::Result<base::File> lock = fs.Open(dir + "/" + kLockName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!lock.ok()) return lock.error();
  // Stored before the flock is tried, so the destructor closes the file on each later error
  // return.
  s->lock_ = *lock;
  // LOCK_NB makes a held lock an immediate error instead of a wait. EWOULDBLOCK alone means
  // another holder; other failures are returned as they are.
  if (base::Error err = fs.Flock(s->lock_, LOCK_EX | LOCK_NB)) {
    if (base::SysErrorCode(err) == EWOULDBLOCK) {
      return base::Errorf("synth spool: %s is in use by another engine", dir);
    }
    return err;
  }
  // Only the lock holder may load, because load deletes temporary files and unbound entries, which
  // in a live spool may be another engine's write in progress.
  if (base::Error err = s->load()) return err;
  return s;
}

Spool::~Spool() {
  // Closing the descriptor releases the flock. It is not open when Open failed before reaching the
  // lock file.
  if (lock_.is_open()) (void)base::Fs().Close(lock_);
}

// The name serves both as the path and as the associated data for opening the seal. A failed open
// of the file is returned unchanged, which lets GetArtifact recognise one that is gone.
base::Result<std::string> Spool::readEntry(const std::string& name) const {
  base::Result<base::File> f = base::Fs().Open(dir_ + "/" + name, O_RDONLY | O_NOFOLLOW, 0);
  if (!f.ok()) return f.error();
  std::string data;
  char buf[65536];
  for (;;) {
    // A read may return less than the buffer holds, so the loop runs until it returns zero, the
    // end of the file.
    base::Result<size_t> n = base::Fs().Read(*f, buf, sizeof buf);
    if (!n.ok()) {
      base::File copy = *f;
      (void)base::Fs().Close(copy);
      return n.error();
    }
    if (*n == 0) break;
    data.append(buf, *n);
  }
  base::File copy = *f;
  (void)base::Fs().Close(copy);
  base::Result<std::string> plain = sealer_.Open(name, data);
  if (!plain.ok()) return base::Errorf("synth spool: entry %q: %w", name, plain.error());
  return plain;
}

// Makes a rename or removal in the directory durable; syncing a file does not cover its name. The
// directory is closed even when the sync fails, and the sync error takes precedence.
base::Error Spool::syncDir() {
  base::FileSystem& fs = base::Fs();
  base::Result<base::File> d = fs.Open(dir_, O_RDONLY | O_DIRECTORY, 0);
  if (!d.ok()) return d.error();
  base::Error err = fs.Sync(*d);
  base::Error cerr = fs.Close(*d);
  return err ? err : cerr;
}

base::Error Spool::writeEntry(const std::string& name, std::string_view plaintext) {
  base::Result<std::string> sealed = sealer_.Seal(name, plaintext);
  if (!sealed.ok()) return sealed.error();
  base::FileSystem& fs = base::Fs();
  // Created in the spool directory itself, since a rename is atomic only within one file system.
  base::Result<base::File> tmp = fs.CreateTemp(dir_, kTempPrefix);
  if (!tmp.ok()) return tmp.error();
  std::string tmp_path = tmp->path;
  base::Error err = fs.WriteAll(*tmp, *sealed);
  // The content must be on disk before the name points at it. Otherwise a crash could leave a
  // truncated entry under its final name, which would not authenticate and would make the next
  // Open fail.
  if (!err) err = fs.Sync(*tmp);
  base::Error cerr = fs.Close(*tmp);
  if (!err) err = cerr;
  if (!err) {
    // Up to this point an earlier entry of the same name is untouched, and a crash leaves just a
    // temporary file for load to delete.
    fs.Step("spool.beforeRename");
    err = fs.Rename(tmp_path, dir_ + "/" + name);
  }
  if (err) {
    (void)fs.Remove(tmp_path);
    return err;
  }
  return syncDir();
}

// The directory sync finishes one removal before the caller starts the next, so the order of two
// removals also holds across a crash.
base::Error Spool::removeEntry(const std::string& name) {
  if (base::Error err = base::Fs().Remove(dir_ + "/" + name)) return err;
  return syncDir();
}

void Spool::unindexLocked(const std::string& id) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  // The keys come from the stored record, not from a newer version, because those are the ones in
  // the sets. The record itself is therefore erased last.
  OrderKey ck{timeKey(it->second.created_at), id};
  by_creation_.erase(ck);
  queued_.erase(ck);
  // due_of_ remembers the key under which the id was filed, so it need not be worked out again
  // from the artifacts.
  auto d = due_of_.find(id);
  if (d != due_of_.end()) {
    by_due_.erase(OrderKey{d->second, id});
    due_of_.erase(d);
  }
  records_.erase(it);
}

// The old version is dropped first, since state and expiry may have changed. A generation that has
// left kQueued loses its old key and gets no new one. Each key in the ordered sets thus has its
// record in records_, which is why the listing methods may use at().
void Spool::indexLocked(const Generation& g) {
  unindexLocked(g.id);
  records_[g.id] = g;
  OrderKey ck{timeKey(g.created_at), g.id};
  by_creation_.insert(ck);
  if (g.state == kQueued) queued_.insert(ck);
  if (auto d = dueKey(g)) {
    due_of_[g.id] = *d;
    by_due_.insert(OrderKey{*d, g.id});
  }
}

// Runs before the spool is handed out, so it uses the Locked helpers without mu_. All recognised
// entries are read before the first deletion: one that cannot be opened ends the load with nothing
// removed.
base::Error Spool::load() {
  base::FileSystem& fs = base::Fs();
  base::Result<std::vector<base::DirEntry>> entries = fs.ReadDir(dir_);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> blob_names;
  std::vector<std::string> temps;
  for (const base::DirEntry& e : *entries) {
    const std::string& name = e.name;
    if (name == kLockName) continue;
    if (hasPrefix(name, kTempPrefix)) {
      temps.push_back(name);
      continue;
    }
    std::string_view rest = std::string_view(name).substr(2);
    // A name with this prefix but no well-formed id matches no branch, and is neither loaded nor
    // deleted.
    if (hasPrefix(name, kRecordPrefix) && IsHexID(rest)) {
      base::Result<std::string> plain = readEntry(name);
      if (!plain.ok()) return plain.error();
      Generation g;
      if (base::Error err = DecodeGeneration(*plain, &g)) return base::Errorf("synth spool: entry %q: %w", name, err);
      // The id inside must equal the one in the name, because later updates and removals build the
      // entry name from the id in memory.
      if (g.id != rest) return base::Errorf("synth spool: entry %q holds record %q", name, g.id);
      indexLocked(g);
    } else if (hasPrefix(name, kBindingPrefix) && isHex64(rest)) {
      base::Result<std::string> plain = readEntry(name);
      if (!plain.ok()) return plain.error();
      BindingFile b;
      if (base::Error err = jsonx::Unmarshal(*plain, &b, jsonx::Lenient())) {
        return base::Errorf("synth spool: entry %q: %w", name, err);
      }
      // Filed under the full entry name, the same string Put derives from a key, so the
      // idempotency key itself is never needed here.
      bindings_[name] = {b.digest, b.id};
    } else if (hasPrefix(name, kCommissionPrefix) && IsHexID(rest)) {
      base::Result<std::string> plain = readEntry(name);
      if (!plain.ok()) return plain.error();
      DesignCommissionRecord c;
      if (base::Error err = DecodeCommission(*plain, &c)) return base::Errorf("synth spool: entry %q: %w", name, err);
      if (c.id != rest) return base::Errorf("synth spool: entry %q holds commission %q", name, c.id);
      commissions_[c.id] = std::move(c);
    } else if (hasPrefix(name, kCommissionBindingPrefix) && isHex64(rest)) {
      base::Result<std::string> plain = readEntry(name);
      if (!plain.ok()) return plain.error();
      BindingFile b;
      if (base::Error err = jsonx::Unmarshal(*plain, &b, jsonx::Lenient())) {
        return base::Errorf("synth spool: entry %q: %w", name, err);
      }
      commission_bindings_[name] = b.id;
    } else if (hasPrefix(name, kBlobPrefix) && IsArtifactID(rest)) {
      // Blobs are authenticated here too: a tampered one fails the open.
      base::Result<std::string> plain = readEntry(name);
      if (!plain.ok()) return plain.error();
      if (!parseBlob(*plain).ok()) return base::Errorf("synth spool: entry %q is malformed", name);
      // Only the id is kept; the decrypted content is dropped after the check.
      blob_names.push_back(std::string(rest));
    }
  }
  for (const std::string& t : temps) {
    if (base::Error err = fs.Remove(dir_ + "/" + t)) return err;
  }
  // A binding names its record; a record that no binding names was left by
  // a Put interrupted between its two writes, and a binding whose record is
  // gone by a Remove interrupted between its two.
  std::set<std::string> bound;
  // After this loop each remaining binding names a loaded record, so Put can look it up with at().
  // The reverse map is filled on the way for Remove.
  for (auto it = bindings_.begin(); it != bindings_.end();) {
    if (records_.count(it->second.second) == 0) {
      if (base::Error err = removeEntry(it->first)) return err;
      it = bindings_.erase(it);
      continue;
    }
    bound.insert(it->second.second);
    binding_of_[it->second.second] = it->first;
    ++it;
  }
  // The ids are gathered first because unindexLocked erases from records_, which would invalidate
  // the iterator of a loop still running over it.
  std::vector<std::string> unbound;
  for (const auto& [id, g] : records_) {
    if (bound.count(id) == 0) unbound.push_back(id);
  }
  for (const std::string& id : unbound) {
    if (base::Error err = removeEntry(std::string(kRecordPrefix) + id)) return err;
    unindexLocked(id);
  }
  // The same for commissions and their bindings.
  std::set<std::string> commission_bound;
  for (auto it = commission_bindings_.begin(); it != commission_bindings_.end();) {
    if (commissions_.count(it->second) == 0) {
      if (base::Error err = removeEntry(it->first)) return err;
      it = commission_bindings_.erase(it);
      continue;
    }
    commission_bound.insert(it->second);
    commission_binding_of_[it->second] = it->first;
    ++it;
  }
  for (auto it = commissions_.begin(); it != commissions_.end();) {
    if (commission_bound.count(it->first)) {
      ++it;
      continue;
    }
    if (base::Error err = removeEntry(std::string(kCommissionPrefix) + it->first)) return err;
    it = commissions_.erase(it);
  }
  // Blobs that nothing lists are removed.
  std::set<std::string> listed;
  // Gathered only now that unbound records and commissions are gone, so a blob that only they
  // listed is removed in the same load.
  for (const auto& [id, c] : commissions_) {
    if (!c.preview_artifact_id.empty()) listed.insert(c.preview_artifact_id);
    if (!c.speech_artifact_id.empty()) listed.insert(c.speech_artifact_id);
  }
  for (const auto& [id, g] : records_) {
    for (const Artifact& a : g.artifacts) listed.insert(a.id);
    for (const Artifact& a : g.input_artifacts) listed.insert(a.id);
  }
  for (const std::string& b : blob_names) {
    if (b != kLoRAIndexID) continue;
    // The LoRA index is itself a blob that no record lists, so it is kept whenever it exists, and
    // the ids it names are kept with it.
    listed.insert(b);
    base::Result<std::string> plain = readEntry(std::string(kBlobPrefix) + b);
    if (!plain.ok()) return plain.error();
    base::Result<Blob> blob = parseBlob(*plain);
    std::vector<IndexEntry> index;
    // An index that does not decode keeps every LoRA: the engine reports it.
    if (!blob.ok() || jsonx::Unmarshal(blob->bytes, &index, jsonx::Lenient())) {
      for (const std::string& other : blob_names) {
        if (IsLoRAID(other)) listed.insert(other);
      }
    }
    for (const IndexEntry& e : index) listed.insert(e.id);
  }
  // If blobs A and B exist and the lists name A and C, A is kept, B is deleted, and C never enters
  // blobs_, so asking for it answers not found.
  for (const std::string& b : blob_names) {
    if (listed.count(b)) {
      blobs_.insert(b);
      continue;
    }
    if (base::Error err = removeEntry(std::string(kBlobPrefix) + b)) return err;
  }
  return {};
}

base::Result<std::vector<Generation>> Spool::Due(const base::Context& ctx, const Instant& now) {
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Generation> out;
  base::Time utc = base::WithOffset(now.time, 0);
  TimeKey limit{utc.unix_seconds, utc.nanos};
  // The set is sorted by time, so the walk stops at the first later key. With expiries at 100, 200
  // and 300 and now at 200, the first two are returned: an expiry equal to now is due.
  for (const OrderKey& k : by_due_) {
    if (k.first > limit) break;
    out.push_back(records_.at(k.second));
  }
  return out;
}

base::Result<std::optional<Generation>> Spool::Get(const base::Context& ctx, const std::string& id) {
  if (base::Error err = ctx.Err()) return err;
  // A malformed id gets the same answer as an unknown one, an empty optional and not an error.
  // GetArtifact, in contrast, fails with kNotFound.
  if (!IsHexID(id)) return std::optional<Generation>();
  std::lock_guard<std::mutex> l(mu_);
  auto it = records_.find(id);
  if (it == records_.end()) return std::optional<Generation>();
  return std::optional<Generation>(it->second);
}

base::Result<Blob> Spool::GetArtifact(const base::Context& ctx, const std::string& id) {
  if (base::Error err = ctx.Err()) return err;
  if (!IsArtifactID(id)) return Fail(kNotFound);
  {
    // The lock covers just the set lookup. The file is read without it, so a large blob does not
    // hold up other calls.
    std::lock_guard<std::mutex> l(mu_);
    if (blobs_.count(id) == 0) return Fail(kNotFound);
  }
  base::Result<std::string> plain = readEntry(std::string(kBlobPrefix) + id);
  if (!plain.ok()) {
    // The blob may be deleted between the lookup and the read; that too is answered as not found.
    if (base::Is(plain.error(), base::ErrNotExist())) return Fail(kNotFound);
    return plain.error();
  }
  return parseBlob(*plain);
}

base::Result<std::vector<Generation>> Spool::List(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Generation> out;
  out.reserve(by_creation_.size());
  for (const OrderKey& k : by_creation_) out.push_back(records_.at(k.second));
  return out;
}

base::Result<PutResult> Spool::Put(const base::Context&, const std::string& key, const Binding& binding) {
  const Generation& g = binding.generation;
  if (!IsHexID(g.id)) return base::Errorf("synth spool: record id %q is not an engine id", g.id);
  std::lock_guard<std::mutex> l(mu_);
  std::string bname = std::string(kBindingPrefix) + sealer_.NameFor(key);
  auto it = bindings_.find(bname);
  // A known key writes nothing and returns the stored digest and record with false. The digests
  // are not compared here, so a caller that cares must do so.
  if (it != bindings_.end()) {
    return PutResult{Binding{it->second.first, records_.at(it->second.second)}, false};
  }
  // A new key may not take over an existing id, which keeps one binding to each record.
  if (records_.count(g.id)) return base::Errorf("synth spool: record %q exists", g.id);
  // Both texts are encoded before either is written, so an encoding error leaves the disk as it
  // was.
  base::Result<std::string> wire = EncodeGeneration(g);
  if (!wire.ok()) return wire.error();
  base::Result<std::string> bind = jsonx::Marshal(BindingFile{binding.digest, g.id});
  if (!bind.ok()) return bind.error();
  // The record first, then the binding: Open removes a record without one.
  if (base::Error err = writeEntry(std::string(kRecordPrefix) + g.id, *wire)) return err;
  base::Fs().Step("spool.put.recordWritten");
  // Without its binding the record is of no use, so it is taken back. The result of that is
  // ignored, because a record left without a binding is dropped by the next load.
  if (base::Error err = writeEntry(bname, *bind)) {
    (void)removeEntry(std::string(kRecordPrefix) + g.id);
    return err;
  }
  bindings_[bname] = {binding.digest, g.id};
  binding_of_[g.id] = bname;
  indexLocked(g);
  return PutResult{binding, true};
}

// An existing blob under this id is replaced. A new one that nothing lists lasts only until the
// next Open, so the record naming it has to be stored before then.
base::Error Spool::PutArtifact(const base::Context&, const std::string& id, const std::string& media_type,
                               const std::string& bytes) {
  if (!IsArtifactID(id)) return Fail(kInvalidInput, "artifact_id");
  std::lock_guard<std::mutex> l(mu_);
  if (base::Error err = writeEntry(std::string(kBlobPrefix) + id, blobPlaintext(media_type, bytes))) return err;
  blobs_.insert(id);
  return {};
}

base::Result<std::vector<Generation>> Spool::Queued(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return err;
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Generation> out;
  // Oldest first, with the id breaking ties, because the set uses the same keys as by_creation_.
  for (const OrderKey& k : queued_) out.push_back(records_.at(k.second));
  return out;
}

base::Error Spool::Remove(const base::Context&, const std::string& id) {
  if (!IsHexID(id)) return Fail(kNotFound);
  std::lock_guard<std::mutex> l(mu_);
  if (records_.count(id) == 0) return Fail(kNotFound);
  auto b = binding_of_.find(id);
  // The binding goes first: a crash before the second removal leaves an unbound record, and the
  // next load completes the job. If that second removal merely fails, the record stays in memory
  // without a binding, and another Remove skips this block and tries again. Blobs the record lists
  // are not touched.
  if (b != binding_of_.end()) {
    if (base::Error err = removeEntry(b->second)) return err;
    bindings_.erase(b->second);
    binding_of_.erase(b);
  }
  if (base::Error err = removeEntry(std::string(kRecordPrefix) + id)) return err;
  unindexLocked(id);
  return {};
}

base::Error Spool::UpdateGeneration(const base::Context&, const std::string& id, const Generation& g) {
  if (!IsHexID(id)) return Fail(kNotFound);
  std::lock_guard<std::mutex> l(mu_);
  if (records_.count(id) == 0) return Fail(kNotFound);
  Generation stored = g;
  // The id argument wins over the one in g, so the stored record always matches its entry name, as
  // load demands.
  stored.id = id;
  base::Result<std::string> wire = EncodeGeneration(stored);
  if (!wire.ok()) return wire.error();
  if (base::Error err = writeEntry(std::string(kRecordPrefix) + id, *wire)) return err;
  // Files the new version again, which moves it in or out of queued_ and changes its due time. The
  // binding needs no rewrite, as it holds just the digest and the id.
  indexLocked(stored);
  return {};
}

base::Error Spool::DeleteArtifact(const base::Context&, const std::string& id) {
  if (!IsArtifactID(id)) return Fail(kNotFound);
  std::lock_guard<std::mutex> l(mu_);
  // Records are not consulted: one that lists this id keeps listing it after the blob is gone.
  if (blobs_.count(id) == 0) return Fail(kNotFound);
  if (base::Error err = removeEntry(std::string(kBlobPrefix) + id)) return err;
  blobs_.erase(id);
  return {};
}

base::Result<BoundCommission> Spool::BindDesignCommission(const base::Context&, const std::string& key,
                                                          const DesignCommissionRecord& record) {
  if (!IsHexID(record.id)) return base::Errorf("synth spool: commission id %q is not an engine id", record.id);
  std::lock_guard<std::mutex> l(mu_);
  std::string bname = std::string(kCommissionBindingPrefix) + sealer_.NameFor(key);
  auto it = commission_bindings_.find(bname);
  // A taken key returns the commission as it stands now, with false, and the record passed in is
  // ignored.
  if (it != commission_bindings_.end()) return BoundCommission{commissions_.at(it->second), false};
  if (commissions_.count(record.id)) return base::Errorf("synth spool: commission %q exists", record.id);
  base::Result<std::string> wire = EncodeCommission(record);
  if (!wire.ok()) return wire.error();
  base::Result<std::string> bind = jsonx::Marshal(BindingFile{record.binding_hash, record.id});
  if (!bind.ok()) return bind.error();
  if (base::Error err = writeEntry(std::string(kCommissionPrefix) + record.id, *wire)) return err;
  base::Fs().Step("spool.bindCommission.recordWritten");
  // Undone as in Put, so that a failed call does not keep the commission's id occupied on disk.
  if (base::Error err = writeEntry(bname, *bind)) {
    (void)removeEntry(std::string(kCommissionPrefix) + record.id);
    return err;
  }
  commission_bindings_[bname] = record.id;
  commission_binding_of_[record.id] = bname;
  commissions_[record.id] = record;
  return BoundCommission{record, true};
}

base::Result<DesignCommissionRecord> Spool::GetDesignCommission(const base::Context&, const std::string& id) {
  if (!IsHexID(id)) return Fail(kNotFound);
  std::lock_guard<std::mutex> l(mu_);
  auto it = commissions_.find(id);
  if (it == commissions_.end()) return Fail(kNotFound);
  return it->second;
}

base::Result<std::vector<DesignCommissionRecord>> Spool::ListDesignCommissions(const base::Context&) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<DesignCommissionRecord> out;
  out.reserve(commissions_.size());
  // In order of id, the map's own order, unlike List, which goes by creation time.
  for (const auto& [id, c] : commissions_) out.push_back(c);
  return out;
}

base::Error Spool::RemoveDesignCommission(const base::Context&, const std::string& id) {
  if (!IsHexID(id)) return Fail(kNotFound);
  std::lock_guard<std::mutex> l(mu_);
  if (commissions_.count(id) == 0) return Fail(kNotFound);
  auto b = commission_binding_of_.find(id);
  // The same order as in Remove, binding before commission, so load can finish an interrupted
  // removal.
  if (b != commission_binding_of_.end()) {
    if (base::Error err = removeEntry(b->second)) return err;
    commission_bindings_.erase(b->second);
    commission_binding_of_.erase(b);
  }
  if (base::Error err = removeEntry(std::string(kCommissionPrefix) + id)) return err;
  commissions_.erase(id);
  return {};
}

base::Error Spool::UpdateDesignCommission(const base::Context&, const DesignCommissionRecord& record) {
  if (!IsHexID(record.id)) return Fail(kNotFound);
  std::lock_guard<std::mutex> l(mu_);
  if (commissions_.count(record.id) == 0) return Fail(kNotFound);
  base::Result<std::string> wire = EncodeCommission(record);
  if (!wire.ok()) return wire.error();
  // Replaces the whole commission in one write. Its binding entry stays as it is, since load takes
  // nothing but the id from it.
  if (base::Error err = writeEntry(std::string(kCommissionPrefix) + record.id, *wire)) return err;
  commissions_[record.id] = record;
  return {};
}

}  // namespace synth
