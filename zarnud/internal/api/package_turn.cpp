#include "zarnud/internal/api/package_turn.h"

#include "base/key_turns.h"
#include "base/place_key.h"

namespace zarnud::api {

namespace {

// The packages whose history this daemon is making or checkpointing.
base::KeyTurns& packageTurns() {
  static auto* turns = new base::KeyTurns;
  return *turns;
}

}  // namespace

PackageTurn::PackageTurn(const std::string& project_path)
    : base::KeyTurn(&packageTurns(), base::PlaceKey(project_path)) {}

}  // namespace zarnud::api
