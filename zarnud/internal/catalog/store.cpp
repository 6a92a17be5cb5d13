/*
 * Keeps an overlay of prompts in a folder: registry.json describes the prompts and their versions,
 * and each version's text has its own file under templates. An operation takes mu_ and loads the
 * registry afresh, so no registry state lives in memory between calls. Create and Update first ask
 * the base, then write the template, and save the registry last. Versions start as drafts, and
 * each later change works out again which version an artifact offers.
 */
#include "zarnud/internal/catalog/store.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "base/error.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/mkdirall.h"
#include "base/path_fits.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::catalog {

// Callers recognise this error and the three below with base::Is through the %w wraps. Each is
// built once and never freed, so the reference stays valid until the process ends.
const base::Error& ErrShadowsBase() {
  static const base::Error* e =
      new base::Error(base::Error::New("identity exists in the embedded base; the overlay may add, never shadow"));
  return *e;
}

const base::Error& ErrVersionExists() {
  static const base::Error* e =
      new base::Error(base::Error::New("version already exists; author a new version instead of editing one"));
  return *e;
}

const base::Error& ErrNotInOverlay() {
  static const base::Error* e = new base::Error(base::Error::New("not found in the authoring overlay"));
  return *e;
}

const base::Error& ErrAlreadyPublished() {
  static const base::Error* e = new base::Error(base::Error::New("version is already published"));
  return *e;
}

const jsonx::RecordDesc& Version::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("version", &Version::version),
      jsonx::Field("file", &Version::file),
      jsonx::Field("deprecated", &Version::deprecated),
      jsonx::Field("status", &Version::status, jsonx::kOmitEmpty),
  });
  return *d;
}

// The version member is written even when empty, which is how an artifact without a published
// version appears.
const jsonx::RecordDesc& Artifact::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("description", &Artifact::description, jsonx::kOmitEmpty),
      jsonx::Field("type", &Artifact::type, jsonx::kOmitEmpty),
      jsonx::Field("domain", &Artifact::domain, jsonx::kOmitEmpty),
      jsonx::Field("templateFile", &Artifact::template_file, jsonx::kOmitEmpty),
      jsonx::Field("schemaFile", &Artifact::schema_file, jsonx::kOmitEmpty),
      jsonx::Field("version", &Artifact::version),
      jsonx::Field("versions", &Artifact::versions),
      jsonx::Field("requiredVariables", &Artifact::required_variables, jsonx::kOmitEmpty),
      jsonx::Field("optionalVariables", &Artifact::optional_variables, jsonx::kOmitEmpty),
      jsonx::Field("outputFormat", &Artifact::output_format, jsonx::kOmitEmpty),
  });
  return *d;
}

// The whole of registry.json. Artifacts sit under their id as the map key, so the JSON of an
// Artifact does not repeat it.
struct Store::Registry {
  std::string version;
  std::string description;
  std::string last_updated;
  std::map<std::string, Artifact> prompts;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("version", &Registry::version),
        jsonx::Field("description", &Registry::description, jsonx::kOmitEmpty),
        jsonx::Field("lastUpdated", &Registry::last_updated, jsonx::kOmitEmpty),
        jsonx::Field("prompts", &Registry::prompts),
    });
    return *d;
  }
};

namespace {

constexpr char kRegistryName[] = "registry.json";
constexpr char kTemplatesDir[] = "templates";
// Serves both as the first version of a created prompt and as the registry's own version while no
// file exists.
constexpr char kFirstVersion[] = "1.0.0";

bool blank(const std::string& s) { return base::TrimWhiteSpace(s).empty(); }

// The path is relative to the overlay folder and is stored that way in the registry: "greet" at
// "1.0.0" gives templates/greet-1.0.0.md.
std::string templateRel(const std::string& id, const std::string& version) {
  return base::filepath::Join({kTemplatesDir, base::Sprintf("%s-%s.md", id, version)});
}

// A name that would leave the templates folder, or that a path call would
// cut short at a NUL.
bool unsafeName(const std::string& s) {
  // Two dots are refused anywhere in the name, so "a..b" is refused as well.
  return s.find('/') != std::string::npos || s.find('\\') != std::string::npos || s.find("..") != std::string::npos ||
         s.find('\0') != std::string::npos;
}

// Writes bytes to path with the given mode: created or emptied, written,
// synced, closed.
base::Error writeSynced(const std::string& path, std::string_view bytes, mode_t mode, std::string_view step) {
  base::Result<base::File> f = base::Fs().Open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f.ok()) return f.error();
  base::Error err = base::Fs().WriteAll(*f, bytes);
  if (!err) base::Fs().Step(std::string(step) + ".written");
  if (!err) err = base::Fs().Sync(*f);
  // The file is closed even after a failed step, and the earlier error wins over one from closing.
  base::Error closed = base::Fs().Close(*f);
  return err ? err : closed;
}

