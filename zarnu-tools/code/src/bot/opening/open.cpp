/*
 * Turns a provider name, credential and model into a client. OpenProvider lower-cases the name and
 * sorts it into local, mock or hosted; local and hosted names go on through NewProvider to the
 * process factory, while the mock is built directly. An empty model is filled from the provider
 * config store.
 */
#include "zarnu-tools/code/src/bot/opening/open.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"

namespace tools::bot {
namespace {

constexpr int64_t kHostedBudget = 2000;

// Compares exactly, so the name must already be lower case.
bool hosted(std::string_view n) {
  return n == "groq" || n == "openai" || n == "mistral" || n == "deepseek" || n == "anthropic" || n == "claude-ai" ||
         n == "openrouter" || n == "openai-codex";
}

}  // namespace

base::Result<std::shared_ptr<providers::Provider>> NewProvider(const base::Context& ctx, std::string_view type,
                                                               const providers::ProviderConfig& config) {
  base::Result<std::shared_ptr<providers::Provider>> p = providers::ProcessFactory().CreateProvider(ctx, type, config);
  if (!p.ok()) return base::Errorf("new %s provider: %w", type, p.error());
  return p;
}

base::Result<std::shared_ptr<providers::Provider>> OpenProvider(const base::Context& ctx, std::string_view given,
                                                                std::string_view credential, std::string_view model) {
  std::string name(given);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  providers::ProviderConfig config;
  config.model = std::string(model);
  // Local names are handled before the credential check because they need no key; max_tokens keeps
  // its default for them.
  if (name == "ollama" || name == "lmstudio") {
    if (config.model.empty()) config.model = GetProviderConfigStore()->GetDefaultModel(name);
    return NewProvider(ctx, name, config);
  }
  if (name == "mock") return std::shared_ptr<providers::Provider>(std::make_shared<mock::MockProvider>());
  // Checked before the name is known to be valid: "nosuch" without a key reports the missing key,
  // and only with a key does it report an unknown provider type.
  if (credential.empty()) {
    return errors::NewBotError(errors::kCodeSetup, "API key required for " + name + " provider");
  }
  if (config.model.empty()) config.model = GetProviderConfigStore()->GetDefaultModel(name);
  if (!hosted(name)) return errors::NewBotError(errors::kCodeSetup, "unknown provider type: " + name);
  config.api_key = std::string(credential);
  config.max_tokens = kHostedBudget;
  return NewProvider(ctx, name, config);
}

}  // namespace tools::bot
