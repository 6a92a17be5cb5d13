#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/packagerun_testing.h"

#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::botcmd::commands::testing {

base::Result<std::string> RecordingProvider::Call(const base::Context&, std::string_view system, std::string_view user,
                                                  std::string_view schema) {
  requests.push_back({std::string(system), std::string(user), std::string(schema)});
  return answer(requests.back());
}

Dependencies::OpenRegistryFunc ShippedPrompts() {
  // Found now, from the working directory a test may change later.
  const std::string dir = parser::RepoPath("zarnu-tools/code/src/bot/prompts/tree");
  return [dir]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
    base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> r =
        tools::bot::FileSystemPromptRegistry::Open(dir);
    if (!r.ok()) return r.error();
    return std::shared_ptr<tools::bot::PromptRegistry>(*r);
  };
}

std::shared_ptr<Dependencies> ScriptedDeps(std::shared_ptr<providers::Provider> provider) {
  auto deps = std::make_shared<Dependencies>();
  deps->ResolveAPIKey = [](const base::Context&, const std::string&) -> base::Result<std::string> {
    return std::string();
  };
  deps->OpenProvider = [provider](const base::Context&, const std::string&, const std::string&,
                                  const std::string&) -> base::Result<std::shared_ptr<providers::Provider>> {
    return provider;
  };
  deps->OpenStorage = [](const base::Context&, const std::string&) -> base::Result<OpenedStorage> {
    return OpenedStorage{std::make_shared<storage::MemoryStorage>(), "story_1"};
  };
  deps->OpenRegistry = ShippedPrompts();
  return deps;
}

}  // namespace tools::botcmd::commands::testing
