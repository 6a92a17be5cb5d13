// The artifact catalogue over a prompt directory (FileSystemPromptRegistry).
#include "zarnu-tools/code/src/bot/catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::bot {
namespace {

using errors::kCodeGeneral;
using errors::kCodeNotFound;
using errors::NewBotError;
using errors::NewBotErrorWithCause;

// Removes at most one line feed: "a\n\n" becomes "a\n", and a carriage return before it stays.
std::string trimOneNewline(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

// The directory and the extension are dropped, so "schemas/scene.json" gives "scene". Files with
// the same base name in different directories therefore share one id.
std::string schemaIDFromFile(const std::string& file) {
  std::string base = base::filepath::Base(file);
  std::string ext = base::filepath::Ext(base);
  return base.substr(0, base.size() - ext.size());
}

base::Error noSuchVersion(const std::string& id, const std::string& version) {
  return NewBotError(kCodeGeneral, base::Sprintf("artifact %s has no version %s", id, version));
}

// What a resolver found: the identity, the file to read and how the digest
// and the content are cut from its bytes.
struct Resolved {
  ArtifactMetadata meta;
  // Passed to ReadArtifactFile, and also shown to callers as meta.source.
  std::string file;
  bool trim_hash = false;     // digest over the bytes less one final line feed
  bool trim_content = false;  // content less one final line feed
  // Marks a system message, for which GetArtifact and hashListed treat an unreadable file
  // differently from other kinds.
  bool system = false;
};

}  // namespace

// Digests the bytes exactly as given; callers trim the final line feed first where the kind asks
// for it.
std::string ArtifactHash(std::string_view bytes) { return base::DigestText(bytes); }

// Parsing and execution fail with different prefixes, so the cause that RenderArtifact passes on
// shows which step went wrong.
base::Result<std::string> RenderArtifactContent(const std::string& content, const prompts::TemplateVars& vars) {
  base::Result<prompts::Template> t = prompts::ParseTemplate("artifact", content);
  if (!t.ok()) return base::Errorf("parse artifact template: %w", t.error());
  base::Result<std::string> out = t->Execute(vars, prompts::MissingKey::kZero);
  if (!out.ok()) return base::Errorf("render artifact template: %w", out.error());
  return out;
}

namespace {

// Resolves id through the five resolvers in order. A null result with no
// error means no resolver claimed the id.
base::Result<std::optional<Resolved>> resolve(const FileSystemPromptRegistry& reg, const RegistryMetadata& m,
                                              const std::string& id, const std::string& version) {
  // The first resolver that knows the id settles the matter, and a version it lacks is an error
  // rather than a reason to try the next. A prompt "x" with only version 2 thus hides a rubric "x"
  // at version 1, even when version 1 is asked for.
  std::string key;
  if (const PromptRegistryEntry* e = m.LookupPrompt(id, &key)) {
    Resolved r;
    // Reports the registry key that the lookup settled on, which differs from id when an alias was
    // requested.
    r.meta.id = key;
    r.meta.kind = "prompt";
    r.meta.domain = e->domain;
    r.meta.status = e->status;
    r.meta.description = e->description;
    // An empty version selects the entry's current one. Only other versions are searched for in
    // the list, so the current version need not appear there.
    if (version.empty() || version == e->version) {
      r.meta.version = e->version;
      r.file = e->template_file;
    } else {
      auto it = std::find_if(e->versions.begin(), e->versions.end(),
                             [&](const PromptVersion& v) { return v.version == version; });
      if (it == e->versions.end()) return noSuchVersion(id, version);
      r.meta.version = it->version;
      // A listed version without a file of its own falls back to the entry's current template.
      r.file = it->file.empty() ? e->template_file : it->file;
    }
    r.meta.source = r.file;
    return std::optional<Resolved>(r);
  }
  if (auto it = m.system_prompts.find(id); it != m.system_prompts.end()) {
    if (!version.empty() && version != it->second.version) return noSuchVersion(id, version);
    Resolved r;
    r.meta.id = id;
    r.meta.kind = "system_message";
    r.meta.version = it->second.version;
    r.meta.status = it->second.status;
    r.meta.description = it->second.description;
    r.meta.source = r.file = it->second.file;
    // Digest and content are both trimmed, so the hash covers exactly the text that GetArtifact
    // returns.
    r.trim_hash = r.trim_content = r.system = true;
    return std::optional<Resolved>(r);
  }
  // These point into m, so the caller must keep the metadata alive during the call; the methods
  // below do so by holding its shared_ptr.
  const std::pair<const std::map<std::string, ArtifactFileEntry>*, const char*> sections[] = {
      {&m.report_templates, "report_template"}, {&m.rubrics, "rubric"}, {&m.eval_fixtures, "eval_fixture"}};
  for (const auto& [section, kind] : sections) {
    auto it = section->find(id);
    if (it == section->end()) continue;
    if (!version.empty() && version != it->second.version) return noSuchVersion(id, version);
    Resolved r;
    r.meta.id = id;
    r.meta.kind = kind;
    r.meta.domain = it->second.domain;
    r.meta.version = it->second.version;
    r.meta.status = it->second.status;
    r.meta.description = it->second.description;
    r.meta.source = r.file = it->second.file;
    // Only the digest is trimmed: a file "a\n" is hashed as "a" but returned as "a\n". Comparing
    // the hash with the returned content has to allow for that.
    r.trim_hash = true;
    return std::optional<Resolved>(r);
  }
  for (const auto& [pid, e] : m.prompts) {
    if (e.schema_file.empty() || schemaIDFromFile(e.schema_file) != id) continue;
    // Schemas carry no version, so naming one is refused even though the id itself is known.
    if (!version.empty()) return noSuchVersion(id, version);
    Resolved r;
    r.meta.id = id;
    r.meta.kind = "schema";
    r.meta.source = r.file = e.schema_file;
    return std::optional<Resolved>(r);
  }
  // The id becomes part of a file name below, so separators, ".." and the empty id are turned away
  // to keep the path directly inside the schemas directory.
  bool plain = id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
               id.find("..") == std::string::npos && !id.empty();
  if (plain) {
    std::string rel = "schemas/" + id + ".json";
    base::Result<struct stat> st = base::Fs().Stat(base::filepath::Join({reg.base_dir(), rel}));
    // A failed Stat or a directory counts as not found and leads to the empty result, not to an
    // error.
    if (st.ok() && !S_ISDIR(st->st_mode)) {
      if (!version.empty()) return noSuchVersion(id, version);
      Resolved r;
      r.meta.id = id;
      r.meta.kind = "schema";
      r.meta.source = r.file = rel;
      return std::optional<Resolved>(r);
    }
  }
  return std::optional<Resolved>();
}

// Fills the digest from the file; an unreadable file leaves it empty, or the
// digest of empty content for a system message.
void hashListed(const FileSystemPromptRegistry& reg, Resolved* r) {
  base::Result<std::string> bytes = reg.ReadArtifactFile(r->file);
  if (bytes.ok()) {
    r->meta.hash = ArtifactHash(r->trim_hash ? trimOneNewline(*bytes) : *bytes);
  } else if (r->system) {
    r->meta.hash = ArtifactHash("");
  }
}

}  // namespace

base::Result<ArtifactContent> FileSystemPromptRegistry::GetArtifact(const base::Context&, const std::string& id,
                                                                    const std::string& version) {
  // Holding the shared_ptr keeps this metadata alive, so the whole call works on one snapshot.
  std::shared_ptr<const RegistryMetadata> m = metadata();
  base::Result<std::optional<Resolved>> r = resolve(*this, *m, id, version);
  if (!r.ok()) return r.error();
  // resolve reports three outcomes: an error, a success without a value when nobody knows the id,
  // and a resolved artifact. The value may be read only after both tests.
  if (!r->has_value()) return NewBotError(kCodeGeneral, "artifact not found: " + id);
  Resolved& got = **r;
  base::Result<std::string> bytes = ReadArtifactFile(got.file);
  // Here an unreadable file is an error, unlike in a listing. A system message gets the not-found
  // code and names the declared file; other kinds get the general code.
  if (!bytes.ok()) {
    if (got.system) {
      return NewBotErrorWithCause(kCodeNotFound,
                                  base::Sprintf("system prompt %s declares %q, which could not be read", id, got.file),
                                  bytes.error());
    }
    return NewBotErrorWithCause(kCodeGeneral, "failed to read artifact content: " + id, bytes.error());
  }
  // The digest has to be stored before meta is moved into the result below.
  got.meta.hash = ArtifactHash(got.trim_hash ? trimOneNewline(*bytes) : *bytes);
  ArtifactContent c;
  c.content = got.trim_content ? trimOneNewline(*bytes) : *bytes;
  c.metadata = std::move(got.meta);
  return c;
}

base::Result<ArtifactProvenance> FileSystemPromptRegistry::GetArtifactProvenance(const base::Context&,
                                                                                 const std::string& id,
                                                                                 const std::string& version) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  base::Result<std::optional<Resolved>> r = resolve(*this, *m, id, version);
  if (!r.ok()) return r.error();
  if (!r->has_value()) return NewBotError(kCodeGeneral, "artifact not found: " + id);
  // An unreadable file does not fail this call: provenance then comes back with an empty hash, or
  // with the digest of empty content for a system message.
  hashListed(*this, &**r);
  return (*r)->meta.Provenance();
}

