// The structural checks of a scene answer: that the seven required members
// and the four narrative members are present, then two plausibility checks
// (interactions when several characters speak, names that identify someone).
// Types, enumerations and lengths are not checked here; structured output
// carries the schema to the model. The checks never fail: what they find is
// returned. Stateless; safe from several threads.
//
//   std::vector<ValidationError> issues = ValidateSceneAnalysis(answer);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_VALIDATION_SCHEMAS_SCENE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_VALIDATION_SCHEMAS_SCENE_H_

#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/story/json_value.h"

namespace tools::bot::validation::schemas {

// One finding: where and what.
struct ValidationError {
  std::string field;
  std::string issue;
  bool operator==(const ValidationError&) const = default;
};

// The missing required members of a scene answer, in the contract's order;
// "root" "invalid JSON format" for bytes that are not JSON, "root" "JSON
// parsing error: ..." for JSON that is not an object. Empty when the
// required structure is present.
std::vector<ValidationError> ValidateSceneAnalysis(std::string_view answer);

// One finding when more than one character speaks and no interaction is
// reported; none otherwise.
std::vector<ValidationError> CheckInteractionPlausibility(const tolq::JsonObject& answer);

// A finding for every speaking character without a name and every arc moment
// without a character.
std::vector<ValidationError> CheckEmptyNames(const tolq::JsonObject& answer);

}  // namespace tools::bot::validation::schemas

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_VALIDATION_SCHEMAS_SCENE_H_
