// Backend is the one object the screens reach story data through: its
// thirteen reads of package content go to the package reader (the package
// on disk, never the daemon or the tool), and every other operation of the
// domain Backend contract goes to the daemon-first backend it wraps
// (analyses, analysis reads, graph ingest and summary, parsing, scene-id
// look-ups, the tool's settings). It adds, changes, caches and logs
// nothing. The shell makes one at start-up and hands it out as the Backend,
// the PackageInspector, the ProjectQuerier and the PackageStatusReader. It
// owns neither member and is as safe from several threads as they are.
//
//   backend::Backend facade = backend::Default(&composite);
//   facade.QueryScenes(ctx, path);          // the package reader
//   facade.AnalyzeScene(ctx, path, id);     // zarnud, then zarnu-tools
#ifndef ZARNU_TUI_INTERNAL_BACKEND_BACKEND_H_
#define ZARNU_TUI_INTERNAL_BACKEND_BACKEND_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zarnu-tui/internal/domain/contracts.h"

namespace tui::backend {

class Backend : public domain::Backend, public domain::PackageInspector {
 public:
  // The facade over inner (the daemon-first backend) and reader.
  Backend(domain::Backend* inner, std::shared_ptr<domain::PackageReader> reader);

  // The package reader's.
  base::Result<domain::ProjectSummary> QueryProjectSummary(const base::Context& ctx, const std::string& path) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenes(const base::Context& ctx,
                                                              const std::string& path) override;
  base::Result<domain::SceneSummary> QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                    const std::string& scene_id) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByCharacter(const base::Context& ctx,
                                                                         const std::string& path,
                                                                         const std::string& name) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& name) override;
  base::Result<std::vector<domain::CharacterSummary>> QueryCharacters(const base::Context& ctx,
                                                                      const std::string& path) override;
  base::Result<std::vector<domain::LocationSummary>> QueryLocations(const base::Context& ctx,
                                                                    const std::string& path) override;
  base::Result<std::string> QueryStateDigest(const base::Context& ctx, const std::string& path) override;
  base::Result<domain::AnalysisIndex> QueryAnalysisIndex(const base::Context& ctx, const std::string& path) override;
  base::Result<domain::PackageStatus> QueryPackageStatus(const base::Context& ctx, const std::string& path) override;
  base::Result<std::string> QuerySceneText(const base::Context& ctx, const std::string& path,
                                           const std::string& scene_id) override;
  base::Result<domain::GraphRecords> QueryGraphRecords(const base::Context& ctx, const std::string& path) override;
  base::Result<std::string> QueryFountain(const base::Context& ctx, const std::string& path) override;

  // The daemon-first backend's.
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
  std::string GetCLIPath() override;
  base::Error IngestGraph(const base::Context& ctx, const std::string& path) override;
  base::Error ParseScreenplay(const base::Context& ctx, const std::string& screenplay_path,
                              const std::string& output_path, const domain::LineCallback& on_line) override;
  base::Result<domain::CharacterAnalysis> QueryCharacterAnalysis(const base::Context& ctx, const std::string& path,
                                                                 const std::string& character_id) override;
  base::Result<domain::LocationAnalysis> QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                               const std::string& location_id) override;
  base::Result<domain::SceneAnalysis> QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                         const std::string& scene_id) override;
  base::Result<domain::GraphSummary> QueryGraphSummary(const base::Context& ctx, const std::string& path) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByCharacterID(const base::Context& ctx, const std::string& path,
                                                                    const std::string& character_id) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByLocationID(const base::Context& ctx, const std::string& path,
                                                                   const std::string& location_id) override;
  void SetAnalysisOptions(const std::string& provider, const std::string& model) override;

 private:
  domain::Backend* inner_;
  std::shared_ptr<domain::PackageReader> reader_;
};

// The facade over inner with a fresh package reader (tolq::Reader).
std::unique_ptr<Backend> Default(domain::Backend* inner);

}  // namespace tui::backend

#endif  // ZARNU_TUI_INTERNAL_BACKEND_BACKEND_H_
