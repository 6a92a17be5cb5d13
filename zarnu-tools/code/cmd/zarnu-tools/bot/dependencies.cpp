#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/opening/open.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"
#include "zarnu-tools/code/src/bot/promptdir.h"

namespace tools::botcmd {

std::shared_ptr<commands::Dependencies> NewDependencies() {
  auto deps = std::make_shared<commands::Dependencies>();
  deps->OpenProvider = botOpenProvider;
  deps->OpenRegistry = botOpenPromptRegistry;
  deps->ResolveModel = [](const std::string& provider) {
    return tools::bot::GetProviderConfigStore()->GetDefaultModel(provider);
  };
  return deps;
}

base::Result<std::shared_ptr<commands::providers::Provider>> botOpenProvider(const base::Context& ctx,
                                                                             const std::string& provider,
                                                                             const std::string& api_key,
                                                                             const std::string& model) {
  base::Result<std::shared_ptr<commands::providers::Provider>> p =
      tools::bot::OpenProvider(ctx, provider, api_key, model);
  if (!p.ok()) return base::Errorf("open provider %q: %w", provider, p.error());
  return p;
}

base::Result<std::shared_ptr<tools::bot::PromptRegistry>> botOpenPromptRegistry() {
  base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> reg = tools::bot::OpenPromptRegistry();
  if (!reg.ok()) return base::Errorf("open prompt registry: %w", reg.error());
  return std::shared_ptr<tools::bot::PromptRegistry>(*reg);
}

}  // namespace tools::botcmd
