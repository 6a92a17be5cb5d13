// The wordings that name places in a place's scenes ("the roof", "the
// kitchen"): the decoded view of the location answers, the closed decision
// questions about each wording line, and the merge of the mentions call's
// readings with the kept decisions into the settled wordings, with review
// notes where the two disagree or where a reading differs from the place a
// line's claim is bound to. Nothing here writes to the package. Stateless.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACEMENTIONS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACEMENTIONS_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"
#include "zarnu-tools/code/src/bot/analyzers/ties.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::bot::analyzers {

// The one decoded view of a location answer; keys it lacks stay empty.
struct locationAnswer {
  struct reading {
    std::vector<std::string> lines;
    std::string reading, which;
  };
  struct wording {
    std::string record, why;
    std::vector<reading> readings;
  };
  struct phase {
    std::string state;
    std::vector<std::string> scenes;
  };
  std::vector<std::string> event_scenes;
  std::string change_kind, change_what;
  std::vector<phase> phases;
  std::vector<wording> wordings;
};

// Decodes an answer's JSON text; fails for text that is not JSON, a value
// that is not an object, or a member of another type than the view's.
base::Result<locationAnswer> decodeLocationAnswer(std::string_view json);

// A kept decision about one wording line.
struct placeDecision {
  std::string reading;
  double probability = 0;
};

struct placeDecisions {
  std::map<std::string, placeDecision> kept;  // "W1/L2"
  std::optional<tieDecisionCall> call;
};

// One question per mention line, asked in one request: "ask the decision
// model about mentions: %w".
base::Result<placeDecisions> decidePlaceMentions(const base::Context& ctx, decision::Client& client,
                                                 const placeRecord& rec, const millisClock& clock = steadyMillis());

// A settled reading of some lines of a wording.
struct wordingReading {
  std::vector<std::string> lines;
  std::string reading, which, name, decided_by;
  double probability = 0;
};

// One settled wording of the record.
struct locationWording {
  std::string record, wording, why;
  std::vector<wordingReading> readings;
  std::vector<placeMentionLine> lines;
  tolq::JsonValue ToJSON() const;
};

// Whether an answer's record reference names the mention (by its W label,
// else by its wording as a name).
bool isRecord(std::string_view reference, const std::string& label, const std::string& wording);
// The label and name of the other place which names; which unchanged and an
// empty name when none.
std::pair<std::string, std::string> otherPlace(const placeRecord& rec, const std::string& which);
// The note on a reading that differs from the line's bound place; empty when
// there is nothing to say.
std::string reviewDifference(const placeRecord& rec, const std::string& bound, const wordingReading& reading);

// The settled wordings, one per mention in record order, and the notes.
std::pair<std::vector<locationWording>, std::vector<std::string>> mergePlaceMentions(
    const placeRecord& rec, const std::map<std::string, placeDecision>* decisions, const locationAnswer& answer);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACEMENTIONS_H_
