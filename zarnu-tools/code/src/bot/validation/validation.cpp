/*
 * Collects the findings of the scene checks into one result, structural ones as errors and
 * plausibility ones as warnings. Both Validate overloads end in the byte version, the decoded one
 * by encoding its object first. The plausibility checks run only after the structural check came
 * back empty.
 */
#include "zarnu-tools/code/src/bot/validation/validation.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/validation/schemas/scene.h"

namespace tools::bot::validation {
namespace {

std::string joinFindings(const std::vector<ValidationError>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    // The separator goes before each finding but the first, so one finding has none and an empty
    // list gives an empty string.
    if (i > 0) out += "; ";
    out += base::Sprintf("%s: %s", list[i].field, list[i].message);
  }
  return out;
}

// The name a Go program gives the type of a decoded JSON value.
std::string typeName(const tolq::JsonValue& v) {
  switch (v.kind) {
    case tolq::JsonValue::Kind::kNull:
      return "<nil>";
    case tolq::JsonValue::Kind::kBool:
      return "bool";
    case tolq::JsonValue::Kind::kNumber:
      return "float64";
    case tolq::JsonValue::Kind::kString:
      return "string";
    case tolq::JsonValue::Kind::kArray:
      return "[]interface {}";
    case tolq::JsonValue::Kind::kObject:
      return "map[string]interface {}";
  }
  return "unknown";
}

}  // namespace

// Adds to the list and clears the flag together; ErrorString looks at the flag alone, so the two
// must stay in step.
void ValidationResult::AddError(std::string field, std::string message) {
  errors.push_back({std::move(field), std::move(message)});
  valid = false;
}

void ValidationResult::AddWarning(std::string field, std::string message) {
  warnings.push_back({std::move(field), std::move(message)});
}

std::string ValidationResult::ErrorString() const { return valid ? "" : joinFindings(errors); }

std::string ValidationResult::WarningString() const { return joinFindings(warnings); }

ValidationResult SceneAnalysisValidator::Validate(std::string_view answer) const {
  ValidationResult result;
  std::vector<schemas::ValidationError> issues = schemas::ValidateSceneAnalysis(answer);
  for (const schemas::ValidationError& e : issues) result.AddError(e.field, e.issue);
  // An incomplete answer returns here with its errors and no warnings.
  if (!issues.empty()) return result;
  tolq::JsonObject decoded;
  // The structural check has already decoded these bytes into an object, so a failure is not
  // expected here; it would return a result without findings.
  if (jsonx::Unmarshal(answer, &decoded)) return result;
  for (const schemas::ValidationError& e : schemas::CheckInteractionPlausibility(decoded)) {
    result.AddWarning(e.field, e.issue);
  }
  for (const schemas::ValidationError& e : schemas::CheckEmptyNames(decoded)) result.AddWarning(e.field, e.issue);
  return result;
}

ValidationResult SceneAnalysisValidator::Validate(const tolq::JsonValue& answer) const {
  if (answer.kind != tolq::JsonValue::Kind::kObject) {
    ValidationResult result;
    // A number makes the message end in "float64", an array in "[]interface {}".
    result.AddError("type", "expected JSON or map for scene analysis, got " + typeName(answer));
    return result;
  }
  std::string bytes;
  if (base::Error err = answer.MarshalJSON(&bytes)) {
    ValidationResult result;
    result.AddError("type", base::Sprintf("invalid data type for scene analysis: %v", err));
    return result;
  }
  // The explicit view selects the byte overload. The result owns its strings, so it may outlive
  // bytes.
  return Validate(std::string_view(bytes));
}

}  // namespace tools::bot::validation
