// MockPromptRegistry is a small prompt registry held in memory: nine keys
// over three built-in prompts and canned texts, serving both PromptRegistry
// and ArtifactCatalog, so analyzers can run without a prompt directory. Its
// only outside access is LoadSchemaJSON, which asks the real prompt
// directory first. Read-only after construction; safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_MOCKREGISTRY_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_MOCKREGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/registry.h"

namespace tools::bot {

class MockPromptRegistry : public PromptRegistry, public ArtifactCatalog {
 public:
  // How LoadSchemaJSON reaches a real prompt registry; the default opens the
  // prompt directory (OpenPromptRegistry) at every call.
  using RegistryOpener = std::function<base::Result<std::shared_ptr<PromptRegistry>>()>;

  MockPromptRegistry();
  explicit MockPromptRegistry(RegistryOpener opener);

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

 private:
  std::map<std::string, Prompt> prompts_;
  RegistryOpener opener_;
};

// A fresh in-memory registry.
std::shared_ptr<MockPromptRegistry> NewMockPromptRegistry();

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_MOCKREGISTRY_H_
