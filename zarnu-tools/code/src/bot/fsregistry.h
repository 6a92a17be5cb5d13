// FileSystemPromptRegistry serves a prompt directory: registry.json, read at
// open and on refresh, and the texts it names, read lazily. Prompts are
// cached for 300 seconds per (id as asked, version as asked); schemas and
// templates until the next refresh. It is also the directory's artifact
// catalogue (catalog.h). One reader-writer lock guards the caches, counters
// and the metadata reference; file reads run unlocked. Safe from several
// threads.
//
//   auto reg = FileSystemPromptRegistry::Open("/path/to/prompts");
//   if (!reg.ok()) return reg.error();
//   auto prompt = (*reg)->GetPrompt(ctx, "scene-analysis", "2.1.0");
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_FSREGISTRY_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_FSREGISTRY_H_

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/timefmt.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/registry.h"

namespace tools::bot {

class FileSystemPromptRegistry : public PromptRegistry, public ArtifactCatalog {
 public:
  // Opens dir: 2999 "prompt directory does not exist: %s" (stat failure as
  // cause), 2999 "path is not a directory: %s", or the manifest's load error
  // wrapped "NewFileSystemPromptRegistry: %w". clock is the time source of
  // the prompt cache (empty: the system clock).
  static base::Result<std::shared_ptr<FileSystemPromptRegistry>> Open(const std::string& dir, base::Clock clock = {});

  const std::string& base_dir() const { return base_dir_; }
  // The metadata currently in force (replaced whole by RefreshCache).
  std::shared_ptr<const RegistryMetadata> metadata() const;

  // PromptRegistry.
  CacheStats GetCacheStats() const override;
  base::Result<std::vector<PromptVersion>> GetAvailableVersions(const base::Context& ctx,
                                                                const std::string& id) override;
  base::Result<std::string> GetDefaultPromptID(const base::Context& ctx, const std::string& domain) override;
  base::Result<std::string> GetLatestVersion(const base::Context& ctx, const std::string& id) override;
  base::Result<Prompt> GetPrompt(const base::Context& ctx, const std::string& id, const std::string& version) override;
  base::Result<PromptResponseSchema> GetSchema(const base::Context& ctx, const std::string& id) override;
  base::Result<std::string> GetSystemPrompt(const base::Context& ctx, const std::string& id,
                                            const std::string& version) override;
  base::Result<bool> IsDeprecated(const base::Context& ctx, const std::string& id, const std::string& version) override;
  base::Result<std::vector<PromptMetadata>> ListPrompts(const base::Context& ctx) override;
  base::Result<std::string> LoadInstructionBlock(const base::Context& ctx, const std::string& id) override;
  base::Result<std::string> LoadOutputTemplate(const base::Context& ctx, const std::string& id) override;
  base::Result<std::string> LoadPromptTemplate(const base::Context& ctx, const std::string& id) override;
  base::Result<std::string> LoadSchemaJSON(const base::Context& ctx, const std::string& id) override;
  base::Error RefreshCache() override;

  // ArtifactCatalog (catalog.cpp).
  base::Result<ArtifactContent> GetArtifact(const base::Context& ctx, const std::string& id,
                                            const std::string& version) override;
  base::Result<ArtifactProvenance> GetArtifactProvenance(const base::Context& ctx, const std::string& id,
                                                         const std::string& version) override;
  base::Result<std::vector<ArtifactMetadata>> ListArtifacts(const base::Context& ctx) override;
  base::Result<RenderedArtifact> RenderArtifact(const base::Context& ctx, const std::string& id,
                                                const std::string& version, const prompts::TemplateVars& vars) override;
  base::Result<VariableValidation> ValidateVariables(const base::Context& ctx, const std::string& id,
                                                     const std::string& version,
                                                     const prompts::TemplateVars& vars) override;

  // Reads path relative to the directory; an empty path is a missing file;
  // failures read "read artifact file %q: %w".
  base::Result<std::string> ReadArtifactFile(const std::string& path) const;

 private:
  struct CachedPrompt {
    Prompt prompt;
    base::Time expires_at;
  };
  FileSystemPromptRegistry(std::string dir, base::Clock clock);
  base::Result<Prompt> loadPrompt(const std::string& id, const PromptRegistryEntry& entry) const;
  base::Result<std::string> loadKeyedArtifact(const std::string& id, bool output_template);

  std::string base_dir_;
  std::string metadata_path_;
  base::Clock clock_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const RegistryMetadata> metadata_;
  std::map<std::string, CachedPrompt> cache_;
  int64_t cache_hits_ = 0;
  int64_t cache_misses_ = 0;
  std::map<std::string, std::string> schema_cache_;
  std::map<std::string, std::string> template_cache_;
};

// The schema summary of schema bytes for prompt id (3002 "failed to parse
// schema JSON: %s" when they are no JSON object).
base::Result<PromptResponseSchema> ParseSchemaSummary(std::string_view bytes, const std::string& id);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_FSREGISTRY_H_
