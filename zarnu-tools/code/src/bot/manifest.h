// The manifest of a prompt directory, registry.json, read into plain records.
// The reader is strict about JSON (valid UTF-8, no repeated member names in
// any object) and lenient about shape: a member of the wrong JSON type counts
// as absent, non-object map members and non-string list items are dropped.
// After reading, every alias must name exactly one prompt and never a prompt
// id. Records are plain data; a parsed RegistryMetadata is never changed in
// place, so one may be shared by several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_MANIFEST_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_MANIFEST_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tools::bot {

// One entry of a prompt's version history ("versions"), or the current one.
struct PromptVersion {
  std::string version;
  std::string file;
  std::string released;
  std::string status;
  bool deprecated = false;
};

// One prompt of "prompts".
struct PromptRegistryEntry {
  std::string description, type, domain, analyzer;
  std::string template_file, schema_file, system_prompt_key, output_template_key, instruction_block_key;
  std::string version;
  std::vector<std::string> required_variables, optional_variables;
  std::string output_format;
  std::vector<std::string> capabilities;
  bool graph_optimized = false;
  std::vector<std::pair<std::string, std::string>> field_mappings;
  std::string status;
  bool deprecated = false;
  std::string deprecated_since, sunset_date, notes;
  std::vector<PromptVersion> versions;
  std::vector<std::string> aliases;
};

// One system prompt of "systemPrompts".
struct SystemPromptEntry {
  std::string description, file, version, created, status, notes, deprecated_since;
  bool graph_optimized = false;
  bool deprecated = false;
};

// One entry of "outputTemplates", "instructionBlocks", "reportTemplates",
// "rubrics" or "evalFixtures".
struct ArtifactFileEntry {
  std::string description, domain, file, version, status;
  bool deprecated = false;
};

// The whole manifest. Maps are sorted by key.
struct RegistryMetadata {
  std::string version, last_updated, description;
  std::map<std::string, SystemPromptEntry> system_prompts;
  std::map<std::string, ArtifactFileEntry> output_templates;
  std::map<std::string, ArtifactFileEntry> instruction_blocks;
  std::map<std::string, PromptRegistryEntry> prompts;
  std::map<std::string, ArtifactFileEntry> report_templates;
  std::map<std::string, ArtifactFileEntry> rubrics;
  std::map<std::string, ArtifactFileEntry> eval_fixtures;
  std::map<std::string, std::string> defaults;
  std::map<std::string, std::string> notes;

  // The prompt named name: a prompt id first, else the prompt whose aliases
  // hold it. Returns the canonical id and the entry, or null.
  const PromptRegistryEntry* LookupPrompt(const std::string& name, std::string* id = nullptr) const;
};

// Parses a manifest. Failures are coded 3002: "failed to parse registry
// metadata JSON" (bad JSON, repeated names, bad UTF-8, not an object) and
// the two alias messages.
base::Result<std::shared_ptr<const RegistryMetadata>> ParseRegistryMetadata(std::string_view bytes);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_MANIFEST_H_
