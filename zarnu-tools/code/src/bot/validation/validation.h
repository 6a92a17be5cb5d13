// ValidationResult is the outcome of checking one model answer: errors make
// it invalid, warnings never do (callers decide what to make of them).
// SceneAnalysisValidator checks a scene answer: the required structure first,
// recorded as errors, and only when that is complete the plausibility
// checks, recorded as warnings. A result is plain data owned by its check;
// the validator has no state and is safe from several threads.
//
//   ValidationResult r = SceneAnalysisValidator{}.Validate(answer_bytes);
//   if (!r.IsValid()) log(r.ErrorString());   // "title: missing required field; ..."
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_VALIDATION_VALIDATION_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_VALIDATION_VALIDATION_H_

#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/story/json_value.h"

namespace tools::bot::validation {

// One finding.
struct ValidationError {
  std::string field;
  std::string message;
  bool operator==(const ValidationError&) const = default;
};

struct ValidationResult {
  bool valid = true;
  std::vector<ValidationError> errors;
  std::vector<ValidationError> warnings;

  // Appends an error and clears valid.
  void AddError(std::string field, std::string message);
  // Appends a warning; valid stays.
  void AddWarning(std::string field, std::string message);
  // valid and no errors.
  bool IsValid() const { return valid && errors.empty(); }
  bool HasWarnings() const { return !warnings.empty(); }
  // Empty when valid is set; else every error as "field: message", joined
  // by "; ".
  std::string ErrorString() const;
  // Every warning as "field: message", joined by "; ".
  std::string WarningString() const;
};

class SceneAnalysisValidator {
 public:
  // Checks answer bytes.
  ValidationResult Validate(std::string_view answer) const;
  // Checks a decoded answer: an object is encoded and checked; any other
  // value is one error of field "type" ("expected JSON or map for scene
  // analysis, got <type>").
  ValidationResult Validate(const tolq::JsonValue& answer) const;
};

}  // namespace tools::bot::validation

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_VALIDATION_VALIDATION_H_
