// The interfaces through which the screens reach story data. Backend is
// everything a screen may ask about or start on a package; PackageInspector
// the direct reads that only the package reader answers; ProjectQuerier and
// PackageStatusReader the two reads project discovery needs of each
// package; PackageReader every read the package reader answers. Every operation that touches a package takes a
// cancellation context first; a failure comes back as an error value wrapped with its context. Implementations say
// whether they are safe from several threads; the program's are.
#ifndef ZARNU_TUI_INTERNAL_DOMAIN_CONTRACTS_H_
#define ZARNU_TUI_INTERNAL_DOMAIN_CONTRACTS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::domain {

// Receives one output line of a running import; an error it returns is
// the import's error.
using LineCallback = std::function<base::Error(const std::string& line)>;

class ProjectQuerier {
 public:
  virtual ~ProjectQuerier() = default;
  // The counts of the package at path.
  virtual base::Result<ProjectSummary> QueryProjectSummary(const base::Context& ctx, const std::string& path) = 0;
};

class PackageStatusReader {
 public:
  virtual ~PackageStatusReader() = default;
  // The stage of the package at path and whether its entities are
  // addressable.
  virtual base::Result<PackageStatus> QueryPackageStatus(const base::Context& ctx, const std::string& path) = 0;
};

class PackageInspector : public PackageStatusReader {
 public:
  // Which entities have an analysis document.
  virtual base::Result<AnalysisIndex> QueryAnalysisIndex(const base::Context& ctx, const std::string& path) = 0;
  // The package's screenplay text.
  virtual base::Result<std::string> QueryFountain(const base::Context& ctx, const std::string& path) = 0;
  // The story graph's runs and records.
  virtual base::Result<GraphRecords> QueryGraphRecords(const base::Context& ctx, const std::string& path) = 0;
  // One scene's screenplay text.
  virtual base::Result<std::string> QuerySceneText(const base::Context& ctx, const std::string& path,
                                                   const std::string& scene_id) = 0;
  // The digest of the package's story state.
  virtual base::Result<std::string> QueryStateDigest(const base::Context& ctx, const std::string& path) = 0;
};

// The reads of package content that the package reader answers from the
// package itself: the inspector's, the counts, and the scene, character and
// location rows.
class PackageReader : public PackageInspector, public ProjectQuerier {
 public:
  virtual base::Result<std::vector<SceneSummary>> QueryScenes(const base::Context& ctx, const std::string& path) = 0;
  virtual base::Result<SceneSummary> QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                    const std::string& scene_id) = 0;
  virtual base::Result<std::vector<SceneSummary>> QueryScenesByCharacter(const base::Context& ctx,
                                                                         const std::string& path,
                                                                         const std::string& name) = 0;
  virtual base::Result<std::vector<SceneSummary>> QueryScenesByLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& name) = 0;
  virtual base::Result<std::vector<CharacterSummary>> QueryCharacters(const base::Context& ctx,
                                                                      const std::string& path) = 0;
  virtual base::Result<std::vector<LocationSummary>> QueryLocations(const base::Context& ctx,
                                                                    const std::string& path) = 0;
};

class Backend : public ProjectQuerier {
 public:
  // Start the analyses of every character, location or scene that has none.
  virtual base::Error AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) = 0;
  virtual base::Error AnalyzeAllLocations(const base::Context& ctx, const std::string& path) = 0;
  virtual base::Error AnalyzeAllScenes(const base::Context& ctx, const std::string& path) = 0;
  // Analyse one entity. The two that give an analysis give none on success:
  // the tool has written it into the package when the call returns, the
  // daemon writes it when its job ends.
  virtual base::Result<std::optional<CharacterAnalysis>> AnalyzeCharacter(const base::Context& ctx,
                                                                          const std::string& path,
                                                                          const std::string& character_id) = 0;
  virtual base::Result<std::optional<LocationAnalysis>> AnalyzeLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& location_id) = 0;
  virtual base::Error AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& scene_id) = 0;
  // The path of the zarnu-tools executable that the tool runner uses.
  virtual std::string GetCLIPath() = 0;
  // Fill the package's story graph.
  virtual base::Error IngestGraph(const base::Context& ctx, const std::string& path) = 0;
  // Import a screenplay into a new package at output_path; on_line gets each
  // output line as it arrives.
  virtual base::Error ParseScreenplay(const base::Context& ctx, const std::string& screenplay_path,
                                      const std::string& output_path, const LineCallback& on_line) = 0;
  // The stored analyses of one entity.
  virtual base::Result<CharacterAnalysis> QueryCharacterAnalysis(const base::Context& ctx, const std::string& path,
                                                                 const std::string& character_id) = 0;
  virtual base::Result<LocationAnalysis> QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                               const std::string& location_id) = 0;
  virtual base::Result<SceneAnalysis> QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                         const std::string& scene_id) = 0;
  // The rows of the package's characters, locations and scenes (story order).
  virtual base::Result<std::vector<CharacterSummary>> QueryCharacters(const base::Context& ctx,
                                                                      const std::string& path) = 0;
  virtual base::Result<std::vector<LocationSummary>> QueryLocations(const base::Context& ctx,
                                                                    const std::string& path) = 0;
  virtual base::Result<std::vector<SceneSummary>> QueryScenes(const base::Context& ctx, const std::string& path) = 0;
  // The tool's summary of the story graph.
  virtual base::Result<GraphSummary> QueryGraphSummary(const base::Context& ctx, const std::string& path) = 0;
  // One scene's row.
  virtual base::Result<SceneSummary> QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                    const std::string& scene_id) = 0;
  // The scene ids of a character's or a location's scenes.
  virtual base::Result<std::vector<std::string>> QuerySceneIDsByCharacterID(const base::Context& ctx,
                                                                            const std::string& path,
                                                                            const std::string& character_id) = 0;
  virtual base::Result<std::vector<std::string>> QuerySceneIDsByLocationID(const base::Context& ctx,
                                                                           const std::string& path,
                                                                           const std::string& location_id) = 0;
  // The scenes of the character or location that answers to name.
  virtual base::Result<std::vector<SceneSummary>> QueryScenesByCharacter(const base::Context& ctx,
                                                                         const std::string& path,
                                                                         const std::string& name) = 0;
  virtual base::Result<std::vector<SceneSummary>> QueryScenesByLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& name) = 0;
  // The provider and model of later analyses run through the tool.
  virtual void SetAnalysisOptions(const std::string& provider, const std::string& model) = 0;
};

}  // namespace tui::domain

#endif  // ZARNU_TUI_INTERNAL_DOMAIN_CONTRACTS_H_
