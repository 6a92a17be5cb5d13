/*
 * Serves prompts, schemas and other text artifacts from a directory whose registry.json says which
 * file belongs to which prompt id. Open parses that index into a read-only snapshot; lookups take
 * a shared pointer to it under mu_ and read files with the lock released, so a refresh can swap
 * the snapshot while they finish with the old one. mu_ also guards the three caches and the hit
 * counters. Prompts expire after 300 seconds, while cached schema texts and templates stay until
 * RefreshCache, which also rereads the index.
 */
#include "zarnu-tools/code/src/bot/fsregistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot {
namespace {

using errors::kCodeGeneral;
using errors::kCodeMalformed;
using errors::kCodeNotFound;
using errors::NewBotError;
using errors::NewBotErrorWithCause;
using prompts::Value;

// Looks through wrapped causes, so a missing file can be reported as not found and other read
// failures as general errors.
bool isNotExist(const base::Error& err) { return base::Is(err, base::ErrNotExist()); }

Value stringList(const std::vector<std::string>& items) {
  std::vector<Value> out;
  for (const std::string& s : items) out.push_back(Value::String(s));
  return Value::Array(std::move(out));
}

// Removes a single final newline; of two, the first stays.
std::string trimOneNewline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The numbers of a version. Parts that the text leaves out stay zero.
struct Semver {
  long long part[3] = {0, 0, 0};
};

bool parseSemver(const std::string& text, Semver* out) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (s.empty()) return false;
  int n = 0;
  while (true) {
    size_t dot = s.find('.');
    // When no dot is left, dot is npos and substr returns the whole rest.
    std::string_view piece = s.substr(0, dot);
    // A fourth part stops here, before it could be written past the end of part.
    if (n == 3) return false;
    // from_chars does not accept a plus sign, so one is taken off first.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    long long v = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // ptr must have reached the end, or the "-beta" of "2-beta" would go unnoticed.
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) return false;
    out->part[n++] = v;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return true;
}

// Probes the keys from id-v10 down to id-v1 and returns the first that exists and is not
// deprecated: with v3 deprecated and v2 in use, that is id-v2. If none qualifies, the bare id is
// returned unchecked, so the caller must still look it up.
std::string findPrimarySystemPromptKey(const RegistryMetadata& m, const std::string& id) {
  for (int n = 10; n >= 1; --n) {
    std::string key = base::Sprintf("%s-v%d", id, n);
    auto it = m.system_prompts.find(key);
    if (it != m.system_prompts.end() && !it->second.deprecated) return key;
  }
  return id;
}

// Lists an entry's versions, newest first. Items without a version are dropped, the first of
// several with the same version text wins, and one without a file takes the entry's template file.
// The entry's own version joins the list only if it is not there yet.
std::vector<PromptVersion> availableVersions(const PromptRegistryEntry& e) {
  PromptVersion current{e.version, e.template_file, "", "", e.deprecated || e.status == "deprecated"};
  // This yields one element even if the entry's version is empty. The result is empty only when
  // versions holds nothing but blank versions and the entry has none of its own.
  if (e.versions.empty()) return {current};
  std::vector<PromptVersion> out;
  // Compares text, not numbers: "1.0" and "1.0.0" are both kept, and the stable sort leaves such
  // equals in their listed order.
  auto kept = [&](const std::string& v) {
    return std::any_of(out.begin(), out.end(), [&](const PromptVersion& p) { return p.version == v; });
  };
  // v is a copy, because the entry belongs to a shared snapshot and must not change.
  for (PromptVersion v : e.versions) {
    if (v.version.empty() || kept(v.version)) continue;
    if (v.file.empty()) v.file = e.template_file;
    out.push_back(std::move(v));
  }
  if (!current.version.empty() && !kept(current.version)) out.push_back(current);
  std::stable_sort(out.begin(), out.end(), [](const PromptVersion& a, const PromptVersion& b) {
    return CompareSemver(a.version, b.version) > 0;
  });
  return out;
}

}  // namespace

