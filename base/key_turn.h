// KeyTurn is one key's turn among a base::KeyTurns, held from Take until
// the object goes: the form in which work takes a turn and is sure to give
// it back on every way out. One object per thread.
//
//   base::KeyTurn turn(&turns, key);
//   if (base::Error err = turn.Take(ctx)) return err;  // ctx ended first
//   ... the work ...
#ifndef BASE_KEY_TURN_H_
#define BASE_KEY_TURN_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/key_turns.h"

namespace base {

class KeyTurn {
 public:
  // The turn of key among turns (which must outlive it), not yet taken.
  KeyTurn(KeyTurns* turns, std::string key);
  // Gives the turn back when Take took it.
  ~KeyTurn();
  KeyTurn(const KeyTurn&) = delete;
  KeyTurn& operator=(const KeyTurn&) = delete;

  // Waits for the key's turn and takes it, as KeyTurns::Take does.
  Error Take(const Context& ctx);

 private:
  KeyTurns* turns_;
  std::string key_;
  bool held_ = false;  // whether Take took the turn
};

}  // namespace base

#endif  // BASE_KEY_TURN_H_