// Works in two stages: it first gathers a row for each artifact with its digest and sorts the
// rows, then fills in the links between prompts, schemas, system messages and jobs. Files that
// cannot be read keep their rows.
base::Result<std::vector<ArtifactMetadata>> FileSystemPromptRegistry::ListArtifacts(const base::Context&) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  std::vector<ArtifactMetadata> out;
  // Schema files already listed through a prompt. It keeps a schema shared by two prompts to one
  // row, and keeps the directory scan below from listing it again.
  std::set<std::string> listed_paths;
  auto add = [&](const std::string& id) {
    base::Result<std::optional<Resolved>> r = resolve(*this, *m, id, "");
    if (!r.ok() || !r->has_value()) return;
    hashListed(*this, &**r);
    out.push_back((*r)->meta);
  };
  for (const auto& [id, e] : m->prompts) {
    Resolved r;
    r.meta.id = id;
    r.meta.kind = "prompt";
    r.meta.domain = e.domain;
    r.meta.status = e.status;
    r.meta.description = e.description;
    r.meta.version = e.version;
    r.meta.source = r.file = e.template_file;
    hashListed(*this, &r);
    out.push_back(r.meta);
    // insert(...).second is true only for the first prompt that names the file.
    if (!e.schema_file.empty() && listed_paths.insert(e.schema_file).second) {
      Resolved s;
      s.meta.id = schemaIDFromFile(e.schema_file);
      s.meta.kind = "schema";
      s.meta.source = s.file = e.schema_file;
      hashListed(*this, &s);
      out.push_back(s.meta);
    }
  }
  // A schemas directory that cannot be read adds no rows and does not fail the listing.
  if (base::Result<std::vector<base::DirEntry>> dir = base::Fs().ReadDir(base::filepath::Join({base_dir(), "schemas"}));
      dir.ok()) {
    std::vector<std::string> free;
    for (const base::DirEntry& d : *dir) {
      // The length test must come before compare: for a four-letter name, size() - 5 would wrap
      // around to a huge position and compare would throw.
      if (d.type == S_IFDIR || d.name.size() < 5 || d.name.compare(d.name.size() - 5, 5, ".json") != 0) continue;
      std::string rel = "schemas/" + d.name;
      // The comparison is by path text, so it recognises a file only if the registry spells it as
      // "schemas/name.json".
      if (!listed_paths.count(rel)) free.push_back(rel);
    }
    std::sort(free.begin(), free.end());
    for (const std::string& rel : free) {
      Resolved s;
      s.meta.id = schemaIDFromFile(rel);
      s.meta.kind = "schema";
      s.meta.source = s.file = rel;
      hashListed(*this, &s);
      out.push_back(s.meta);
    }
  }
  for (const auto& [id, e] : m->system_prompts) add(id);
  for (const auto* section : {&m->report_templates, &m->rubrics, &m->eval_fixtures}) {
    for (const auto& [id, e] : *section) {
      // Listed under its own section even when a prompt alias shadows the id.
      Resolved r;
      r.meta.id = id;
      // The three sections share one map type, so the address tells which of them is being walked.
      r.meta.kind = section == &m->report_templates ? "report_template"
                    : section == &m->rubrics        ? "rubric"
                                                    : "eval_fixture";
      r.meta.domain = e.domain;
      r.meta.version = e.version;
      r.meta.status = e.status;
      r.meta.description = e.description;
      r.meta.source = r.file = e.file;
      r.trim_hash = true;
      hashListed(*this, &r);
      out.push_back(r.meta);
    }
  }
  // Rows with the same id are ordered by kind, so a prompt "x" comes before a rubric "x". Rows
  // equal in both keep the order in which they were added.
  std::stable_sort(out.begin(), out.end(), [](const ArtifactMetadata& a, const ArtifactMetadata& b) {
    return a.id != b.id ? a.id < b.id : a.kind < b.kind;
  });

  // Links.
  auto retained = [](const PromptRegistryEntry& e) {
    // An entry is retained when it has versions and all are deprecated. The empty test is needed
    // because all_of is true for an empty range, which would make an entry without versions
    // retained.
    return !e.versions.empty() &&
           std::all_of(e.versions.begin(), e.versions.end(), [](const PromptVersion& v) { return v.deprecated; });
  };
  std::vector<std::string> order;
  // Two passes put the prompts that are not retained first, each group in key order. The used_by
  // lists built from this order therefore begin with them.
  for (bool want : {false, true}) {
    for (const auto& [id, e] : m->prompts) {
      if (retained(e) == want) order.push_back(id);
    }
  }
  std::map<std::string, std::string> owner;  // file -> prompt; "" once contested
  for (const std::string& id : order) {
    const PromptRegistryEntry& e = m->prompts.at(id);
    // Retained prompts claim no files; they are the ones looking for an owner further down.
    if (retained(e)) continue;
    for (const PromptVersion& v : e.versions) {
      if (v.file.empty()) continue;
      auto [it, inserted] = owner.emplace(v.file, id);
      // If p1 and p2 both list "a.txt" its owner becomes "", and a third claimant cannot take it
      // over because the entry already exists. One prompt listing a file twice keeps its claim.
      if (!inserted && it->second != id) it->second = "";
    }
  }
  std::map<std::string, std::vector<std::string>> system_users, schema_users, jobs_of;
  for (const std::string& id : order) {
    const PromptRegistryEntry& e = m->prompts.at(id);
    if (!e.system_prompt_key.empty()) system_users[e.system_prompt_key].push_back(id);
    if (!e.schema_file.empty()) schema_users[schemaIDFromFile(e.schema_file)].push_back(id);
  }
  for (const prompts::Job& job : prompts::Jobs()) {
    std::string key;
    // The job is filed under the registry key, so one that names an alias still shows up on the
    // prompt's row. A job whose prompt is not found is left out.
    if (m->LookupPrompt(job.prompt, &key)) jobs_of[key].push_back(job.name);
  }
  for (ArtifactMetadata& a : out) {
    if (a.kind == "prompt") {
      // at() throws for an unknown key, so a row of kind "prompt" must carry a key of m->prompts
      // as its id, never an alias.
      const PromptRegistryEntry& e = m->prompts.at(a.id);
      a.system_message_id = e.system_prompt_key;
      if (!e.schema_file.empty()) a.schema_id = schemaIDFromFile(e.schema_file);
      a.retained = retained(e);
      // A prompt that is not retained heads its own family. A retained one joins the prompt whose
      // version list names its template file; if the file is contested or unclaimed, the family
      // stays empty.
      if (!a.retained) {
        a.family = a.id;
      } else if (auto it = owner.find(e.template_file); it != owner.end()) {
        a.family = it->second;
      }
      a.analyzer = e.analyzer;
      a.type = e.type;
      a.notes = e.notes;
      a.used_for = jobs_of[a.id];
      // Walks backwards, so registry order 1, 2, 3 is listed as 3, 2, 1.
      for (auto it = e.versions.rbegin(); it != e.versions.rend(); ++it) {
        a.versions.push_back(ListedVersion{it->version, it->released, it->deprecated, it->status});
      }
    } else if (a.kind == "schema") {
      // Users are looked up by schema id and not by path, so schema files with the same base name
      // show the same users.
      a.used_by = schema_users[a.id];
    } else if (a.kind == "system_message") {
      a.used_by = system_users[a.id];
    }
  }
  return out;
}

