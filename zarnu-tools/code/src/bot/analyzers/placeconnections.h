// How a place lies relative to the story's other places: the lines of its
// scenes that use connection words ("upstairs", "next door") become closed
// decision questions about pairs of places, of which only confident answers
// become connections; and a wording that both the mentions call and the
// decision model read as part of this place, and that names another place,
// makes that place a part of this one. Nothing is written. Stateless.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACECONNECTIONS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACECONNECTIONS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/analyzers/placementions.h"
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"
#include "zarnu-tools/code/src/bot/analyzers/ties.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::bot::analyzers {

// One place of a connection: its label ("THIS" or an O label) and name.
struct connectionSubject {
  std::string label;
  std::string name;
};

struct connectionEvidence {
  std::string scene;
  std::string words;
};

struct locationConnection {
  std::string a, a_name, b, b_name, relation;
  std::vector<connectionEvidence> evidence;
  std::string decided_by;
  double probability = 0;
  tolq::JsonValue ToJSON() const;
};

// Who can be A in a connecting line: the speaker's own places (a name
// beginning with the speaker's name and "'S "), else this place.
std::vector<connectionSubject> lineSubjects(const placeRecord& rec, const spokenLine& line);
// Whether the line names the candidate place.
bool lineMeans(std::string_view text, const std::string& label, const std::string& name);
// Whether the wording ends with words prefix-related to the name's words,
// each of four letters or more.
bool namesWhole(std::string_view wording, std::string_view name);

struct decidedConnections {
  std::vector<locationConnection> connections;
  std::optional<tieDecisionCall> call;
};

// The connections the decision model settles, asked in one request ("ask
// the decision model about connections: %w"); nothing, and no call, for a
// place without connecting lines.
base::Result<decidedConnections> decideConnections(const base::Context& ctx, decision::Client& client,
                                                   const placeRecord& rec, const millisClock& clock = steadyMillis());

// The connections derived from wordings read as part of this place by both
// readers at 0.85 or above.
std::vector<locationConnection> mentionConnections(const placeRecord& rec,
                                                   const std::vector<locationWording>& wordings,
                                                   const std::vector<locationConnection>& decided);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACECONNECTIONS_H_
