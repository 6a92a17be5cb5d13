// Test support of the stage-one context: small builders of the records its
// fixtures are made of.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STAGE1_TESTING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STAGE1_TESTING_H_

#include <string>

#include "tolqprotocol/readmodel/model.h"

namespace tools::bot::stage1::testing {

// An event of the read model with the given id, kind, speaker and text.
tolq::ModelEvent Event(const std::string& id, const std::string& kind, const std::string& character,
                       const std::string& text);

}  // namespace tools::bot::stage1::testing

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STAGE1_TESTING_H_
