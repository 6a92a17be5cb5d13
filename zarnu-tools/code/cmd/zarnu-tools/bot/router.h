// The bot command router: maps a subcommand name to its command object. Each
// name of the route table gets a plain context (writer, logger, error
// writer, dependency table) or a guarded one, made only after a provider
// could be created from the run's arguments and a prompt registry loaded from
// the prompt directory on disk (or, when no prompt directory is installed,
// from the embedded prompt tree the commands then read); a failed check ends
// the run before its command exists. The checks' provider and registry are released at once: a
// command opens its own through the dependency table. One Route per process,
// on the caller's thread.
//
//   CommandHandler h(std::make_shared<config::DefaultProviderFactory>(),
//                    std::make_shared<config::DefaultRegistryFactory>(), NewDependencies());
//   base::Result<std::shared_ptr<commands::Command>> cmd = h.Route(ctx, "binding", out, options);
#ifndef TOOLS_BOTCMD_ROUTER_H_
#define TOOLS_BOTCMD_ROUTER_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/package_stage.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/providerfactory.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/registryfactory.h"

namespace tools::botcmd {

// The 21 names of the route table, in its order.
const std::vector<std::string>& RouteNames();

class CommandHandler {
 public:
  // logger absent: the process default logger; err_out absent: commands
  // write diagnostics to standard error.
  CommandHandler(std::shared_ptr<config::ProviderFactory> provider_factory,
                 std::shared_ptr<config::RegistryFactory> registry_factory,
                 std::shared_ptr<const commands::Dependencies> deps, std::shared_ptr<logging::Logger> logger = nullptr,
                 std::shared_ptr<logging::Writer> err_out = nullptr);

  // The command of the name (trimmed, lower-cased). A name outside the
  // table, or one whose command is not built into this program: "unknown
  // subcommand: %s (expected: ...)". A failed guarded check: the create
  // step's "createXCommand: %w" around the check's error.
  base::Result<std::shared_ptr<commands::Command>> Route(const base::Context& ctx, std::string_view name,
                                                         std::shared_ptr<logging::Writer> writer,
                                                         const commands::CommandOptions& options);

  // The provider of the argument vector's --provider (ollama without one),
  // --api-key (else the dependency table's key resolver: "resolve %s API
  // key: %w") and --model. Errors: "unsupported provider type: %s",
  // "create %s provider: %w".
  base::Result<std::shared_ptr<config::providers::Provider>> createProvider(const base::Context& ctx,
                                                                            const commands::CommandOptions& options);

  // The identity of this build (version, commit, build time), which the
  // stage-one commands stamp on what they record; empty until set.
  void setBuild(tolq::PackageStageBuild build) { build_ = std::move(build); }

 private:
  commands::CommandContext commandContext(std::shared_ptr<logging::Writer> writer) const;
  base::Result<commands::CommandContext> buildCommandContext(const base::Context& ctx,
                                                             std::shared_ptr<logging::Writer> writer,
                                                             const commands::CommandOptions& options);

  std::shared_ptr<config::ProviderFactory> providerFactory_;
  std::shared_ptr<config::RegistryFactory> registryFactory_;
  std::shared_ptr<const commands::Dependencies> deps_;
  std::shared_ptr<logging::Logger> logger_;
  std::shared_ptr<logging::Writer> errOut_;
  tolq::PackageStageBuild build_;
};

// The command of detect-characters, which detects nothing: with JSON it
// prints {"error": "Screenplay path not provided"} indented by two spaces,
// without a final newline, on standard output and succeeds ("character
// detection: write output: %w" when that fails); without it, it fails with
// "character detection requires screenplay path".
class characterDetectionCommand : public commands::Command {
 public:
  explicit characterDetectionCommand(commands::CommandContext cc) : cc_(std::move(cc)) {}
  base::Error Execute(const base::Context& ctx, const commands::CommandOptions& options) override;

 private:
  commands::CommandContext cc_;
};

}  // namespace tools::botcmd

#endif  // TOOLS_BOTCMD_ROUTER_H_