base::Result<RenderedArtifact> FileSystemPromptRegistry::RenderArtifact(const base::Context& ctx, const std::string& id,
                                                                        const std::string& version,
                                                                        const prompts::TemplateVars& vars) {
  // GetArtifact's errors pass through unchanged; only a rendering failure is wrapped below.
  base::Result<ArtifactContent> a = GetArtifact(ctx, id, version);
  if (!a.ok()) return a.error();
  base::Result<std::string> text = RenderArtifactContent(a->content, vars);
  if (!text.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to render artifact: " + id, text.error());
  // The provenance digest is that of the stored template, so it stays the same whatever vars hold.
  return RenderedArtifact{std::move(*text), a->metadata.Provenance()};
}

// The version argument is ignored: the variable lists come from the prompt entry, and aliases are
// accepted. Only the presence of a name counts, so a variable set to an empty value is still
// present.
base::Result<VariableValidation> FileSystemPromptRegistry::ValidateVariables(const base::Context&,
                                                                             const std::string& id, const std::string&,
                                                                             const prompts::TemplateVars& vars) {
  std::shared_ptr<const RegistryMetadata> m = metadata();
  const PromptRegistryEntry* e = m->LookupPrompt(id);
  if (!e) return NewBotError(kCodeGeneral, "prompt not found: " + id);
  VariableValidation v;
  for (const std::string& name : e->required_variables) {
    (vars.count(name) ? v.required.present : v.required.missing).push_back(name);
  }
  for (const std::string& name : e->optional_variables) {
    (vars.count(name) ? v.optional.present : v.optional.missing).push_back(name);
  }
  // Missing optional variables are reported but do not make the result invalid.
  v.valid = v.required.missing.empty();
  return v;
}

}  // namespace tools::bot