// Returns 1, 0 or -1. Two versions that parse compare by number, so "1.10" ranks above "1.9" and
// "v1" equals "1.0.0". If either does not parse, both are compared as plain text.
int CompareSemver(const std::string& a, const std::string& b) {
  Semver x, y;
  if (!parseSemver(a, &x) || !parseSemver(b, &y)) return a < b ? -1 : (a > b ? 1 : 0);
  for (int i = 0; i < 3; ++i) {
    if (x.part[i] != y.part[i]) return x.part[i] > y.part[i] ? 1 : -1;
  }
  return 0;
}

// Drops one HTML comment that opens the text, along with the white space around it, so "<!-- note
// --> Hi" gives "Hi". Text that opens with something else, or whose comment is never closed, comes
// back whole, leading white space included.
std::string StripAuthoringNote(const std::string& text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos || text.compare(i, 4, "<!--") != 0) return text;
  size_t close = text.find("-->", i);
  if (close == std::string::npos) return text;
  size_t rest = text.find_first_not_of(" \t\r\n", close + 3);
  return rest == std::string::npos ? "" : text.substr(rest);
}

// Builds a shallow summary of a JSON schema; properties nested inside a property are not followed.
// Only invalid JSON or a root that is not an object is an error. Members of an unexpected type are
// skipped and leave their part of the summary empty.
base::Result<PromptResponseSchema> ParseSchemaSummary(std::string_view bytes, const std::string& id) {
  base::Result<Value> root = prompts::ParseJSON(bytes);
  base::Error cause = root.ok() ? base::Error() : root.error();
  if (root.ok() && !IsObject(*root)) cause = base::Error::New("schema is not a JSON object");
  if (cause) return NewBotErrorWithCause(kCodeMalformed, base::Sprintf("failed to parse schema JSON: %s", id), cause);
  PromptResponseSchema s;
  // The name is the id asked for, whatever the document says, so loadPrompt can take an empty
  // schema.name to mean that no schema was loaded.
  s.name = id;
  if (const Value* v = Find(*root, "version"); v && IsString(*v)) s.version = v->string;
  if (const Value* r = Find(*root, "required"); r && IsArray(*r)) {
    for (const Value& item : r->array) {
      if (IsString(item)) s.required.push_back(item.string);
    }
  }
  if (const Value* props = Find(*root, "properties"); props && IsObject(*props)) {
    for (const auto& [name, p] : props->object) {
      if (!IsObject(p)) continue;
      FieldSchema f;
      // A type given as a list, such as ["string", "null"], is not a string and leaves f.type
      // empty.
      if (const Value* t = Find(p, "type"); t && IsString(*t)) f.type = t->string;
      if (const Value* d = Find(p, "description"); d && IsString(*d)) f.description = d->string;
      if (const Value* it = Find(p, "items"); it && IsObject(*it)) {
        if (const Value* t = Find(*it, "type"); t && IsString(*t)) f.items = t->string;
      }
      s.fields[name] = f;
    }
  }
  return s;
}

// metadata_path_ is built from base_dir_, so the class must declare base_dir_ first: members are
// initialised in order of declaration, not in the order written here.
FileSystemPromptRegistry::FileSystemPromptRegistry(std::string dir, base::Clock clock)
    : base_dir_(std::move(dir)),
      metadata_path_(base::filepath::Join({base_dir_, "registry.json"})),
      clock_(std::move(clock)) {}

// Loads the index before handing the object out. GetPrompt and other lookups dereference the
// snapshot without a null test and depend on this.
base::Result<std::shared_ptr<FileSystemPromptRegistry>> FileSystemPromptRegistry::Open(const std::string& dir,
                                                                                       base::Clock clock) {
  base::Result<struct stat> st = base::Fs().Stat(dir);
  if (!st.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("prompt directory does not exist: %s", dir), st.error());
  }
  if (!S_ISDIR(st->st_mode)) return NewBotError(kCodeGeneral, base::Sprintf("path is not a directory: %s", dir));
  std::shared_ptr<FileSystemPromptRegistry> reg(new FileSystemPromptRegistry(dir, std::move(clock)));
  base::Result<std::string> bytes = base::ReadFile(reg->metadata_path_);
  base::Error err;
  if (!bytes.ok()) {
    err = NewBotErrorWithCause(kCodeGeneral, "failed to read registry metadata", bytes.error());
  } else {
    base::Result<std::shared_ptr<const RegistryMetadata>> m = ParseRegistryMetadata(*bytes);
    if (!m.ok()) {
      err = base::Errorf("loadMetadata: %w", m.error());
    } else {
      std::unique_lock lock(reg->mu_);
      reg->metadata_ = *m;
    }
  }
  if (err) return base::Errorf("NewFileSystemPromptRegistry: %w", err);
  return reg;
}

