/*
 * Turns the bytes of a manifest into a RegistryMetadata and finds prompts in it by id or alias.
 * Small readers fetch one member each and fall back to an empty value when it is absent or has
 * another JSON type, so the entry readers built on them cannot fail. A generic map reader applies
 * an entry reader to each object member of a section. Parsing stops with an error only for
 * unusable JSON or an alias conflict, and the alias check is what lets a later lookup give a
 * single answer.
 */
#include "zarnu-tools/code/src/bot/manifest.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/json.h"

namespace tools::bot {
namespace {

using prompts::Value;

// A missing member, one of another type and an empty string all give "", so callers cannot tell
// them apart.
std::string str(const Value& obj, std::string_view key) {
  const Value* v = Find(obj, key);
  return v && IsString(*v) ? v->string : "";
}

// Only a JSON true counts; the string "yes" or the number 1 gives false.
bool flag(const Value& obj, std::string_view key) {
  const Value* v = Find(obj, key);
  return v && IsBool(*v) && v->boolean;
}

// Items that are not strings are skipped and the others keep their order: ["A",1,"B"] gives A, B.
std::vector<std::string> strings(const Value& obj, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = Find(obj, key);
  if (!v || !IsArray(*v)) return out;
  for (const Value& item : v->array) {
    if (IsString(item)) out.push_back(item.string);
  }
  return out;
}

// Returns pairs rather than a map, in the order in which the parsed object yields its members.
// Members whose value is not a string are left out.
std::vector<std::pair<std::string, std::string>> stringMembers(const Value& obj, std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  const Value* v = Find(obj, key);
  if (!v || !IsObject(*v)) return out;
  for (const auto& [k, m] : v->object) {
    if (IsString(m)) out.emplace_back(k, m.string);
  }
  return out;
}

// Reads the section named key into a map by calling read on each member that is an object. A
// section that is missing or not an object gives an empty map, not an error, so a manifest may
// leave out whole sections.
template <class Entry, class Fn>
std::map<std::string, Entry> objectMap(const Value& root, std::string_view key, Fn read) {
  std::map<std::string, Entry> out;
  const Value* v = Find(root, key);
  if (!v || !IsObject(*v)) return out;
  for (const auto& [k, m] : v->object) {
    if (IsObject(m)) out[k] = read(m);
  }
  return out;
}

ArtifactFileEntry readFileEntry(const Value& e) {
  ArtifactFileEntry f;
  f.description = str(e, "description");
  f.domain = str(e, "domain");
  f.file = str(e, "file");
  f.version = str(e, "version");
  f.status = str(e, "status");
  f.deprecated = flag(e, "deprecated");
  return f;
}

SystemPromptEntry readSystemPrompt(const Value& e) {
  SystemPromptEntry s;
  s.description = str(e, "description");
  s.file = str(e, "file");
  s.version = str(e, "version");
  s.created = str(e, "created");
  s.status = str(e, "status");
  s.notes = str(e, "notes");
  s.deprecated_since = str(e, "deprecatedSince");
  s.graph_optimized = flag(e, "graphOptimized");
  s.deprecated = flag(e, "deprecated");
  return s;
}

// The deprecated flag of the prompt comes from its boolean member alone, whereas for a version
// entry the status counts too.
PromptRegistryEntry readPrompt(const Value& e) {
  PromptRegistryEntry p;
  p.description = str(e, "description");
  p.type = str(e, "type");
  p.domain = str(e, "domain");
  p.analyzer = str(e, "analyzer");
  p.template_file = str(e, "templateFile");
  p.schema_file = str(e, "schemaFile");
  p.system_prompt_key = str(e, "systemPromptKey");
  p.output_template_key = str(e, "outputTemplateKey");
  p.instruction_block_key = str(e, "instructionBlockKey");
  p.version = str(e, "version");
  p.required_variables = strings(e, "requiredVariables");
  p.optional_variables = strings(e, "optionalVariables");
  p.output_format = str(e, "outputFormat");
  p.capabilities = strings(e, "capabilities");
  p.graph_optimized = flag(e, "graphOptimized");
  p.field_mappings = stringMembers(e, "fieldMappings");
  p.status = str(e, "status");
  p.deprecated = flag(e, "deprecated");
  p.deprecated_since = str(e, "deprecatedSince");
  p.sunset_date = str(e, "sunsetDate");
  p.notes = str(e, "notes");
  if (const Value* vs = Find(e, "versions"); vs && IsArray(*vs)) {
    for (const Value& item : vs->array) {
      if (!IsObject(item)) continue;
      PromptVersion v;
      v.version = str(item, "version");
      // A version entry needs a version string to be identified, so one without it, or with a
      // number there, is dropped and the prompt itself is kept.
      if (v.version.empty()) continue;
      v.file = str(item, "file");
      v.released = str(item, "released");
      v.status = str(item, "status");
      // Either sign is enough: {"version":"1.0.0","status":"deprecated"} is marked deprecated
      // without the boolean.
      v.deprecated = flag(item, "deprecated") || v.status == "deprecated";
      p.versions.push_back(std::move(v));
    }
  }
  p.aliases = strings(e, "aliases");
  return p;
}

// Collects for each alias the ids of the prompts that claim it, then reports the first conflict.
// The map is sorted, so with several conflicts the alias that sorts first is reported, whatever
// the order in the manifest.
base::Error validateAliases(const RegistryMetadata& m) {
  std::map<std::string, std::vector<std::string>> claims;
  for (const auto& [id, p] : m.prompts) {
    // The id is added once per mention, so a prompt that lists "x" twice counts as two claimants
    // and is refused with "(a, a)".
    for (const std::string& a : p.aliases) claims[a].push_back(id);
  }
  for (auto& [alias, claimants] : claims) {
    // Sorted so that the error text lists the claimants in a fixed order.
    std::sort(claimants.begin(), claimants.end());
    std::string who = base::Join(claimants, ", ");
    // Ids win over aliases in LookupPrompt, so such an alias would be hidden by the prompt of that
    // name. A prompt that lists its own id is refused too.
    if (m.prompts.count(alias)) {
      return errors::NewBotError(
          errors::kCodeMalformed,
          base::Sprintf("registry alias %q collides with the prompt id of the same name; it could never resolve "
                        "(claimed by: %s)",
                        alias, who));
    }
    if (claimants.size() >= 2) {
      return errors::NewBotError(
          errors::kCodeMalformed,
          base::Sprintf("registry alias %q is claimed by more than one prompt (%s); which one it resolves to is not "
                        "deterministic",
                        alias, who));
    }
  }
  return base::Error();
}

}  // namespace

// The pointer refers to an entry inside this object and is valid only as long as the metadata
// lives. The id is written only on a match; pass null when it is not needed.
const PromptRegistryEntry* RegistryMetadata::LookupPrompt(const std::string& name, std::string* id) const {
  if (auto it = prompts.find(name); it != prompts.end()) {
    if (id) *id = it->first;
    return &it->second;
  }
  // Scans the aliases of the prompts in id order. After validateAliases at most one prompt can
  // match, so the order does not affect the result for parsed metadata.
  for (const auto& [key, p] : prompts) {
    if (std::find(p.aliases.begin(), p.aliases.end(), name) != p.aliases.end()) {
      if (id) *id = key;
      return &p;
    }
  }
  return nullptr;
}

base::Result<std::shared_ptr<const RegistryMetadata>> ParseRegistryMetadata(std::string_view bytes) {
  base::Result<Value> root = prompts::ParseJSON(bytes);
  base::Error cause;
  if (!root.ok()) {
    cause = root.error();
  } else if (!IsObject(*root)) {
    cause = base::Error::New("registry metadata is not a JSON object");
  }
  // Both failures, bad JSON and a root that is not an object, share one message and differ only in
  // their cause. Past this point root holds an object and may be dereferenced.
  if (cause)
    return errors::NewBotErrorWithCause(errors::kCodeMalformed, "failed to parse registry metadata JSON", cause);
  auto m = std::make_shared<RegistryMetadata>();
  m->version = str(*root, "version");
  m->last_updated = str(*root, "lastUpdated");
  m->description = str(*root, "description");
  m->system_prompts = objectMap<SystemPromptEntry>(*root, "systemPrompts", readSystemPrompt);
  m->output_templates = objectMap<ArtifactFileEntry>(*root, "outputTemplates", readFileEntry);
  m->instruction_blocks = objectMap<ArtifactFileEntry>(*root, "instructionBlocks", readFileEntry);
  m->prompts = objectMap<PromptRegistryEntry>(*root, "prompts", readPrompt);
  // Needs only the prompts, so it can run before the remaining sections are read; a conflict
  // discards the whole manifest.
  if (base::Error err = validateAliases(*m)) return err;
  m->report_templates = objectMap<ArtifactFileEntry>(*root, "reportTemplates", readFileEntry);
  m->rubrics = objectMap<ArtifactFileEntry>(*root, "rubrics", readFileEntry);
  m->eval_fixtures = objectMap<ArtifactFileEntry>(*root, "evalFixtures", readFileEntry);
  for (const auto& [k, v] : stringMembers(*root, "defaults")) m->defaults[k] = v;
  for (const auto& [k, v] : stringMembers(*root, "notes")) m->notes[k] = v;
  // Handed out as a pointer to const, so holders that share it cannot change it through this
  // pointer.
  return std::shared_ptr<const RegistryMetadata>(std::move(m));
}

}  // namespace tools::bot
