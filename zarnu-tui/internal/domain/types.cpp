/*
 * Holds the JSON field table of the settings record and the fixed display texts for preferences,
 * import steps and import status. The texts are string literals, so the returned views stay valid
 * for the whole run.
 */
#include "zarnu-tui/internal/domain/types.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tui::domain {

const jsonx::RecordDesc& Config::JsonFields() {
  // Built once, on first use, and never deleted, so the reference stays valid even while other
  // static objects are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider", &Config::provider),
      jsonx::Field("model", &Config::model, jsonx::kOmitEmpty),
      jsonx::Field("projects_root", &Config::projects_root),
      jsonx::Field("zarnu_tools_path", &Config::zarnu_tools_path, jsonx::kOmitEmpty),
      jsonx::Field("overwrite_policy", &Config::overwrite_policy, jsonx::kOmitEmpty),
      jsonx::Field("onboarding_complete", &Config::onboarding_complete),
  });
  return *d;
}

// The match is exact, so "Local" gets no label.
std::string_view InferencePreferenceLabel(std::string_view preference) {
  if (preference == kInferenceCloud) return "In the cloud";
  if (preference == kInferenceLocal) return "On this Mac";
  if (preference == kInferenceHybrid) return "Both";
  return "";
}

std::string_view ImportStepName(ImportStep step) {
  switch (step) {
    case ImportStep::kFileSelection:
      return "File Selection";
    case ImportStep::kTitleInput:
      return "Title Input";
    case ImportStep::kDestinationConfirmation:
      return "Destination Confirmation";
    case ImportStep::kCollisionResolution:
      return "Collision Resolution";
    case ImportStep::kExecution:
      return "Execution";
    case ImportStep::kResult:
      return "Result";
  }
  // Reached by values cast from other integers; with no default case, compilers can warn when a
  // new step is missing above.
  return "Unknown";
}

std::string_view ImportStatusName(ImportStatus status) {
  switch (status) {
    case ImportStatus::kInProgress:
      return "In Progress";
    case ImportStatus::kSuccess:
      return "Success";
    case ImportStatus::kFailed:
      return "Failed";
  }
  return "Unknown";
}

}  // namespace tui::domain