// Copies the pointer under the shared lock. The copy keeps its snapshot alive even after
// RefreshCache installs a new one.
std::shared_ptr<const RegistryMetadata> FileSystemPromptRegistry::metadata() const {
  std::shared_lock lock(mu_);
  return metadata_;
}

// path is relative to the registry directory. An empty path is reported as not existing, without
// touching the disk.
base::Result<std::string> FileSystemPromptRegistry::ReadArtifactFile(const std::string& path) const {
  if (path.empty()) return base::Errorf("open : %w", base::ErrNotExist());
  base::Result<std::string> bytes = base::ReadFile(base::filepath::Join({base_dir_, path}));
  if (!bytes.ok()) return base::Errorf("read artifact file %q: %w", path, bytes.error());
  return bytes;
}

// Reads the template and the schema file, then validates the result, so that GetPrompt caches only
// complete prompts. The template is kept exactly as read; the leading note is stripped only in
// LoadPromptTemplate and the artifact loaders.
base::Result<Prompt> FileSystemPromptRegistry::loadPrompt(const std::string& id, const PromptRegistryEntry& e) const {
  std::string tpath = base::filepath::Join({base_dir_, e.template_file});
  base::Result<std::string> templ = base::ReadFile(tpath);
  if (!templ.ok()) {
    if (isNotExist(templ.error())) return NewBotError(kCodeNotFound, "template not found: " + e.template_file);
    return NewBotErrorWithCause(kCodeGeneral, "failed to read prompt template: " + tpath, templ.error());
  }
  Prompt p;
  if (!e.schema_file.empty()) {
    std::string spath = base::filepath::Join({base_dir_, e.schema_file});
    base::Result<std::string> schema = base::ReadFile(spath);
    if (!schema.ok()) {
      if (isNotExist(schema.error())) return NewBotError(kCodeNotFound, "schema not found: " + e.schema_file);
      return NewBotErrorWithCause(kCodeGeneral, "failed to read schema file: " + spath, schema.error());
    }
    base::Result<PromptResponseSchema> summary = ParseSchemaSummary(*schema, id);
    if (!summary.ok()) return base::Errorf("loadPromptFromRegistry: %w", summary.error());
    p.schema = std::move(*summary);
  }
  p.name = id;
  p.version = e.version;
  p.templ = std::move(*templ);
  p.metadata = {{"analyzer", Value::String(e.analyzer)},
                {"domain", Value::String(e.domain)},
                {"type", Value::String(e.type)},
                {"description", Value::String(e.description)},
                {"outputFormat", Value::String(e.output_format)},
                {"systemPromptKey", Value::String(e.system_prompt_key)},
                {"requiredVariables", stringList(e.required_variables)},
                {"optionalVariables", stringList(e.optional_variables)},
                {"capabilities", stringList(e.capabilities)}};
  // The first check that fails decides the message. The last one needs at least one property that
  // is a JSON object, since ParseSchemaSummary skips the others.
  const char* missing = nullptr;
  if (p.name.empty()) {
    missing = "prompt missing required field: name";
  } else if (p.version.empty()) {
    missing = "prompt missing required field: version";
  } else if (p.templ.empty()) {
    missing = "prompt missing required field: template";
  } else if (p.schema.name.empty()) {
    missing = "prompt missing required field: schema.name";
  } else if (p.schema.fields.empty()) {
    missing = "prompt schema has no fields";
  }
  if (missing) return base::Errorf("loadPromptFromRegistry: validate prompt: %w", NewBotError(kCodeMalformed, missing));
  return p;
}

