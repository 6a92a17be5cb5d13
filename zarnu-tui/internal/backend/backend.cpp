/*
 * Splits one contract over two delegates: the methods of the first group call reader_, those of
 * the second call inner_, and arguments and results pass through as they are. The choice is fixed
 * per method, so a call that fails on one side is not tried on the other. The facade holds nothing
 * but the two pointers, and calls need no particular order here. Both pointers must be set before
 * the first call, because each method dereferences one of them without a check.
 */
#include "zarnu-tui/internal/backend/backend.h"

#include "zarnu-tui/internal/tolq/reader.h"

namespace tui::backend {

// The two lifetimes differ. inner is kept as a plain pointer, so the caller must keep that object
// alive for as long as the facade is used; the facade holds a share of reader, so the reader lives
// at least as long as the facade.
Backend::Backend(domain::Backend* inner, std::shared_ptr<domain::PackageReader> reader)
    : inner_(inner), reader_(std::move(reader)) {}

// Builds a new tolq::Reader on each call, so two facades made here share no reader even when they
// wrap the same inner. The caller owns the returned facade and must destroy it before inner goes
// away.
std::unique_ptr<Backend> Default(domain::Backend* inner) {
  return std::make_unique<Backend>(inner, std::make_shared<tolq::Reader>());
}

// An error comes back exactly as the reader made it: no prefix here tells the caller that it
// passed through the facade.
base::Result<domain::ProjectSummary> Backend::QueryProjectSummary(const base::Context& ctx, const std::string& path) {
  return reader_->QueryProjectSummary(ctx, path);
}
base::Result<std::vector<domain::SceneSummary>> Backend::QueryScenes(const base::Context& ctx,
                                                                     const std::string& path) {
  return reader_->QueryScenes(ctx, path);
}
base::Result<domain::SceneSummary> Backend::QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                           const std::string& scene_id) {
  return reader_->QuerySceneByID(ctx, path, scene_id);
}
// Takes the character's name and yields whole scene summaries from the reader.
// QuerySceneIDsByCharacterID below takes an id, asks inner_ and yields only scene ids, so the two
// are not interchangeable.
base::Result<std::vector<domain::SceneSummary>> Backend::QueryScenesByCharacter(const base::Context& ctx,
                                                                                const std::string& path,
                                                                                const std::string& name) {
  return reader_->QueryScenesByCharacter(ctx, path, name);
}
base::Result<std::vector<domain::SceneSummary>> Backend::QueryScenesByLocation(const base::Context& ctx,
                                                                               const std::string& path,
                                                                               const std::string& name) {
  return reader_->QueryScenesByLocation(ctx, path, name);
}
base::Result<std::vector<domain::CharacterSummary>> Backend::QueryCharacters(const base::Context& ctx,
                                                                             const std::string& path) {
  return reader_->QueryCharacters(ctx, path);
}
base::Result<std::vector<domain::LocationSummary>> Backend::QueryLocations(const base::Context& ctx,
                                                                           const std::string& path) {
  return reader_->QueryLocations(ctx, path);
}
base::Result<std::string> Backend::QueryStateDigest(const base::Context& ctx, const std::string& path) {
  return reader_->QueryStateDigest(ctx, path);
}
// The index comes from the reader, while the analyses themselves (QuerySceneAnalysis and its
// siblings) come from inner_. A caller that combines them is joining answers from two sources.
base::Result<domain::AnalysisIndex> Backend::QueryAnalysisIndex(const base::Context& ctx, const std::string& path) {
  return reader_->QueryAnalysisIndex(ctx, path);
}
base::Result<domain::PackageStatus> Backend::QueryPackageStatus(const base::Context& ctx, const std::string& path) {
  return reader_->QueryPackageStatus(ctx, path);
}
base::Result<std::string> Backend::QuerySceneText(const base::Context& ctx, const std::string& path,
                                                  const std::string& scene_id) {
  return reader_->QuerySceneText(ctx, path, scene_id);
}
// The records are the reader's, but QueryGraphSummary's counts are inner_'s; nothing here
// reconciles the two.
base::Result<domain::GraphRecords> Backend::QueryGraphRecords(const base::Context& ctx, const std::string& path) {
  return reader_->QueryGraphRecords(ctx, path);
}
base::Result<std::string> Backend::QueryFountain(const base::Context& ctx, const std::string& path) {
  return reader_->QueryFountain(ctx, path);
}

