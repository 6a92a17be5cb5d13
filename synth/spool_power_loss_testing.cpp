/*
 * Rehearses the step once with no faults to learn the old and new states, then hands the same
 * setup, step and state reader to base::RunPowerLossTable. An empty result means the rehearsal
 * failed or left the state unchanged.
 */
#include "synth/spool_power_loss_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/power_loss_table_testing.h"

namespace synth {

std::vector<std::string> RunSpoolPowerLossCase(const std::string& dir, const std::string& key,
                                               const SpoolPowerLossCase& c,
                                               const std::function<std::string(const std::string&)>& state) {
  SCOPED_TRACE(c.name);
  auto setup = [&] {
    std::filesystem::remove_all(dir);
    auto s = Spool::Open(dir, key);
    EXPECT_TRUE(s.ok()) << s.error().message();
    if (s.ok()) c.before(**s);
  };
  setup();
  const std::string old_state = state(dir);
  {
    auto s = Spool::Open(dir, key);
    EXPECT_TRUE(s.ok()) << s.error().message();
    if (!s.ok()) return {};
    base::Error err = c.op(**s);
    EXPECT_FALSE(err) << err.message();
    if (err) return {};
  }
  const std::string new_state = state(dir);
  EXPECT_NE(old_state, new_state);
  if (old_state == new_state) return {};
  // Outlives op, so the spool stays open until state or the next setup drops it; Spool::Open on
  // dir is refused while another spool holds the folder.
  std::unique_ptr<Spool> live;
  base::PowerLossTable t;
  t.root = dir;
  t.setup = [&] {
    live.reset();
    setup();
  };
  t.op = [&] {
    auto s = Spool::Open(dir, key);
    if (!s.ok()) return s.error();
    live = std::move(*s);
    return c.op(*live);
  };
  t.state = [&] {
    live.reset();
    return state(dir);
  };
  return base::RunPowerLossTable(t, old_state, new_state);
}

}  // namespace synth
