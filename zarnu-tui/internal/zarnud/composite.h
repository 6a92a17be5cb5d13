// CompositeBackend is the daemon-aware core of the one backend the screens
// use: analyses, analysis reads and graph ingest go to zarnud first and, on
// any failure of zarnud (DaemonFailed), to zarnu-tools through the CLI
// backend (one warning "zarnud call failed, falling back to CLI" with "op"
// and "error" is logged, and only the tool's result reaches the caller). A
// daemon call that its own context ended (the quit) is no failure of zarnud:
// it answers with the context's error, warns of nothing and starts no tool
// run. The graph summary, parsing, the scene-id look-ups and the tool
// settings go to the tool at once. The seven package reads are the package
// reader's (the facade answers them); here they fail as the tool's retired
// reads do.
//
// Without a daemon client every operation goes to the tool; without a CLI
// backend (the tool was not found) an operation that reaches it fails with
// "CLI adapter not available". The composite keeps no state of its own and
// owns neither member; it is as safe from several threads as they are.
#ifndef ZARNU_TUI_INTERNAL_ZARNUD_COMPOSITE_H_
#define ZARNU_TUI_INTERNAL_ZARNUD_COMPOSITE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zarnu-tui/internal/domain/contracts.h"
#include "zarnu-tui/internal/zarnud/client.h"

namespace tui::zarnud {

// The tool fallback: the domain Backend contract.
using CLIBackend = domain::Backend;

// "CLI adapter not available".
const base::Error& ErrNoCLIAdapter();

class CompositeBackend : public domain::Backend {
 public:
  // Either member may be null.
  CompositeBackend(std::shared_ptr<const Client> api, CLIBackend* cli);

  base::Result<domain::SceneAnalysis> QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                         const std::string& scene_id) override;
  base::Result<domain::CharacterAnalysis> QueryCharacterAnalysis(const base::Context& ctx, const std::string& path,
                                                                 const std::string& character_id) override;
  base::Result<domain::LocationAnalysis> QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                               const std::string& location_id) override;
  base::Error AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& scene_id) override;
  base::Result<std::optional<domain::CharacterAnalysis>> AnalyzeCharacter(const base::Context& ctx,
                                                                          const std::string& path,
                                                                          const std::string& character_id) override;
  base::Result<std::optional<domain::LocationAnalysis>> AnalyzeLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& location_id) override;
  base::Error AnalyzeAllScenes(const base::Context& ctx, const std::string& path) override;
  base::Error AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) override;
  base::Error AnalyzeAllLocations(const base::Context& ctx, const std::string& path) override;
  base::Error IngestGraph(const base::Context& ctx, const std::string& path) override;

  base::Error ParseScreenplay(const base::Context& ctx, const std::string& screenplay_path,
                              const std::string& output_path, const domain::LineCallback& on_line) override;
  base::Result<domain::GraphSummary> QueryGraphSummary(const base::Context& ctx, const std::string& path) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByCharacterID(const base::Context& ctx, const std::string& path,
                                                                    const std::string& character_id) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByLocationID(const base::Context& ctx, const std::string& path,
                                                                   const std::string& location_id) override;
  void SetAnalysisOptions(const std::string& provider, const std::string& model) override;
  // The tool's path; empty without a CLI backend.
  std::string GetCLIPath() override;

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

 private:
  std::shared_ptr<const Client> api_;
  CLIBackend* cli_;
};

}  // namespace tui::zarnud

#endif  // ZARNU_TUI_INTERNAL_ZARNUD_COMPOSITE_H_
