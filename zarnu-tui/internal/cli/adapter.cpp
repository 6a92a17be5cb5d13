/*
 * Builds the adapter, resolves the tool's path and turns the current provider and model into
 * command-line flags. The options are the one mutable state: SetAnalysisOptions writes them and
 * analysisFlagArgs copies them out, both under mu_. The package reads at the end ignore their
 * arguments and return RetiredRead's error without starting the tool.
 */
#include "zarnu-tui/internal/cli/adapter.h"

#include "base/filepath.h"
#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/config/config.h"
#include "zarnu-tui/internal/domain/titles.h"

namespace tui::cli {

// Created on first use and never deleted, so the reference stays valid even during static
// destruction at exit.
const base::Error& ErrRetiredQuery() {
  static const base::Error* e = new base::Error(base::Error::New(
      "zarnu-tools parser query was retired; entity reads come from the package's document model via internal/tolq"));
  return *e;
}

// %w keeps the shared error inside the new one, so callers can recognise it with base::Is whatever
// the operation name.
base::Error RetiredRead(std::string_view op) { return base::Errorf("%s: %w", op, ErrRetiredQuery()); }

std::string ResolveTargetPath(std::string_view projects_dir, std::string_view title) {
  return base::filepath::Join({projects_dir, domain::NormalizeProjectFilename(title) + ".tolq"});
}

Adapter::Adapter(std::string cli_path, std::string_view provider, std::string_view model)
    : cli_path_(std::move(cli_path)), provider_(base::TrimWhiteSpace(provider)), model_(base::TrimWhiteSpace(model)) {}

// The adapter is made only once the path is resolved, so a returned adapter has a path that
// ResolveCLIPath accepted.
base::Result<std::unique_ptr<Adapter>> NewAdapter(const domain::Config& config) {
  base::Result<std::string> path = config::ResolveCLIPath(config);
  if (!path.ok()) return base::Errorf("failed to resolve CLI path: %w", path.error());
  return std::make_unique<Adapter>(*path, config.provider, config.model);
}

std::string Adapter::GetCLIPath() { return cli_path_; }

void Adapter::SetAnalysisOptions(const std::string& provider, const std::string& model) {
  std::lock_guard<std::mutex> hold(mu_);
  provider_ = std::string(base::TrimWhiteSpace(provider));
  model_ = std::string(base::TrimWhiteSpace(model));
}

std::vector<std::string> Adapter::analysisFlagArgs() {
  std::string provider, model;
  {
    // Both values are copied under one lock, so a concurrent SetAnalysisOptions cannot pair an old
    // provider with a new model. The rest works on the copies.
    std::lock_guard<std::mutex> hold(mu_);
    provider = provider_;
    model = model_;
  }
  std::vector<std::string> args;
  if (!provider.empty()) {
    args = {"--provider", provider};
    // An explicit model wins over the default. Provider "ollama" without a model gives --model
    // qwen3; "mock" has no default, so model stays empty and no --model is added. The default is
    // looked up per run and not stored in model_.
    if (model.empty()) model = std::string(config::DefaultModelForProvider(provider));
  }
  if (!model.empty()) {
    args.push_back("--model");
    args.push_back(model);
  }
  return args;
}

base::Result<domain::ProjectSummary> Adapter::QueryProjectSummary(const base::Context&, const std::string&) {
  return RetiredRead("QueryProjectSummary");
}
base::Result<std::vector<domain::SceneSummary>> Adapter::QueryScenes(const base::Context&, const std::string&) {
  return RetiredRead("QueryScenes");
}
base::Result<domain::SceneSummary> Adapter::QuerySceneByID(const base::Context&, const std::string&,
                                                           const std::string&) {
  return RetiredRead("QuerySceneByID");
}
base::Result<std::vector<domain::CharacterSummary>> Adapter::QueryCharacters(const base::Context&, const std::string&) {
  return RetiredRead("QueryCharacters");
}
base::Result<std::vector<domain::LocationSummary>> Adapter::QueryLocations(const base::Context&, const std::string&) {
  return RetiredRead("QueryLocations");
}
base::Result<std::vector<domain::SceneSummary>> Adapter::QueryScenesByCharacter(const base::Context&,
                                                                                const std::string&,
                                                                                const std::string&) {
  return RetiredRead("QueryScenesByCharacter");
}
base::Result<std::vector<domain::SceneSummary>> Adapter::QueryScenesByLocation(const base::Context&, const std::string&,
                                                                               const std::string&) {
  return RetiredRead("QueryScenesByLocation");
}

}  // namespace tui::cli
