#include "zarnu-tools/code/src/bot/stage1/stage1_testing.h"

namespace tools::bot::stage1::testing {

tolq::ModelEvent Event(const std::string& id, const std::string& kind, const std::string& character,
                       const std::string& text) {
  tolq::ModelEvent e;
  e.id = id;
  e.kind = kind;
  e.character_id = character;
  e.text = text;
  return e;
}

}  // namespace tools::bot::stage1::testing
