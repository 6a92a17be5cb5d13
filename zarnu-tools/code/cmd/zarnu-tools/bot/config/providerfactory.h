// The provider factory of the bot router's checks: one operation per
// provider type, each filling a provider configuration (the model given or
// the configured default, the key and an output budget of 2000 for hosted
// providers, the chat-completions base for the two local runtimes) and
// creating the client through the process's provider factory. Creating a
// client sends nothing over the network. Stateless; safe from several
// threads.
//
//   DefaultProviderFactory f;
//   base::Result<std::shared_ptr<providers::Provider>> p = f.CreateOllama(ctx, "http://localhost:11434", "");
#ifndef TOOLS_BOTCMD_CONFIG_PROVIDERFACTORY_H_
#define TOOLS_BOTCMD_CONFIG_PROVIDERFACTORY_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::botcmd::config {

namespace providers = ::tools::bot::providers;
using ProviderResult = base::Result<std::shared_ptr<providers::Provider>>;

class ProviderFactory {
 public:
  virtual ~ProviderFactory() = default;
  virtual ProviderResult CreateAnthropic(const base::Context& ctx, const std::string& api_key,
                                         const std::string& model) = 0;
  virtual ProviderResult CreateClaudeAI(const base::Context& ctx, const std::string& api_key,
                                        const std::string& model) = 0;
  virtual ProviderResult CreateDeepseek(const base::Context& ctx, const std::string& api_key,
                                        const std::string& model) = 0;
  virtual ProviderResult CreateGroq(const base::Context& ctx, const std::string& api_key, const std::string& model) = 0;
  virtual ProviderResult CreateLMStudio(const base::Context& ctx, const std::string& base_url,
                                        const std::string& model) = 0;
  virtual ProviderResult CreateMistral(const base::Context& ctx, const std::string& api_key,
                                       const std::string& model) = 0;
  // Cannot fail.
  virtual std::shared_ptr<providers::Provider> CreateMock() = 0;
  virtual ProviderResult CreateOllama(const base::Context& ctx, const std::string& base_url,
                                      const std::string& model) = 0;
  virtual ProviderResult CreateOpenAI(const base::Context& ctx, const std::string& api_key,
                                      const std::string& model) = 0;
  virtual ProviderResult CreateOpenRouter(const base::Context& ctx, const std::string& api_key,
                                          const std::string& model) = 0;
};

// The production factory. Failures are wrapped "create <type> provider: %w"
// ("create Claude.ai provider: %w" for claude-ai) around NewProvider's.
class DefaultProviderFactory : public ProviderFactory {
 public:
  ProviderResult CreateAnthropic(const base::Context& ctx, const std::string& api_key,
                                 const std::string& model) override;
  ProviderResult CreateClaudeAI(const base::Context& ctx, const std::string& api_key,
                                const std::string& model) override;
  ProviderResult CreateDeepseek(const base::Context& ctx, const std::string& api_key,
                                const std::string& model) override;
  ProviderResult CreateGroq(const base::Context& ctx, const std::string& api_key, const std::string& model) override;
  ProviderResult CreateLMStudio(const base::Context& ctx, const std::string& base_url,
                                const std::string& model) override;
  ProviderResult CreateMistral(const base::Context& ctx, const std::string& api_key, const std::string& model) override;
  std::shared_ptr<providers::Provider> CreateMock() override;
  ProviderResult CreateOllama(const base::Context& ctx, const std::string& base_url, const std::string& model) override;
  ProviderResult CreateOpenAI(const base::Context& ctx, const std::string& api_key, const std::string& model) override;
  ProviderResult CreateOpenRouter(const base::Context& ctx, const std::string& api_key,
                                  const std::string& model) override;
};

// url unchanged when empty or when it contains "/v1/" or "/api/"; otherwise
// without its trailing "/" and with "/v1/chat/completions" appended.
std::string ensureChatCompletionsPath(const std::string& url);

}  // namespace tools::botcmd::config

#endif  // TOOLS_BOTCMD_CONFIG_PROVIDERFACTORY_H_
