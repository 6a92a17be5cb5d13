// How the character and location analyses make their record calls: each
// call through a copy of the base analyzer whose provider is set for
// deterministic sampling (the ties call with its reasoning budget when one
// is set), the answer validated, its scene references cut to labels; and
// the prompt dump of a list of calls. Stateless.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_ENTITYCALLS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_ENTITYCALLS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"

namespace tools::bot::analyzers {

// One made (or only rendered) call.
struct entityAnswer {
  std::string system_prompt;
  std::string user_prompt;
  std::string json;                      // the labelled answer's JSON; empty when only rendered
  std::optional<tolq::JsonValue> answer;  // the labelled answer; none when only rendered
};

// The base a call runs through: a copy whose provider is set for
// deterministic sampling, or, for a "ties" call with reasoning above zero and
// a tunable provider, set to temperature 0 with that reasoning budget.
BaseAnalyzer baseFor(const BaseAnalyzer& base, const std::string& part, int64_t ties_reasoning);

// Renders only (render_only) or calls, validates and labels one record
// call; the base analyzer's errors unchanged.
base::Result<entityAnswer> askRecordCall(const BaseAnalyzer& base, int64_t ties_reasoning, const base::Context& ctx,
                                         recordCall& call, const std::string& entity_id,
                                         const std::string& entity_name, bool render_only);

// Renders every call with the base and fills *render with the first call's
// render whose user prompt is one "===== <prompt id> =====\n" section per
// call, joined by a blank line; *render is left empty on failure.
base::Error renderSections(const BaseAnalyzer& base, const base::Context& ctx, std::vector<recordCall>& calls,
                           const std::string& entity_id, PromptRender* render);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_ENTITYCALLS_H_