base::Result<Prompt> FileSystemPromptRegistry::GetPrompt(const base::Context&, const std::string& id,
                                                         const std::string& version) {
  std::string key = id + ":" + version;
  base::Time now = base::Now(clock_);
  {
    std::shared_lock lock(mu_);
    auto it = cache_.find(key);
    // An entry is valid strictly before expires_at; at that very instant it already counts as a
    // miss.
    if (it != cache_.end() && base::Compare(now, it->second.expires_at) < 0) {
      // The copy must be made before the unlock. Counting the hit needs the exclusive lock, and a
      // shared lock cannot be upgraded, so there is a gap in which another thread may erase or
      // replace the entry that it points to.
      Prompt p = it->second.prompt;
      lock.unlock();
      std::unique_lock w(mu_);
      ++cache_hits_;
      return p;
    }
  }
  std::shared_ptr<const RegistryMetadata> m;
  {
    std::unique_lock w(mu_);
    // Counted before the lookup, so a call that ends in an error is a miss as well.
    ++cache_misses_;
    m = metadata_;
  }
  const PromptRegistryEntry* e = m->LookupPrompt(id);
  if (!e || e->template_file.empty()) {
    return base::Errorf("GetPrompt: %w", NewBotError(kCodeNotFound, "prompt not found in registry: " + id));
  }
  // Runs with no lock held, so threads that miss together may each load the prompt; the last to
  // finish leaves its copy in the cache.
  base::Result<Prompt> p = loadPrompt(id, *e);
  std::unique_lock w(mu_);
  if (!p.ok()) {
    // After a failed load, nothing stays cached under this key, not even the expired entry.
    cache_.erase(key);
    return base::Errorf("GetPrompt: %w", p.error());
  }
  // The clock is read again here, so the 300 seconds run from the end of the load and not from the
  // start of the call.
  cache_[key] = CachedPrompt{*p, base::Add(base::Now(clock_), std::chrono::seconds(300))};
  return p;
}

base::Result<PromptResponseSchema> FileSystemPromptRegistry::GetSchema(const base::Context& ctx,
                                                                       const std::string& id) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  const PromptRegistryEntry* e = m->LookupPrompt(id);
  if (!e) return NewBotError(kCodeNotFound, "prompt not found in registry: " + id);
  // A declared schema file is read on each call and bypasses the caches, so an edit to it shows at
  // once.
  if (!e->schema_file.empty()) {
    std::string spath = base::filepath::Join({base_dir_, e->schema_file});
    base::Result<std::string> bytes = base::ReadFile(spath);
    if (!bytes.ok()) {
      if (isNotExist(bytes.error())) {
        return NewBotError(kCodeNotFound,
                           base::Sprintf("schema not found: %s (declared by prompt %s)", e->schema_file, id));
      }
      return NewBotErrorWithCause(kCodeGeneral,
                                  base::Sprintf("failed to read schema file: %s (declared by prompt %s)", spath, id),
                                  bytes.error());
    }
    return ParseSchemaSummary(*bytes, id);
  }
  base::Result<std::string> latest = GetLatestVersion(ctx, id);
  if (!latest.ok()) return base::Errorf("GetSchema: %w", latest.error());
  base::Result<Prompt> p = GetPrompt(ctx, id, *latest);
  if (!p.ok()) return base::Errorf("GetSchema: %w", p.error());
  return p->schema;
}

// Built from the index alone. No template is opened, so a prompt listed here may still fail to
// load.
base::Result<std::vector<PromptMetadata>> FileSystemPromptRegistry::ListPrompts(const base::Context&) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  std::vector<PromptMetadata> out;
  for (const auto& [id, e] : m->prompts) {
    out.push_back(PromptMetadata{
        id, e.description, e.version, e.description, {}, base::filepath::Join({base_dir_, e.template_file})});
  }
  return out;
}

base::Result<std::vector<PromptVersion>> FileSystemPromptRegistry::GetAvailableVersions(const base::Context&,
                                                                                        const std::string& id) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  const PromptRegistryEntry* e = m->LookupPrompt(id);
  if (!e) return NewBotError(kCodeNotFound, "prompt not found in registry: " + id);
  return availableVersions(*e);
}