// The three AnalyzeAll calls return only success or failure. To see what was found, a caller reads
// the analyses afterwards with the query methods.
base::Error Backend::AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) {
  return inner_->AnalyzeAllCharacters(ctx, path);
}
base::Error Backend::AnalyzeAllLocations(const base::Context& ctx, const std::string& path) {
  return inner_->AnalyzeAllLocations(ctx, path);
}
base::Error Backend::AnalyzeAllScenes(const base::Context& ctx, const std::string& path) {
  return inner_->AnalyzeAllScenes(ctx, path);
}
// The caller has two things to check: the Result may hold an error, and a successful Result may
// still hold an empty optional. The facade passes both cases on unchanged. AnalyzeLocation has the
// same shape.
base::Result<std::optional<domain::CharacterAnalysis>> Backend::AnalyzeCharacter(const base::Context& ctx,
                                                                                 const std::string& path,
                                                                                 const std::string& character_id) {
  return inner_->AnalyzeCharacter(ctx, path, character_id);
}
base::Result<std::optional<domain::LocationAnalysis>> Backend::AnalyzeLocation(const base::Context& ctx,
                                                                               const std::string& path,
                                                                               const std::string& location_id) {
  return inner_->AnalyzeLocation(ctx, path, location_id);
}
base::Error Backend::AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& scene_id) {
  return inner_->AnalyzeScene(ctx, path, scene_id);
}
std::string Backend::GetCLIPath() { return inner_->GetCLIPath(); }
base::Error Backend::IngestGraph(const base::Context& ctx, const std::string& path) {
  return inner_->IngestGraph(ctx, path);
}
// on_line is handed on by reference and not wrapped, so inner_ calls the caller's own callback,
// and whatever that callback returns goes straight to inner_.
base::Error Backend::ParseScreenplay(const base::Context& ctx, const std::string& screenplay_path,
                                     const std::string& output_path, const domain::LineCallback& on_line) {
  return inner_->ParseScreenplay(ctx, screenplay_path, output_path, on_line);
}
base::Result<domain::CharacterAnalysis> Backend::QueryCharacterAnalysis(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& character_id) {
  return inner_->QueryCharacterAnalysis(ctx, path, character_id);
}
base::Result<domain::LocationAnalysis> Backend::QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                                      const std::string& location_id) {
  return inner_->QueryLocationAnalysis(ctx, path, location_id);
}
base::Result<domain::SceneAnalysis> Backend::QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                                const std::string& scene_id) {
  return inner_->QuerySceneAnalysis(ctx, path, scene_id);
}
base::Result<domain::GraphSummary> Backend::QueryGraphSummary(const base::Context& ctx, const std::string& path) {
  return inner_->QueryGraphSummary(ctx, path);
}
// The result is a list of ids only; the matching summaries can be fetched with QuerySceneByID,
// which asks the reader.
base::Result<std::vector<std::string>> Backend::QuerySceneIDsByCharacterID(const base::Context& ctx,
                                                                           const std::string& path,
                                                                           const std::string& character_id) {
  return inner_->QuerySceneIDsByCharacterID(ctx, path, character_id);
}
base::Result<std::vector<std::string>> Backend::QuerySceneIDsByLocationID(const base::Context& ctx,
                                                                          const std::string& path,
                                                                          const std::string& location_id) {
  return inner_->QuerySceneIDsByLocationID(ctx, path, location_id);
}
// Changes inner_ alone. The package reads never see the provider or model, and the facade keeps no
// copy to fall back on or report.
void Backend::SetAnalysisOptions(const std::string& provider, const std::string& model) {
  inner_->SetAnalysisOptions(provider, model);
}

}  // namespace tui::backend
