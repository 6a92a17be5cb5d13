// PackageTurn is one package's turn among this daemon's history writes that
// may make its history: the init and the checkpoints that fall back to one,
// from a route or from a task such as the upload's init. Each of them runs
// under the package's story lock, which keeps it apart from every other
// write; the turn keeps a checkpoint and the init it falls back to
// together, so that two first checkpoints at once find one history and
// one of them makes it. One turn per package folder at a time, every
// spelling of the folder one package; another program's writes are its own
// affair. A turn is held from Take until the object goes. One object per
// thread; the turns are shared by the whole process.
//
//   PackageTurn turn(project_path);
//   if (base::Error err = turn.Take(ctx)) return err;  // ctx ended first: nothing begun
//   ... init or checkpoint the package ...
#ifndef ZARNUD_INTERNAL_API_PACKAGE_TURN_H_
#define ZARNUD_INTERNAL_API_PACKAGE_TURN_H_

#include <string>

#include "base/key_turn.h"

namespace zarnud::api {

class PackageTurn : public base::KeyTurn {
 public:
  // The turn of the package at project_path, not yet taken. Take (from
  // base::KeyTurn) waits for it and fails with ctx's error once ctx ends
  // first, or at once when it has ended; the object gives it back when it
  // goes.
  explicit PackageTurn(const std::string& project_path);
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PACKAGE_TURN_H_
