// Turns by key within one process: at most one holder per key at a time,
// others waiting for it. Used where work on one thing (a package folder)
// must not run twice at once in this process, while work on other things
// goes on; other processes are not seen. Safe from several threads.
//
//   if (base::Error err = turns.Take(ctx, package)) return err;
//   ... the work ...
//   turns.Give(package);
#ifndef BASE_KEY_TURNS_H_
#define BASE_KEY_TURNS_H_

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace base {

class KeyTurns {
 public:
  // Waits for key's turn and takes it, or fails with ctx's error once ctx
  // ends first; a context already ended takes no turn, a free one neither.
  Error Take(const Context& ctx, const std::string& key);
  // Ends key's turn, taken by Take; the next waiter for it goes on.
  void Give(const std::string& key);

 private:
  std::mutex mu_;
  std::condition_variable given_;
  std::set<std::string> taken_;  // guarded by mu_
};

}  // namespace base

#endif  // BASE_KEY_TURNS_H_
