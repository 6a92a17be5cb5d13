// Scene references in character and location answers: the model writes a
// scene as an S label followed by free text ("S3 - the kitchen fight"), and
// the answer is stored with each reference cut to the bare label. Stateless.
//
//   std::string json;
//   base::Error err = labelSceneRefs(&answer, &json);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEREFS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEREFS_H_

#include <string>

#include "base/error.h"
#include "tolqprotocol/story/json_value.h"

namespace tools::bot::analyzers {

// Cuts, in place and at any depth, every text under a "scene" key and every
// text element of a list under a "scenes" key that begins with a scene label
// (optional leading white space, "S", digits, a word boundary) to that
// label, then writes the value's deterministic JSON into *json. Fails only
// when the value cannot be encoded.
base::Error labelSceneRefs(tolq::JsonValue* value, std::string* json);

// The walk of labelSceneRefs and its rule for one member.
void walkSceneRefs(tolq::JsonValue* value);
void labelledRef(const std::string& key, tolq::JsonValue* value);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEREFS_H_
