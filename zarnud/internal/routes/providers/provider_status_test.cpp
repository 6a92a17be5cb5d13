#include "zarnud/internal/routes/providers/provider_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

struct Row {
  std::string id, status, auth_method;
  std::optional<int64_t> model_count;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &Row::id),
        jsonx::Field("status", &Row::status),
        jsonx::Field("auth_method", &Row::auth_method),
        jsonx::Field("model_count", &Row::model_count),
    });
    return *d;
  }
};
struct Reply {
  std::vector<Row> providers;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("providers", &Reply::providers)});
    return *d;
  }
};

// The rows of the daemon's status reply by id, after checking that they
// come in the provider list's order.
std::map<std::string, Row> statusRows(const daemontest::Daemon& d) {
  server::Reply r = d.Do("GET", "/api/providers/status");
  EXPECT_EQ(r.status, 200) << r.body;
  Reply reply;
  EXPECT_FALSE(jsonx::Unmarshal(r.body, &reply)) << r.body;
  std::vector<std::string> order, want;
  std::map<std::string, Row> out;
  for (const Row& row : reply.providers) {
    order.push_back(row.id);
    out[row.id] = row;
  }
  for (const settings::Provider& p : settings::ListProviders()) want.push_back(p.ID);
  EXPECT_EQ(order, want);
  EXPECT_EQ(order.size(), 25u);
  return out;
}

TEST(ProviderStatusEndpointTest, AStoreWithoutDefinitionsDefinesNoProvider) {
  daemontest::DaemonOptions o;
  o.install_definitions = false;
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  for (const auto& [id, row] : statusRows(d)) {
    std::optional<settings::Provider> p = settings::GetProvider(id);
    ASSERT_TRUE(p);
    if (id == "claude-ai") {
      EXPECT_EQ(row.status, "client_not_registered");
    } else if (ProviderUsesCredential(*p)) {
      EXPECT_EQ(row.status, "not_defined") << id;
    }
  }
  EXPECT_EQ(d.Do("POST", "/api/providers/status").status, 405);
}

TEST(ProviderStatusEndpointTest, CredentialsRenderersAndTheLocalCommand) {
  base::ScopedTempDir tools;
  std::string bin = tools.path() + "/edge-tts";
  std::ofstream(bin) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
  daemontest::DaemonOptions o;
  o.env = {"ZARNU_EDGE_TTS_BIN=" + bin};
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  ASSERT_EQ(d.Do("PUT", "/api/keys", R"({"keys":{"azure":"k"}})").status, 200);
  std::map<std::string, Row> rows = statusRows(d);
  struct Want {
    const char* id;
    const char* status;
    const char* auth_method;
  } wants[] = {
      {"openai", "needs_auth", "none"},  {"claude-ai", "client_not_registered", "none"},
      {"gemini-tts", "offline", "none"}, {"azure", "not_configured", "api_key"},
      {"edge-tts", "ready", "none"},     {"openrouter", "needs_auth", "none"},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(rows[w.id].status, w.status) << w.id;
    EXPECT_EQ(rows[w.id].auth_method, w.auth_method) << w.id;
  }
  EXPECT_EQ(rows["edge-tts"].model_count, 1);
  EXPECT_FALSE(rows["openai"].model_count);

  daemontest::DaemonOptions folder;
  folder.env = {"ZARNU_EDGE_TTS_BIN=" + tools.path()};
  daemontest::Daemon f(folder);
  ASSERT_TRUE(f.Start());
  EXPECT_EQ(statusRows(f)["edge-tts"].status, "offline");
  // A store others may read fails the whole request.
  ASSERT_EQ(chmod(f.custody_path().c_str(), 0644), 0);
  EXPECT_EQ(f.Do("GET", "/api/providers/status").status, 503);
}

}  // namespace
}  // namespace zarnud::api
