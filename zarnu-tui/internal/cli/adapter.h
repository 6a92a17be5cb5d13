// Adapter reaches zarnu-tools by running it: every operation builds an
// argument list (never a shell line), runs the tool once (twice for the
// graph summary) through runner.h, and turns a failed run into a CLIError
// whose message is what the tool printed. It starts and reads analyses
// (`bot analyze-*`, `bot query-analysis`), queries the story graph (`graph
// query entities|edges`, `graph ingest`) and imports screenplays (`parser
// parse`, streamed line by line). The seven package reads of the Backend
// contract are retired here: the terminal UI reads packages itself, so they
// run nothing and fail with ErrRetiredQuery().
//
// An Adapter is made once at start-up and shared by every screen. Its
// operations may run at once from several threads: each runs its own child;
// the provider and model are read under a mutex when an argument list is
// built, so SetAnalysisOptions affects only later runs.
//
//   base::Result<std::unique_ptr<cli::Adapter>> a = cli::NewAdapter(config);
//   if (!a.ok()) ...;                        // "failed to resolve CLI path: ..."
//   base::Error err = (*a)->AnalyzeScene(ctx, package, scene_id);
#ifndef ZARNU_TUI_INTERNAL_CLI_ADAPTER_H_
#define ZARNU_TUI_INTERNAL_CLI_ADAPTER_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tui/internal/domain/contracts.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::cli {

// "zarnu-tools parser query was retired; entity reads come from the
// package's document model via internal/tolq": wrapped by "<operation>: "
// for each retired read.
const base::Error& ErrRetiredQuery();

// "<op>: " and ErrRetiredQuery(): the answer of a retired read.
base::Error RetiredRead(std::string_view op);

// The package path for a new package of that title in the projects
// directory: the title's file-name stem (domain::NormalizeProjectFilename)
// and ".tolq".
std::string ResolveTargetPath(std::string_view projects_dir, std::string_view title);

class Adapter : public domain::Backend {
 public:
  // An adapter for the tool at cli_path with the provider and model trimmed
  // of white space.
  Adapter(std::string cli_path, std::string_view provider, std::string_view model);

  // Analyses: "bot <command> --json --save --log-format json [--provider P]
  // [--model M] <package> [<id>]". The model is the configured one, or the
  // provider's default model when a provider is set without one. A run that
  // fails is a CLIError named after the tool command ("analyze-scene").
  // Empty arguments are refused first: "tolq path is required", then "scene
  // id is required" (character, location).
  base::Error AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) override;
  base::Error AnalyzeAllLocations(const base::Context& ctx, const std::string& path) override;
  base::Error AnalyzeAllScenes(const base::Context& ctx, const std::string& path) override;
  base::Result<std::optional<domain::CharacterAnalysis>> AnalyzeCharacter(const base::Context& ctx,
                                                                          const std::string& path,
                                                                          const std::string& character_id) override;
  base::Result<std::optional<domain::LocationAnalysis>> AnalyzeLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& location_id) override;
  base::Error AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& scene_id) override;

  // Stored analyses: "bot query-analysis <package> <kind> <id> --json", the
  // output read by analysis_parse.h ("failed to parse scene analysis
  // response: ..." and the like).
  base::Result<domain::SceneAnalysis> QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                         const std::string& scene_id) override;
  base::Result<domain::CharacterAnalysis> QueryCharacterAnalysis(const base::Context& ctx, const std::string& path,
                                                                 const std::string& character_id) override;
  base::Result<domain::LocationAnalysis> QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                               const std::string& location_id) override;

  // Entity and edge counts by type from "graph query entities" and "graph
  // query edges" (both run before either is read).
  base::Result<domain::GraphSummary> QueryGraphSummary(const base::Context& ctx, const std::string& path) override;
  // "graph ingest <package>".
  base::Error IngestGraph(const base::Context& ctx, const std::string& path) override;
  // "parser parse --output <output> <input>", every line logged when not
  // blank and handed to on_line (when given) as read; a failure is the
  // CLIError "ParseScreenplay: failed to execute parse command: <cause>".
  base::Error ParseScreenplay(const base::Context& ctx, const std::string& screenplay_path,
                              const std::string& output_path, const domain::LineCallback& on_line) override;
  // The scene ids linked to the entity by the graph's edges (ends compared
  // by simple case folding), sorted, each once.
  base::Result<std::vector<std::string>> QuerySceneIDsByCharacterID(const base::Context& ctx, const std::string& path,
                                                                    const std::string& character_id) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByLocationID(const base::Context& ctx, const std::string& path,
                                                                   const std::string& location_id) override;

  // Retired reads: "<operation>: " and ErrRetiredQuery().
  base::Result<domain::ProjectSummary> QueryProjectSummary(const base::Context& ctx, const std::string& path) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenes(const base::Context& ctx,
                                                              const std::string& path) override;
  base::Result<domain::SceneSummary> QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                    const std::string& scene_id) override;
  base::Result<std::vector<domain::CharacterSummary>> QueryCharacters(const base::Context& ctx,
                                                                      const std::string& path) override;
  base::Result<std::vector<domain::LocationSummary>> QueryLocations(const base::Context& ctx,
                                                                    const std::string& path) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByCharacter(const base::Context& ctx,
                                                                         const std::string& path,
                                                                         const std::string& name) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& name) override;

  std::string GetCLIPath() override;
  // Later analysis runs use provider and model, each trimmed; empty clears.
  void SetAnalysisOptions(const std::string& provider, const std::string& model) override;

  // The "--provider" and "--model" arguments of an analysis run.
  std::vector<std::string> analysisFlagArgs();

 private:
  base::Error analyzeDirect(const base::Context& ctx, const std::string& path, std::string_view command,
                            const std::string& id);
  base::Result<std::string> queryAnalysis(const base::Context& ctx, std::string_view op, const std::string& path,
                                          std::string_view kind, const std::string& id);
  base::Result<std::vector<std::string>> querySceneIDsByLinkedEntity(const base::Context& ctx, const std::string& path,
                                                                     const std::string& entity_id);

  const std::string cli_path_;
  std::mutex mu_;
  std::string provider_;  // guarded by mu_
  std::string model_;     // guarded by mu_
};

// An adapter for the configuration: the tool path from config::ResolveCLIPath
// ("failed to resolve CLI path: ..."), the configured provider and model.
base::Result<std::unique_ptr<Adapter>> NewAdapter(const domain::Config& config);

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_ADAPTER_H_
