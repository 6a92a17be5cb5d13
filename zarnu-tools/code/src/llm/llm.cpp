/*
 * Adapts an opened provider to the model client interface by wrapping its call in a function.
 */
#include "zarnu-tools/code/src/llm/llm.h"

#include "base/format.h"

namespace tools::llm {

ClientFunc ProviderClient(std::shared_ptr<bot::providers::Provider> provider) {
  // The lambda holds its own shared_ptr, so the provider lives as long as any copy of the client.
  return ClientFunc([provider](const base::Context& ctx, std::string_view, std::string_view, std::string_view system,
                               std::string_view user, std::string_view schema) -> base::Result<std::string> {
    base::Result<std::string> answer = provider->Call(ctx, system, user, schema);
    if (!answer.ok()) return base::Errorf("provider call: %w", answer.error());
    return answer;
  });
}

}  // namespace tools::llm