base::Result<std::string> FileSystemPromptRegistry::GetLatestVersion(const base::Context& ctx, const std::string& id) {
  base::Result<std::vector<PromptVersion>> vs = GetAvailableVersions(ctx, id);
  if (!vs.ok()) return base::Errorf("GetLatestVersion: %w", vs.error());
  if (vs->empty()) return NewBotError(kCodeNotFound, "no versions found for prompt: " + id);
  for (const PromptVersion& v : *vs) {
    if (!v.deprecated) return v.version;
  }
  return vs->front().version;
}

// Matches the version text exactly, so "1.0" does not find "1.0.0" and gives a not-found error.
base::Result<bool> FileSystemPromptRegistry::IsDeprecated(const base::Context& ctx, const std::string& id,
                                                          const std::string& version) {
  base::Result<std::vector<PromptVersion>> vs = GetAvailableVersions(ctx, id);
  if (!vs.ok()) return base::Errorf("IsDeprecated: %w", vs.error());
  for (const PromptVersion& v : *vs) {
    if (v.version == version) return v.deprecated;
  }
  return NewBotError(kCodeNotFound, base::Sprintf("version not found: %s (version %s)", id, version));
}

base::Result<std::string> FileSystemPromptRegistry::GetSystemPrompt(const base::Context&, const std::string& id,
                                                                    const std::string& version) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  // A given version is appended as it stands, so "v2" looks up id-v2, which is served even if
  // deprecated. Without a version, deprecated numbered keys are passed over.
  std::string key = version.empty() ? findPrimarySystemPromptKey(*m, id) : id + "-" + version;
  auto it = m->system_prompts.find(key);
  if (it == m->system_prompts.end()) {
    return NewBotError(kCodeNotFound, base::Sprintf("system prompt not found: %s (version: %s)", id, version));
  }
  base::Result<std::string> bytes = ReadArtifactFile(it->second.file);
  // Any read failure gets the not-found code here, not just a missing file; the attached cause
  // tells them apart.
  if (!bytes.ok()) {
    return NewBotErrorWithCause(
        kCodeNotFound, base::Sprintf("system prompt %s declares %q, which could not be read", key, it->second.file),
        bytes.error());
  }
  return StripAuthoringNote(trimOneNewline(std::move(*bytes)));
}

// Shared body of LoadOutputTemplate and LoadInstructionBlock, with the flag choosing the key, the
// map and the member named in errors. A prompt that declares no key gets an empty string, whereas
// a declared key that is not in the index, or whose file cannot be read, is an error.
base::Result<std::string> FileSystemPromptRegistry::loadKeyedArtifact(const std::string& id, bool output_template) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  const PromptRegistryEntry* e = m->LookupPrompt(id);
  if (!e) return NewBotError(kCodeNotFound, "prompt not found in registry: " + id);
  const char* member = output_template ? "outputTemplateKey" : "instructionBlockKey";
  const std::string& key = output_template ? e->output_template_key : e->instruction_block_key;
  if (key.empty()) return std::string();
  // A reference avoids copying the map; it stays valid because m holds the snapshot.
  const auto& map = output_template ? m->output_templates : m->instruction_blocks;
  auto it = map.find(key);
  if (it == map.end()) {
    return NewBotError(kCodeNotFound,
                       base::Sprintf("prompt %s declares %s %q, which is not in the registry", id, member, key));
  }
  base::Result<std::string> bytes = ReadArtifactFile(it->second.file);
  if (!bytes.ok()) {
    return NewBotErrorWithCause(
        kCodeNotFound, base::Sprintf("%s %q declares %q, which could not be read", member, key, it->second.file),
        bytes.error());
  }
  return StripAuthoringNote(trimOneNewline(std::move(*bytes)));
}

base::Result<std::string> FileSystemPromptRegistry::LoadOutputTemplate(const base::Context&, const std::string& id) {
  return loadKeyedArtifact(id, true);
}

base::Result<std::string> FileSystemPromptRegistry::LoadInstructionBlock(const base::Context&, const std::string& id) {
  return loadKeyedArtifact(id, false);
}

