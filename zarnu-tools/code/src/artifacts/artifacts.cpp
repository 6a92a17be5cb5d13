/*
 * Turns results into indented JSON files under a root folder and reads them back, with checks on
 * the way in. A caller builds a key with KeyForResult, and both writing methods then go through
 * put, which validates the result, reads what is stored through GetResult, and either stops or
 * writes. Listing walks the folders and reads candidates through GetResult too, so a lookup and a
 * listing agree on what counts as readable. The store object holds the root path and nothing else;
 * its state is the files themselves.
 */
#include "zarnu-tools/code/src/artifacts/artifacts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/encoding.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/mkdirs.h"

namespace tools::artifacts {
namespace {

// The stored file's members, in writing order.
struct Stored {
  std::string kind;
  std::string entityType;
  std::string entityId;
  std::string outputPath;
  std::string envelope;  // base64
  std::string model;
  std::string runAt;
  std::string inputDigest;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once on first use and never deleted, so the reference handed out stays valid even
    // while other statics are being destroyed at exit.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("kind", &Stored::kind),
        jsonx::Field("entityType", &Stored::entityType, jsonx::kOmitEmpty),
        jsonx::Field("entityId", &Stored::entityId, jsonx::kOmitEmpty),
        jsonx::Field("outputPath", &Stored::outputPath),
        jsonx::Field("envelope", &Stored::envelope),
        jsonx::Field("model", &Stored::model, jsonx::kOmitEmpty),
        jsonx::Field("runAt", &Stored::runAt),
        jsonx::Field("inputDigest", &Stored::inputDigest, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// Whether a key or prefix, joined under a root, stays beneath it.
bool staysUnderRoot(std::string_view rel) {
  // An absolute key is refused before cleaning. Cleaning then resolves inner dots: "a/../x.json"
  // becomes "x.json" and passes, while "a/../../x.json" becomes "../x.json" and is refused. The
  // test looks for "../" rather than "..", so a name such as "..x" is still allowed.
  if (base::filepath::IsAbs(rel)) return false;
  std::string cleaned = base::filepath::Clean(rel);
  return cleaned != ".." && cleaned.rfind("../", 0) != 0;
}

base::Error keyLeavesRoot(std::string_view key) { return base::Errorf("FSStore: key %q leaves the store root", key); }

// Callers run staysUnderRoot on the key first, because joining does not stop a ".." from climbing
// out of the root.
std::string pathOf(const std::string& root, std::string_view key) { return base::filepath::Join({root, key}); }

// Writes bytes over the file at path in place, mode 0600.
base::Error writeInPlace(const std::string& path, std::string_view bytes) {
  // O_TRUNC empties the old file before the new bytes arrive, so an interrupted write leaves a
  // partial file. GetResult reports one that no longer decodes as not found, which lets a later
  // put write over it.
  base::Result<base::File> f = base::Fs().Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!f.ok()) return f.error();
  base::File file = *f;
  base::Error err = base::Fs().WriteAll(file, bytes);
  // The mode given to Open applies only when the file is created; this brings a file that already
  // existed to 0600 as well.
  if (!err) err = base::Fs().Chmod(file, 0600);
  // Close runs even after a failed write or chmod, so the descriptor is released; the earlier
  // error wins over one from closing.
  base::Error closed = base::Fs().Close(file);
  return err ? err : closed;
}

}  // namespace

// One shared instance, made on first use, which callers match with base::Is through whatever
// context has been wrapped around it.
const base::Error& ErrArtifactNotFound() {
  static const base::Error e = base::Error::New("artifact not found");
  return e;
}

const base::Error& ErrArtifactConflict() {
  static const base::Error e = base::Error::New("artifact conflict");
  return e;
}

Prefix PrefixForJob(std::string_view job) { return "analysis-artifacts/" + std::string(job) + "/"; }

base::Error CheckOutputPath(std::string_view output_path) {
  bool leaves = base::filepath::IsAbs(output_path);
  size_t start = 0;
  // Looks at whole segments between slashes, without resolving them: "analysis/../x.json" is
  // refused though it would stay inside, and "analysis/a..b/x.json" passes. The bound start <=
  // size admits an empty last segment and keeps substr within range; after the last segment start
  // is size + 1 and the loop ends.
  while (!leaves && start <= output_path.size()) {
    size_t end = output_path.find('/', start);
    if (end == std::string_view::npos) end = output_path.size();
    if (output_path.substr(start, end - start) == "..") leaves = true;
    start = end + 1;
  }
  if (leaves) return base::Errorf("result output path %q leaves the package", output_path);
  return {};
}

base::Error Result::Validate() const {
  if (Kind.empty()) return base::Error::New("result kind required");
  if (OutputPath.empty()) return base::Error::New("result output path required");
  if (Envelope.empty()) return base::Error::New("result envelope required");
  // The optional lets the JSON text null decode as well as an object; an array such as [1] fails
  // here.
  std::optional<std::map<std::string, jsonx::RawValue>> object;
  if (base::Error err = jsonx::Unmarshal(Envelope, &object)) return base::Errorf("decode result envelope: %w", err);
  if (!EntityID.empty() && EntityType.empty()) return base::Error::New("result entity type required");
  if (base::Error err = CheckOutputPath(OutputPath)) return err;
  // The id becomes a file name in KeyForResult, so separators of either kind are refused. The ".."
  // check matches anywhere, which also rules out an id like "a..b".
  if (EntityID.find('/') != std::string::npos || EntityID.find('\\') != std::string::npos ||
      EntityID.find("..") != std::string::npos) {
    return base::Errorf("result entity id %q is not one path segment", EntityID);
  }
  return {};
}

std::string Result::Digest() const { return base::Sha256Hex(Envelope); }

base::Result<Key> KeyForResult(const Prefix& prefix, const Result& result) {
  if (prefix.empty()) return base::Error::New("artifact prefix required");
  if (base::Error err = result.Validate()) return err;
  if (!result.EntityID.empty()) {
    // The prefix is joined as it stands and must bring its own trailing slash. Prefix "p/", kind
    // "k", type "character" and id "amy" give "p/k/character/amy.json".
    return prefix + result.Kind + "/" + result.EntityType + "/" + result.EntityID + ".json";
  }
  return prefix + result.Kind + ".json";
}

bool SameResult(const Result& a, const Result& b) {
  // RunAt is compared as an instant, so the same moment under another offset still matches, as it
  // must after EncodeStored has moved it to UTC.
  return a.Kind == b.Kind && a.EntityType == b.EntityType && a.EntityID == b.EntityID && a.OutputPath == b.OutputPath &&
         a.Model == b.Model && a.Envelope == b.Envelope && a.InputDigest == b.InputDigest &&
         base::Compare(a.RunAt, b.RunAt) == 0;
}

base::Result<std::string> EncodeStored(const Result& result) {
  Stored s;
  s.kind = result.Kind;
  s.entityType = result.EntityType;
  s.entityId = result.EntityID;
  s.outputPath = result.OutputPath;
  // Base64 brings the envelope back byte for byte, spacing and member order included, so Digest
  // gives the same value after a round trip.
  s.envelope = base::Base64Encode(result.Envelope);
  s.model = result.Model;
  s.runAt = base::FormatRFC3339Nano(base::WithOffset(result.RunAt, 0));
  s.inputDigest = result.InputDigest;
  return jsonx::MarshalIndent(s, "  ");
}

base::Result<Result> DecodeStored(std::string_view bytes) {
  Stored s;
  if (base::Error err = jsonx::Unmarshal(bytes, &s)) return err;
  base::Result<std::string> envelope = base::Base64Decode(s.envelope);
  if (!envelope.ok()) return base::Wrap(envelope.error(), "envelope");
  base::Result<base::Time> at = base::ParseRFC3339(s.runAt);
  if (!at.ok()) return base::Wrap(at.error(), "runAt");
  Result r;
  r.Kind = s.kind;
  r.EntityType = s.entityType;
  r.EntityID = s.entityId;
  r.OutputPath = s.outputPath;
  r.Envelope = std::move(*envelope);
  r.Model = s.model;
  r.RunAt = *at;
  r.InputDigest = s.inputDigest;
  return r;
}

FSStore NewFSStore(std::string root) { return FSStore(std::move(root)); }

base::Result<Result> FSStore::GetResult(const base::Context& ctx, const Key& key) const {
  if (base::Error err = ctx.Err()) return base::Errorf("FSStore.GetResult: %w", err);
  if (!staysUnderRoot(key)) return keyLeavesRoot(key);
  base::Result<std::string> bytes = base::ReadFile(pathOf(root_, key));
  if (!bytes.ok()) {
    // A missing file and an undecodable one both become ErrArtifactNotFound, while other read
    // failures keep their own error. put depends on the difference: it writes after the first two
    // and gives up on the rest.
    if (base::Is(bytes.error(), base::ErrNotExist())) {
      return base::Errorf("FSStore.GetResult %s: %w", key, ErrArtifactNotFound());
    }
    return base::Errorf("FSStore.GetResult: read: %w", bytes.error());
  }
  base::Result<Result> r = DecodeStored(*bytes);
  if (!r.ok()) return base::Errorf("FSStore.GetResult %s: unreadable artifact: %w", key, ErrArtifactNotFound());
  return r;
}

base::Error FSStore::PutResult(const base::Context& ctx, const Key& key, const Result& result) const {
  return put(ctx, key, result, false);
}

base::Error FSStore::ReplaceResult(const base::Context& ctx, const Key& key, const Result& result) const {
  return put(ctx, key, result, true);
}

base::Error FSStore::put(const base::Context& ctx, const Key& key, const Result& result, bool replace) const {
  const char* op = replace ? "FSStore.ReplaceResult" : "FSStore.PutResult";
  if (base::Error err = ctx.Err()) return base::Errorf("%s: %w", op, err);
  if (key.empty()) return base::Errorf("%s: artifact key required", op);
  if (!staysUnderRoot(key)) return keyLeavesRoot(key);
  if (base::Error err = result.Validate()) return base::Errorf("%s: %w", op, err);
  base::Result<Result> stored = GetResult(ctx, key);
  if (stored.ok()) {
    // Returning here, before any folder is made or file opened, is what makes a repeated call free
    // of writes.
    if (SameResult(*stored, result)) return {};
    if (!replace) return base::Errorf("%s %s: %w", op, key, ErrArtifactConflict());
  } else if (!base::Is(stored.error(), ErrArtifactNotFound())) {
    // The stored content is unknown after such a read failure, so even a replace stops instead of
    // writing over it.
    return stored.error();
  }
  std::string path = pathOf(root_, key);
  if (base::Error err = tolq::makeDirectories(base::filepath::Dir(path), 0755))
    return base::Errorf("%s: create dir: %w", op, err);
  base::Result<std::string> bytes = EncodeStored(result);
  if (!bytes.ok()) return base::Errorf("%s: marshal: %w", op, bytes.error());
  if (base::Error err = writeInPlace(path, *bytes)) return base::Errorf("%s: write: %w", op, err);
  return {};
}

namespace {

// Appends the Ref of every readable stored result at or beneath path, depth
// first, entries of each folder in lexical order.
base::Error walk(const base::Context& ctx, const FSStore& store, const std::string& path, std::vector<Ref>* out) {
  // Lstat does not follow symbolic links, so a link to a folder is not descended into and cannot
  // lead the walk in circles.
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok()) return st.error();
  if (!S_ISDIR(st->st_mode)) {
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0) return {};
    base::Result<std::string> rel = base::filepath::Rel(store.root(), path);
    if (!rel.ok()) return base::Errorf("relative path for %s: %w", path, rel.error());
    base::Result<Result> r = store.GetResult(ctx, *rel);
    // A file that GetResult cannot return is left out without failing the listing.
    if (r.ok()) out->push_back(Ref{*rel, r->OutputPath, r->EntityID, r->EntityType});
    return {};
  }
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(path);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> names;
  for (const base::DirEntry& e : *entries) names.push_back(e.name);
  // Sorting makes the order independent of ReadDir. A folder "a" comes before a file "a.json",
  // being the shorter of two names with the same start.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (base::Error err = walk(ctx, store, path + "/" + name, out)) return err;
  }
  return {};
}

}  // namespace

base::Result<std::vector<Ref>> FSStore::ListResults(const base::Context& ctx, const Prefix& prefix) const {
  if (base::Error err = ctx.Err()) return base::Errorf("FSStore.ListResults: %w", err);
  if (!staysUnderRoot(prefix)) return keyLeavesRoot(prefix);
  std::vector<Ref> refs;
  // Clean drops the prefix's trailing slash, so walk can add "/" and a name. The prefix names a
  // path to start from, not a run of leading characters: "a/b" does not pick up "a/bc.json".
  base::Error err = walk(ctx, *this, base::filepath::Clean(pathOf(root_, prefix)), &refs);
  if (err) {
    // A job that has stored nothing yet has no folder, which counts as an empty listing.
    if (base::Is(err, base::ErrNotExist())) return std::vector<Ref>{};
    return base::Errorf("FSStore.ListResults: %w", err);
  }
  return refs;
}

}  // namespace tools::artifacts
