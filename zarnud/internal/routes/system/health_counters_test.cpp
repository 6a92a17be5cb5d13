/*
 * Checks that the callbacks built from a set of sources follow later changes: one HealthDeps is
 * made up front, then the port, a service state and the config file are changed beneath it and its
 * callbacks asked again.
 */
#include "zarnud/internal/routes/system/health_counters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"

namespace zarnud::api {
namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

TEST(HealthCounters, ReadAtEachCall) {
  base::ScopedTempDir dir;
  std::string config = dir.path() + "/config.json";
  HealthSources s;
  s.port = std::make_shared<std::atomic<int>>(0);
  jobs::Registry registry;
  s.registry = &registry;
  std::map<std::string, std::string> states = {{"a", "running"}, {"b", "stopped"}, {"c", "running"}};
  s.serviceIDs = [&] {
    std::vector<std::string> ids;
    for (const auto& [id, st] : states) ids.push_back(id);
    return ids;
  };
  s.serviceState = [&](const std::string& id) { return states[id]; };
  // The file does not exist yet, and the setup path then counts as not advanced.
  s.configPath = config;
  HealthDeps d = HealthCounters(s);
  EXPECT_EQ(d.Port, 0);
  EXPECT_EQ(d.PortFunc(), 0);
  s.port->store(4242);
  EXPECT_EQ(d.PortFunc(), 4242);
  EXPECT_EQ(d.ProjectCount(), 0);
  EXPECT_EQ(d.ActiveJobs(), 0);
  EXPECT_EQ(d.LocalServices().registered, 3);
  EXPECT_EQ(d.LocalServices().running, 2);
  // Running goes from 2 to 3 without a new HealthDeps, as the callback asks for the states again.
  states["b"] = "running";
  EXPECT_EQ(d.LocalServices().running, 3);
  EXPECT_FALSE(d.Advanced());
  writeFile(config, R"({"setup":{"path":"advanced"},"advanced_features":{"history":true}})");
  EXPECT_TRUE(d.Advanced());
  EXPECT_TRUE(d.FeatureOn("history"));
  EXPECT_FALSE(d.FeatureOn("git_sync"));
  // With no id source the summary returns early with zeros.
  EXPECT_EQ(HealthCounters(HealthSources{}).LocalServices().registered, 0);
}

}  // namespace
}  // namespace zarnud::api
