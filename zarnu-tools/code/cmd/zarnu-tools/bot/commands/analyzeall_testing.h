// Test support for the analyze-all runs: a dependency table over a
// package's real graph storage, the shipped prompt tree and a given
// provider, a mock provider that runs a step before one of its calls (to
// stand for another writer acting while an analysis is under way), and the
// analyze-all commands run in process over a package.
#ifndef TOOLS_BOTCMD_COMMANDS_ANALYZEALL_TESTING_H_
#define TOOLS_BOTCMD_COMMANDS_ANALYZEALL_TESTING_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands {

// A mock provider that runs step once, before the first call whose user
// prompt holds marker (an empty marker: the first call).
class scriptedProvider : public tools::bot::mock::MockProvider {
 public:
  scriptedProvider(std::string marker, std::function<void()> step)
      : marker_(std::move(marker)), step_(std::move(step)) {}
  base::Result<std::string> Call(const base::Context& ctx, std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view schema) override;

 private:
  std::string marker_;
  std::function<void()> step_;
  bool done_ = false;
};

// The table: no key, the provider as opened, the package's graph with its
// stored analyses, the shipped prompt tree.
std::shared_ptr<Dependencies> testTable(std::shared_ptr<providers::Provider> provider);

// Three short scenes: ANNA in the kitchen by day, BEN in the garden, both
// in the kitchen at night.
const char* threeSceneScript();

// One in-process run of an analyze-all command over a package.
struct inProcessRun {
  std::shared_ptr<logging::CaptureWriter> out = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<logging::CaptureWriter> err = std::make_shared<logging::CaptureWriter>();
  base::Error error;
};
// name is "analyze-all-scenes", "analyze-all-characters" or
// "analyze-all-locations"; flags come before the package path.
inProcessRun runInProcess(const std::string& name, const std::string& package,
                          std::shared_ptr<providers::Provider> provider, std::vector<std::string> flags,
                          const std::string& log_format = "");

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_ANALYZEALL_TESTING_H_