// Finds the file by its name and not through the index: id "scene" reads
// schemas/scene-schema.json. The text is parsed only to reject invalid JSON and is returned as
// read. Failures are not cached, so the next call tries the file again.
base::Result<std::string> FileSystemPromptRegistry::LoadSchemaJSON(const base::Context&, const std::string& id) {
  {
    std::shared_lock lock(mu_);
    if (auto it = schema_cache_.find(id); it != schema_cache_.end()) return it->second;
  }
  std::string path = base::filepath::Join({base_dir_, "schemas", id + "-schema.json"});
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) {
    if (isNotExist(bytes.error())) return NewBotError(kCodeNotFound, "schema not found: " + id);
    return NewBotErrorWithCause(kCodeGeneral, "failed to read schema: " + path, bytes.error());
  }
  if (base::Result<Value> v = prompts::ParseJSON(*bytes); !v.ok()) {
    return NewBotErrorWithCause(kCodeMalformed, "invalid JSON in schema: " + id, v.error());
  }
  std::unique_lock w(mu_);
  schema_cache_[id] = *bytes;
  return bytes;
}

// Uses the file named in the index or, when there is no entry or no file name, one derived from
// the id: "scene" gives templates/scene.md. The leading note is stripped before the text is
// cached, so cached and fresh results agree.
base::Result<std::string> FileSystemPromptRegistry::LoadPromptTemplate(const base::Context&, const std::string& id) {
  std::shared_ptr<const RegistryMetadata> m;
  {
    std::shared_lock lock(mu_);
    if (auto it = template_cache_.find(id); it != template_cache_.end()) return it->second;
    // Copied under the lock already held. Calling metadata() here would lock mu_ a second time on
    // the same thread, which a standard shared mutex does not allow.
    m = metadata_;
  }
  const PromptRegistryEntry* e = m->LookupPrompt(id);
  std::string rel = e && !e->template_file.empty() ? e->template_file : "templates/" + id + ".md";
  std::string path = base::filepath::Join({base_dir_, rel});
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) {
    if (isNotExist(bytes.error())) return NewBotError(kCodeNotFound, "template not found: " + id);
    return NewBotErrorWithCause(kCodeGeneral, "failed to read template: " + path, bytes.error());
  }
  std::string text = StripAuthoringNote(*bytes);
  std::unique_lock w(mu_);
  template_cache_[id] = text;
  return text;
}

// Defaults are keyed by the domain followed by "Analyzer", so "scene" looks up "sceneAnalyzer".
// The id found is returned without checking that such a prompt exists.
base::Result<std::string> FileSystemPromptRegistry::GetDefaultPromptID(const base::Context&,
                                                                       const std::string& domain) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  if (!m) return NewBotError(kCodeNotFound, "registry metadata not loaded");
  auto it = m->defaults.find(domain + "Analyzer");
  if (it == m->defaults.end()) return NewBotError(kCodeNotFound, "no default prompt found for domain: " + domain);
  return it->second;
}

// entries counts the prompt cache alone, including expired prompts that have not been asked for
// again. Three hits and one miss give a ratio of 0.75; with no lookups it is 0, which avoids
// dividing by zero.
CacheStats FileSystemPromptRegistry::GetCacheStats() const {
  std::shared_lock lock(mu_);
  CacheStats s;
  s.entries = static_cast<int64_t>(cache_.size());
  s.hits = cache_hits_;
  s.misses = cache_misses_;
  int64_t total = s.hits + s.misses;
  s.hit_ratio = total > 0 ? static_cast<double>(s.hits) / static_cast<double>(total) : 0;
  return s;
}

// Holds the exclusive lock throughout, the file read included, so other calls that need mu_ wait.
// The caches and counters are cleared first: if registry.json then cannot be read or parsed, they
// are gone, but the previous metadata stays in use.
base::Error FileSystemPromptRegistry::RefreshCache() {
  std::unique_lock w(mu_);
  cache_.clear();
  schema_cache_.clear();
  template_cache_.clear();
  cache_hits_ = 0;
  cache_misses_ = 0;
  base::Result<std::string> bytes = base::ReadFile(metadata_path_);
  if (!bytes.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to read registry metadata", bytes.error());
  base::Result<std::shared_ptr<const RegistryMetadata>> m = ParseRegistryMetadata(*bytes);
  if (!m.ok()) return base::Errorf("loadMetadataLocked: %w", m.error());
  metadata_ = *m;
  return base::Error();
}

}  // namespace tools::bot
