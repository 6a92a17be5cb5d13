/*
 * Take records whether it got the turn, and the destructor gives back only a turn held.
 */
#include "base/key_turn.h"

#include <utility>

namespace base {

KeyTurn::KeyTurn(KeyTurns* turns, std::string key) : turns_(turns), key_(std::move(key)) {}

KeyTurn::~KeyTurn() {
  if (held_) turns_->Give(key_);
}

Error KeyTurn::Take(const Context& ctx) {
  Error err = turns_->Take(ctx, key_);
  held_ = !err;
  return err;
}

}  // namespace base
