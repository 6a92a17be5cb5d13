// Opening a model client: OpenProvider turns a provider name, a credential
// and an optional model into a client (the mock for "mock", the factory's
// client otherwise); NewProvider hands a configuration to the process
// factory. Safe from several threads.
//
//   base::Result<std::shared_ptr<providers::Provider>> p = OpenProvider(ctx, "ollama", "", "");
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_OPENING_OPEN_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_OPENING_OPEN_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::bot {

// A client of the lower-cased name. Errors: 3000 "API key required for %s
// provider", 3000 "unknown provider type: %s", "new %s provider: %w".
base::Result<std::shared_ptr<providers::Provider>> OpenProvider(const base::Context& ctx, std::string_view name,
                                                                std::string_view credential, std::string_view model);

// The process factory's client; its failure becomes "new %s provider: %w".
base::Result<std::shared_ptr<providers::Provider>> NewProvider(const base::Context& ctx, std::string_view type,
                                                               const providers::ProviderConfig& config);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_OPENING_OPEN_H_
