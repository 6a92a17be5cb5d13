/*
 * Creates model providers from a few plain arguments. Each real provider goes through one of two
 * helpers, one for services that need a key and one for runtimes reached by URL, which fill a
 * configuration and hand it to the common provider opener. The type string selects the provider
 * and also the default model, so it must match the names used by both the opener and the
 * configuration store. Failures come back wrapped with the provider's name; the mock bypasses all
 * of this.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/providerfactory.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/opening/open.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"

namespace tools::botcmd::config {

namespace {

std::string modelOrDefault(const std::string& model, const char* type) {
  // Only an empty string asks for the default. The store is fetched on every call, so a store
  // replaced later applies to the next creation.
  if (!model.empty()) return model;
  return tools::bot::GetProviderConfigStore()->GetDefaultModel(type);
}

// A hosted provider: key, model, an output budget of 2000.
ProviderResult hosted(const base::Context& ctx, const char* type, const char* label, const std::string& api_key,
                      const std::string& model) {
  // The key is not checked here: an empty one is passed on, and the refusal comes back from
  // NewProvider.
  providers::ProviderConfig config;
  config.api_key = api_key;
  config.model = modelOrDefault(model, type);
  config.max_tokens = 2000;
  ProviderResult p = tools::bot::NewProvider(ctx, type, config);
  // The label serves only this message, while type does the lookup; %w keeps the original error as
  // the cause.
  if (!p.ok()) return base::Errorf("create %s provider: %w", label, p.error());
  return p;
}

// A local runtime: its chat-completions base and the model, no key.
ProviderResult local(const base::Context& ctx, const char* type, const std::string& base_url,
                     const std::string& model) {
  // The key and max_tokens keep their defaults, so the output budget given to hosted providers
  // does not apply here.
  providers::ProviderConfig config;
  config.base_url = ensureChatCompletionsPath(base_url);
  config.model = modelOrDefault(model, type);
  ProviderResult p = tools::bot::NewProvider(ctx, type, config);
  if (!p.ok()) return base::Errorf("create %s provider: %w", type, p.error());
  return p;
}

}  // namespace

ProviderResult DefaultProviderFactory::CreateAnthropic(const base::Context& ctx, const std::string& api_key,
                                                       const std::string& model) {
  return hosted(ctx, "anthropic", "anthropic", api_key, model);
}

ProviderResult DefaultProviderFactory::CreateClaudeAI(const base::Context& ctx, const std::string& api_key,
                                                      const std::string& model) {
  // The one hosted provider whose label differs from its type: errors read "create Claude.ai
  // provider: ...".
  return hosted(ctx, "claude-ai", "Claude.ai", api_key, model);
}

ProviderResult DefaultProviderFactory::CreateDeepseek(const base::Context& ctx, const std::string& api_key,
                                                      const std::string& model) {
  return hosted(ctx, "deepseek", "deepseek", api_key, model);
}

ProviderResult DefaultProviderFactory::CreateGroq(const base::Context& ctx, const std::string& api_key,
                                                  const std::string& model) {
  return hosted(ctx, "groq", "groq", api_key, model);
}

ProviderResult DefaultProviderFactory::CreateLMStudio(const base::Context& ctx, const std::string& base_url,
                                                      const std::string& model) {
  // The second argument here is a base URL, where the hosted methods take a key; both are strings,
  // so the compiler will not catch a mix-up.
  return local(ctx, "lmstudio", base_url, model);
}

ProviderResult DefaultProviderFactory::CreateMistral(const base::Context& ctx, const std::string& api_key,
                                                     const std::string& model) {
  return hosted(ctx, "mistral", "mistral", api_key, model);
}

// Returns a bare pointer instead of a result, because there is no key, URL or model that could be
// refused.
std::shared_ptr<providers::Provider> DefaultProviderFactory::CreateMock() {
  return std::make_shared<tools::bot::mock::MockProvider>();
}

ProviderResult DefaultProviderFactory::CreateOllama(const base::Context& ctx, const std::string& base_url,
                                                    const std::string& model) {
  return local(ctx, "ollama", base_url, model);
}

ProviderResult DefaultProviderFactory::CreateOpenAI(const base::Context& ctx, const std::string& api_key,
                                                    const std::string& model) {
  return hosted(ctx, "openai", "openai", api_key, model);
}

ProviderResult DefaultProviderFactory::CreateOpenRouter(const base::Context& ctx, const std::string& api_key,
                                                        const std::string& model) {
  return hosted(ctx, "openrouter", "openrouter", api_key, model);
}

std::string ensureChatCompletionsPath(const std::string& url) {
  // An empty URL stays empty instead of turning into a path without a host. A URL that already
  // contains one of the two path parts is returned exactly as given, trailing slashes included.
  if (url.empty() || url.find("/v1/") != std::string::npos || url.find("/api/") != std::string::npos) return url;
  std::string trimmed = url;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  return trimmed + "/v1/chat/completions";
}

}  // namespace tools::botcmd::config
