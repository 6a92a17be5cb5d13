// The extract-relations command: asks the model, scene by scene, for the
// relations the scene text states between known entities and resolves both
// endpoints of each against the scene's roster of characters, objects and
// location (exact matches only). It reports counts and writes nothing; a
// failing scene is logged and counted, never fatal. When the package shows
// no sign of the entity pass it warns first and goes on. One run per
// process, on the command's thread.
//
//   ExtractRelationsCommand cmd(cc, {"--provider", "mock", "film.tolq"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_EXTRACTRELATIONS_H_
#define TOOLS_BOTCMD_COMMANDS_EXTRACTRELATIONS_H_

#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"

namespace tools::botcmd::commands {

// The warning of a package without observed-origin entities.
extern const char kEntityPassUnrunWarning[];

class ExtractRelationsCommand : public Command {
 public:
  ExtractRelationsCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}

  // Errors: "Execute: %w" around the run flags', "extract-relations: %w"
  // around the scene list's. Failed scenes do not fail the command.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

  // Writes kEntityPassUnrunWarning to out unless the package carries
  // observed-origin entities.
  void warnWhenEntityPassAppearsUnrun(logging::Writer& out, const std::string& package_path) const;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

// The resolved and unresolved relations of one scene.
struct sceneRelationCounts {
  int resolved = 0;
  int unresolved = 0;
};

// One scene's relations resolved against its roster. Errors: "extract: %w",
// "decode: %w", "roster: %w".
base::Result<sceneRelationCounts> extractSceneRelations(const base::Context& ctx,
                                                        const tools::bot::analyzers::SceneAnalyzer& analyzer,
                                                        const std::string& package_path, const std::string& scene_id);

// Whether the package's model holds an object, or a character with at least
// one recorded scene appearance; false when the model cannot be read.
bool packageCarriesObservedMints(const std::string& package_path);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_EXTRACTRELATIONS_H_
