// Power-loss tables: a durable operation run once per crash point under
// PowerLossFileSystem (power_loss_testing.h), with what survived each power
// loss compared with the states before and after the operation. The crash
// points come from a clean run of the operation:
//   "call <n>: <op> <path>"       the power fails before the n-th call;
//   "torn write (<k> of <n> bytes): call <n>: write <path>"
//                                  half of a write reaches the file, then
//                                  the power fails;
//   "step <name>"                  the power fails at a named step;
//   "after return"                 the power fails once the operation has
//                                  returned.
// Each point runs three times: keeping none, one byte and all of the bytes
// written since each file's last sync. After every point the disk must hold
// the old state or the new one, never a mixture; after "after return" it
// must hold the new one (nothing acknowledged is lost). A failure names the
// point and the bytes kept. For tests; not safe from several threads.
//
//   base::PowerLossTable t;
//   t.setup = [&] { ...write the old state with base::PosixFs()... };
//   t.op = [&] { return tolq::atomicWrite(target, "new"); };
//   t.state = [&] { return base::TreeText(dir.path()); };
//   std::vector<std::string> points = base::RunPowerLossTable(t, old_text, new_text);
#ifndef BASE_POWER_LOSS_TABLE_TESTING_H_
#define BASE_POWER_LOSS_TABLE_TESTING_H_

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

struct PowerLossTable {
  // Shown as "." in the names of the crash points.
  std::string root;
  // Puts the state before the operation on the disk, replacing whatever an
  // earlier run left; runs before every point, with the POSIX file system.
  std::function<void()> setup;
  // The durable operation; runs with a PowerLossFileSystem as base::Fs().
  std::function<Error()> op;
  // The disk's state as a text to compare (TreeText, for instance); runs
  // after each power loss, with the POSIX file system.
  std::function<std::string()> state;
};

// Runs the table and returns the names of its crash points, in order.
// old_state and new_state are what state() must give before and after the
// operation.
std::vector<std::string> RunPowerLossTable(const PowerLossTable& table, const std::string& old_state,
                                           const std::string& new_state);

// Empties root and writes each file (a path relative to root, its missing
// directories made, and its bytes) with the POSIX file system; for setup.
void WriteTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files);

// Every file and link under root other than those named in skip (a name
// skips the entry and all it holds), one line each in path order: "<rel> =
// <bytes>" for a file, "<rel> -> <target>" for a link. Directories show only
// through what they hold: an empty one left by an interrupted operation is
// no document.
std::string TreeText(const std::string& root, const std::set<std::string>& skip = {});

}  // namespace base

#endif  // BASE_POWER_LOSS_TABLE_TESTING_H_