// Flushes the folder's entries; a file system that cannot sync folders
// does not fail the save, whose rename already replaced the file.
void syncFolder(const std::string& dir) {
  base::Result<base::File> d = base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!d.ok()) return;
  (void)base::Fs().Sync(*d);
  (void)base::Fs().Close(*d);
}

// Compares the exact text, so "1.0" and "1.0.0" are different versions. The pointer leads into
// a.versions and is valid only until that vector changes.
const Version* findVersion(const Artifact& a, const std::string& version) {
  for (const Version& v : a.versions) {
    if (v.version == version) return &v;
  }
  return nullptr;
}

// The three numbers of a version text.
std::array<int64_t, 3> semverParts(std::string_view v) {
  // Reading stops at the first piece that is not a whole number, and that piece and the ones after
  // it stay 0: "v1.2.3-beta" gives 1, 2, 0 and "2" gives 2, 0, 0.
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  std::array<int64_t, 3> parts = {0, 0, 0};
  for (int i = 0; i < 3; i++) {
    size_t dot = i < 2 ? v.find('.') : std::string_view::npos;
    std::string_view piece = base::TrimWhiteSpace(v.substr(0, dot));
    int64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // A piece must be used up entirely, and a number too large for 64 bits also ends the reading.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) break;
    parts[i] = n;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

// Orders by number first, so "1.10.0" comes after "1.9.0", where plain text order would reverse
// them.
int compareSemver(const std::string& a, const std::string& b) {
  std::array<int64_t, 3> pa = semverParts(a), pb = semverParts(b);
  for (int i = 0; i < 3; i++) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  // Equal numbers fall back to the text, so the result is 0 only for identical texts: "1.0" comes
  // before "1.0.0".
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Drafts and deprecated versions do not count. With 1.0.0 published, 1.1.0 published but
// deprecated and 2.0.0 a draft, the answer is "1.0.0"; with no candidate it is empty.
std::string latestPublished(const std::vector<Version>& versions) {
  std::string best;
  bool found = false;
  for (const Version& v : versions) {
    if (v.status != kStatusPublished || v.deprecated) continue;
    // The first candidate is taken without comparing it to the empty best.
    if (!found || compareSemver(v.version, best) > 0) best = v.version;
    found = true;
  }
  return best;
}

Store::Store(std::string dir, Base* base) : dir_(std::move(dir)), base_(base) {}

base::Result<Store::Registry> Store::load() const {
  base::Result<std::string> text = base::ReadFile(base::filepath::Join({dir_, kRegistryName}));
  Registry reg;
  if (!text.ok()) {
    // Only a missing file means an empty overlay. If another read error did too, the next save
    // would replace the existing registry with a nearly empty one.
    if (!base::Is(text.error(), base::ErrNotExist())) return base::Errorf("read overlay registry: %w", text.error());
    reg.version = kFirstVersion;
    return reg;
  }
  if (base::Error err = jsonx::Unmarshal(*text, &reg, jsonx::Lenient())) {
    return base::Errorf("parse overlay registry: %w", err);
  }
  return reg;
}

// Writes a temporary file beside the registry and renames it over the old one, so a reader of
// registry.json finds either the old text or the whole new one. The temporary name is fixed, so
// callers must hold mu_.
base::Error Store::save(const Registry& reg) const {
  if (base::Error err = base::MkdirAll(dir_, 0755)) return base::Errorf("create overlay dir: %w", err);
  jsonx::EncodeOptions options;
  options.indent = "  ";
  options.standard = true;
  base::Result<std::string> bytes = jsonx::MarshalWith(reg, options);
  if (!bytes.ok()) return base::Errorf("marshal overlay registry: %w", bytes.error());
  std::string path = base::filepath::Join({dir_, kRegistryName});
  std::string tmp = path + ".tmp";
  // The content is synced before the rename, so that the new name does not come to stand for data
  // that has not reached the disk.
  if (base::Error err = writeSynced(tmp, *bytes, 0644, "catalogRegistry")) {
    (void)base::Fs().Remove(tmp);
    return base::Errorf("write overlay registry: %w", err);
  }
  base::Fs().Step("catalogRegistry.beforeRename");
  if (base::Error err = base::Fs().Rename(tmp, path)) {
    (void)base::Fs().Remove(tmp);
    return base::Errorf("commit overlay registry: %w", err);
  }
  base::Fs().Step("catalogRegistry.afterRename");
  syncFolder(dir_);
  return {};
}

// Runs before save in both callers, so the registry never names a template that was not written.
// If the save then fails, the file stays behind unreferenced, and a retry empties and rewrites it.
base::Result<std::string> Store::writeTemplate(const std::string& id, const std::string& version,
                                               const std::string& content) const {
  if (unsafeName(id)) return base::Errorf("invalid prompt id %q", id);
  if (unsafeName(version)) return base::Errorf("invalid prompt version %q", version);
  std::string rel = templateRel(id, version);
  std::string path = base::filepath::Join({dir_, rel});
  // Checked before a folder or file is made, so a name that is too long leaves nothing behind.
  if (base::Error err = base::CheckPathFits(path)) {
    return base::Errorf("invalid prompt template name for %s@%s: %w", id, version, err);
  }
  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0755)) {
    return base::Errorf("create template dir: %w", err);
  }
  if (base::Error err = writeSynced(path, content, 0644, "catalogTemplate")) {
    return base::Errorf("write template: %w", err);
  }
  return rel;
}

base::Result<std::map<std::string, Artifact>> Store::List() {
  std::lock_guard<std::mutex> lock(mu_);
  base::Result<Registry> reg = load();
  if (!reg.ok()) return reg.error();
  return std::move(reg->prompts);
}

base::Result<std::string> Store::Content(const std::string& id, const std::string& version) {
  std::lock_guard<std::mutex> lock(mu_);
  base::Result<Registry> reg = load();
  if (!reg.ok()) return reg.error();
  auto it = reg->prompts.find(id);
  if (it == reg->prompts.end()) return base::Errorf("%q: %w", id, ErrNotInOverlay());
  const Version* v = findVersion(it->second, version);
  if (!v) return base::Errorf("%s@%s: %w", id, version, ErrNotInOverlay());
  // Status and deprecation are not looked at, so the text of a draft or a deprecated version can
  // be read too. The pointer v leads into reg, which must live until here.
  return base::ReadFile(base::filepath::Join({dir_, v->file}));
}

// Adds a prompt with its first version as a draft. The registry changes only in the local copy
// until save succeeds, so an error on the way leaves registry.json as it was.
base::Result<Artifact> Store::Create(const NewArtifact& a) {
  if (blank(a.id)) return base::Error::New("id is required");
  if (blank(a.content)) return base::Error::New("content is required");
  std::lock_guard<std::mutex> lock(mu_);
  // A null base skips the shadow check. Otherwise the base is asked under mu_, so other store
  // operations wait for its answer.
  if (base_) {
    base::Result<bool> in_base = base_->HasArtifact(a.id);
    if (!in_base.ok()) return base::Errorf("check base: %w", in_base.error());
    if (*in_base) return base::Errorf("%q: %w", a.id, ErrShadowsBase());
  }
  base::Result<Registry> reg = load();
  if (!reg.ok()) return reg.error();
  // An id already in the overlay is refused whatever versions it has; further versions go through
  // Update.
  if (reg->prompts.count(a.id)) return base::Errorf("%q: %w", a.id, ErrVersionExists());
  std::string file = templateRel(a.id, kFirstVersion);
  // Another prompt may already own the file: "a" at "b-1.0.0" uses templates/a-b-1.0.0.md, which
  // "a-b" at "1.0.0" would overwrite.
  for (const auto& [other_id, other] : reg->prompts) {
    for (const Version& v : other.versions) {
      if (v.file == file) return base::Errorf("%s@%s: %w", a.id, kFirstVersion, ErrVersionExists());
    }
  }
  base::Result<std::string> written = writeTemplate(a.id, kFirstVersion, a.content);
  if (!written.ok()) return written.error();
  Artifact art;
  art.description = a.description;
  art.type = a.type;
  art.domain = a.domain;
  art.template_file = *written;
  art.required_variables = a.required_variables;
  art.optional_variables = a.optional_variables;
  art.output_format = a.output_format;
  // The only version is a draft, so art.version stays empty until Publish.
  art.versions.push_back({kFirstVersion, *written, false, kStatusDraft});
  reg->prompts[a.id] = art;
  if (base::Error err = save(*reg)) return err;
  return art;
}

// Adds a new draft version and never changes an existing one. The id may be in the overlay already
// or only in the base, in which case the overlay gains an entry that holds just the added
// versions.
base::Result<Version> Store::Update(const std::string& id, const std::string& version, const std::string& content) {
  if (blank(version)) return base::Error::New("version is required");
  if (blank(content)) return base::Error::New("content is required");
  std::lock_guard<std::mutex> lock(mu_);
  if (base_) {
    base::Result<bool> in_base = base_->HasVersion(id, version);
    if (!in_base.ok()) return base::Errorf("check base: %w", in_base.error());
    if (*in_base) return base::Errorf("%s@%s: %w", id, version, ErrShadowsBase());
  }
  base::Result<Registry> reg = load();
  if (!reg.ok()) return reg.error();
  auto it = reg->prompts.find(id);
  if (it != reg->prompts.end()) {
    if (findVersion(it->second, version)) return base::Errorf("%s@%s: %w", id, version, ErrVersionExists());
  } else {
    // Without a base, the overlay's own ids are the only ones known.
    if (!base_) return base::Errorf("%q: %w", id, ErrNotInOverlay());
    base::Result<bool> in_base = base_->HasArtifact(id);
    if (!in_base.ok()) return base::Errorf("check base: %w", in_base.error());
    if (!*in_base) return base::Errorf("%q: %w", id, ErrNotInOverlay());
  }
  // Two (id, version) pairs can name one file ("a-b" at "1.0.0" and "a" at
  // "b-1.0.0"): writing the second would rewrite a version's content.
  std::string file = templateRel(id, version);
  for (const auto& [other_id, other] : reg->prompts) {
    for (const Version& v : other.versions) {
      if (v.file == file) return base::Errorf("%s@%s: %w", id, version, ErrVersionExists());
    }
  }
  base::Result<std::string> written = writeTemplate(id, version, content);
  if (!written.ok()) return written.error();
  // For an id known only to the base this creates an empty artifact, so its description, type and
  // variables stay empty.
  Artifact& art = reg->prompts[id];
  // Kept as a separate copy, because the sort below moves the elements of the vector.
  Version added{version, *written, false, kStatusDraft};
  art.versions.push_back(added);
  std::stable_sort(art.versions.begin(), art.versions.end(),
                   [](const Version& a, const Version& b) { return compareSemver(a.version, b.version) < 0; });
  // The new draft is not a candidate, so a published 1.0.0 stays on offer while 1.1.0 is being
  // drafted.
  art.version = latestPublished(art.versions);
  // Filled only when empty, so the field keeps naming the first template as later versions arrive.
  if (art.template_file.empty()) art.template_file = *written;
  if (base::Error err = save(*reg)) return err;
  return added;
}

// The shared path of Publish and Deprecate. It works on overlay entries alone and does not ask the
// base.
base::Result<Version> Store::mutateVersion(const std::string& id, const std::string& version, bool publish) {
  std::lock_guard<std::mutex> lock(mu_);
  base::Result<Registry> reg = load();
  if (!reg.ok()) return reg.error();
  auto it = reg->prompts.find(id);
  if (it == reg->prompts.end()) return base::Errorf("%q: %w", id, ErrNotInOverlay());
  Artifact& art = it->second;
  auto v =
      std::find_if(art.versions.begin(), art.versions.end(), [&](const Version& x) { return x.version == version; });
  if (v == art.versions.end()) return base::Errorf("%s@%s: %w", id, version, ErrNotInOverlay());
  if (publish) {
    // Publishing twice is an error, while deprecating twice succeeds and saves again.
    if (v->status == kStatusPublished) return base::Errorf("%s@%s: %w", id, version, ErrAlreadyPublished());
    v->status = kStatusPublished;
  } else {
    // The status is left as it is. Nothing in the store clears this flag, and publishing a
    // deprecated draft still does not put it on offer.
    v->deprecated = true;
  }
  Version changed = *v;
  // With 1.0.0 and 1.1.0 published, deprecating 1.1.0 moves the offer back to 1.0.0, and
  // deprecating both leaves it empty.
  art.version = latestPublished(art.versions);
  if (base::Error err = save(*reg)) return err;
  return changed;
}

base::Result<Version> Store::Publish(const std::string& id, const std::string& version) {
  return mutateVersion(id, version, true);
}

base::Result<Version> Store::Deprecate(const std::string& id, const std::string& version) {
  return mutateVersion(id, version, false);
}

}  // namespace zarnud::catalog
