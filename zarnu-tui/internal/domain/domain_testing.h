// Test support: a domain::Backend that records the name of every operation
// called on it and answers with success and empty results, or with the error
// a test sets for an operation. For tests only; safe from several threads.
//
//   domain::RecordingBackend cli;
//   cli.Fail("AnalyzeScene", base::Error::New("tool failed"));
//   ... composite.AnalyzeScene(...) ...
//   EXPECT_EQ(cli.Calls(), std::vector<std::string>{"AnalyzeScene"});
#ifndef ZARNU_TUI_INTERNAL_DOMAIN_DOMAIN_TESTING_H_
#define ZARNU_TUI_INTERNAL_DOMAIN_DOMAIN_TESTING_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zarnu-tui/internal/domain/contracts.h"

namespace tui::domain {

class RecordingBackend : public Backend {
 public:
  // The operation fails with err from now on.
  void Fail(const std::string& op, base::Error err);
  // The names of the operations called, oldest first.
  std::vector<std::string> Calls() const;
  // The analysis records the queries answer with.
  SceneAnalysis scene_analysis;
  CharacterAnalysis character_analysis;
  LocationAnalysis location_analysis;
  // The provider and model of the last SetAnalysisOptions.
  std::string provider, model;

  base::Error AnalyzeAllCharacters(const base::Context&, const std::string&) override;
  base::Error AnalyzeAllLocations(const base::Context&, const std::string&) override;
  base::Error AnalyzeAllScenes(const base::Context&, const std::string&) override;
  base::Result<std::optional<CharacterAnalysis>> AnalyzeCharacter(const base::Context&, const std::string&,
                                                                  const std::string&) override;
  base::Result<std::optional<LocationAnalysis>> AnalyzeLocation(const base::Context&, const std::string&,
                                                                const std::string&) override;
  base::Error AnalyzeScene(const base::Context&, const std::string&, const std::string&) override;
  std::string GetCLIPath() override;
  base::Error IngestGraph(const base::Context&, const std::string&) override;
  base::Error ParseScreenplay(const base::Context&, const std::string&, const std::string&,
                              const LineCallback&) override;
  base::Result<CharacterAnalysis> QueryCharacterAnalysis(const base::Context&, const std::string&,
                                                         const std::string&) override;
  base::Result<std::vector<CharacterSummary>> QueryCharacters(const base::Context&, const std::string&) override;
  base::Result<GraphSummary> QueryGraphSummary(const base::Context&, const std::string&) override;
  base::Result<LocationAnalysis> QueryLocationAnalysis(const base::Context&, const std::string&,
                                                       const std::string&) override;
  base::Result<std::vector<LocationSummary>> QueryLocations(const base::Context&, const std::string&) override;
  base::Result<ProjectSummary> QueryProjectSummary(const base::Context&, const std::string&) override;
  base::Result<SceneAnalysis> QuerySceneAnalysis(const base::Context&, const std::string&, const std::string&) override;
  base::Result<SceneSummary> QuerySceneByID(const base::Context&, const std::string&, const std::string&) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByCharacterID(const base::Context&, const std::string&,
                                                                    const std::string&) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByLocationID(const base::Context&, const std::string&,
                                                                   const std::string&) override;
  base::Result<std::vector<SceneSummary>> QueryScenes(const base::Context&, const std::string&) override;
  base::Result<std::vector<SceneSummary>> QueryScenesByCharacter(const base::Context&, const std::string&,
                                                                 const std::string&) override;
  base::Result<std::vector<SceneSummary>> QueryScenesByLocation(const base::Context&, const std::string&,
                                                                const std::string&) override;
  void SetAnalysisOptions(const std::string& provider, const std::string& model) override;

 private:
  // Records op; its set error, or none.
  base::Error call(const std::string& op);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, base::Error> failures_;
};

}  // namespace tui::domain

#endif  // ZARNU_TUI_INTERNAL_DOMAIN_DOMAIN_TESTING_H_
