// Power-loss tables over one durable step of the spool: the step runs once
// per crash point on a spool opened inside it (so the opening's reads are
// crash points too), and after every power loss the disk must read as the
// state before the step or the state after it. For tests.
#ifndef SYNTH_SPOOL_POWER_LOSS_TESTING_H_
#define SYNTH_SPOOL_POWER_LOSS_TESTING_H_

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "synth/spool.h"

namespace synth {

// One step: before builds the old state on a freshly opened spool, op is
// the step itself.
struct SpoolPowerLossCase {
  std::string name;
  std::function<void(Spool&)> before;
  std::function<base::Error(Spool&)> op;
};

// Runs c over the spool in dir sealed under key; state reads a spool folder
// as text. The old and new states must differ and the step must succeed
// once; failures are reported to the running test. Returns the crash points.
std::vector<std::string> RunSpoolPowerLossCase(const std::string& dir, const std::string& key,
                                               const SpoolPowerLossCase& c,
                                               const std::function<std::string(const std::string&)>& state);

}  // namespace synth

#endif  // SYNTH_SPOOL_POWER_LOSS_TESTING_H_
