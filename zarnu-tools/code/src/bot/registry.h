// PromptRegistry is the one object through which analyses reach a prompt
// directory: prompts with their schema summaries, versions and deprecation,
// system prompts, output templates, instruction blocks, raw schemas and the
// default prompt of each analysis domain. Two implementations: the
// file-system registry (fsregistry.h) and the in-memory one (mockregistry.h).
// Errors are coded bot errors (errors/boterror.h). Every operation but
// CacheStats and RefreshCache takes a context, which is accepted and not
// consulted. Implementations are safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_REGISTRY_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_REGISTRY_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/manifest.h"
#include "zarnu-tools/code/src/bot/prompts/json.h"

namespace tools::bot {

// One field of a schema summary.
struct FieldSchema {
  std::string type;
  std::string items;
  std::string description;
};

// The summary of a response schema: its top-level properties and required
// names.
struct PromptResponseSchema {
  std::string name;
  std::string version;
  std::map<std::string, FieldSchema> fields;
  std::vector<std::string> required;
};

// A prompt as served: name as asked, current version, template text, schema
// summary and nine metadata members of its entry.
struct Prompt {
  std::string name;
  std::string version;
  std::string templ;
  PromptResponseSchema schema;
  std::map<std::string, prompts::Value> metadata;
};

// One listed prompt.
struct PromptMetadata {
  std::string id, name, version, description;
  std::vector<std::string> tags;
  std::string path;
};

// Counters of the prompt cache.
struct CacheStats {
  int64_t entries = 0;
  int64_t hits = 0;
  int64_t misses = 0;
  double hit_ratio = 0;
};

class PromptRegistry {
 public:
  virtual ~PromptRegistry() = default;
  virtual CacheStats GetCacheStats() const = 0;
  virtual base::Result<std::vector<PromptVersion>> GetAvailableVersions(const base::Context& ctx,
                                                                        const std::string& id) = 0;
  virtual base::Result<std::string> GetDefaultPromptID(const base::Context& ctx, const std::string& domain) = 0;
  virtual base::Result<std::string> GetLatestVersion(const base::Context& ctx, const std::string& id) = 0;
  virtual base::Result<Prompt> GetPrompt(const base::Context& ctx, const std::string& id,
                                         const std::string& version) = 0;
  virtual base::Result<PromptResponseSchema> GetSchema(const base::Context& ctx, const std::string& id) = 0;
  virtual base::Result<std::string> GetSystemPrompt(const base::Context& ctx, const std::string& id,
                                                    const std::string& version) = 0;
  virtual base::Result<bool> IsDeprecated(const base::Context& ctx, const std::string& id,
                                          const std::string& version) = 0;
  virtual base::Result<std::vector<PromptMetadata>> ListPrompts(const base::Context& ctx) = 0;
  virtual base::Result<std::string> LoadInstructionBlock(const base::Context& ctx, const std::string& id) = 0;
  virtual base::Result<std::string> LoadOutputTemplate(const base::Context& ctx, const std::string& id) = 0;
  virtual base::Result<std::string> LoadPromptTemplate(const base::Context& ctx, const std::string& id) = 0;
  virtual base::Result<std::string> LoadSchemaJSON(const base::Context& ctx, const std::string& id) = 0;
  virtual base::Error RefreshCache() = 0;
};

// 1, -1 or 0 as version a is newer than, older than or equal to b: numeric
// MAJOR.MINOR.PATCH (an optional leading "v", missing parts 0), else bytewise.
int CompareSemver(const std::string& a, const std::string& b);

// Removes one leading "<!-- ... -->" note after leading white space, and the
// white space after it; other texts are returned unchanged.
std::string StripAuthoringNote(const std::string& text);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_REGISTRY_H_
