#include "zarnud/internal/routes/providers/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "credentials/resolver.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;

std::string readStore(const daemontest::Daemon& d) {
  base::Result<std::string> t = base::ReadFile(d.custody_path());
  return t.ok() ? *t : "";
}

TEST(KeysEndpointTest, StoresRemovesAndRefusesKeysInTheBuiltDaemon) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  // A browser sign-in is stored in the store beside the keys; it is never
  // listed among the fingerprints.
  base::Result<custody::Custody> c = credentials::Open();
  ASSERT_TRUE(c.ok());
  ASSERT_FALSE(c->SetOAuthWithSubject(base::Background(), "openai-codex", "acct",
                                      {{"access_token", custody::Secret("at")}}, std::nullopt));
  const std::string basic = d.zarnu_dir() + "/config.json";
  struct Row {
    const char* name;
    const char* method;
    std::string body;
    bool basic_path;
    long status;
    std::string reply;  // the whole body, or a part of it when partial
    bool partial;
    bool store_changes;
  } rows[] = {
      {"no body member", "PUT", "{}", false, 200, R"({"ok":true,"keys":{}})", false, false},
      {"no keys", "PUT", R"({"keys":{}})", false, 200, R"({"ok":true,"keys":{}})", false, false},
      {"by key variable", "PUT", R"({"keys":{"OPENAI_API_KEY":"abc"}})", false, 200,
       R"({"ok":true,"keys":{"openai":"zc1:531be8d2"}})", false, true},
      {"a shared account", "PUT", R"({"keys":{"gemini_api_key":"abc"}})", false, 200,
       R"({"ok":true,"keys":{"gemini":"zc1:531be8d2","gemini-tts":"zc1:531be8d2","openai":"zc1:531be8d2"}})", false,
       true},
      {"an unknown name refuses every key", "PUT", R"({"keys":{"nope":"x","openai":"y"}})", false, 400,
       R"({"error":{"code":"UNKNOWN_PROVIDER_KEY","message":"unrecognized provider key(s): nope"}})", false, false},
      {"an unknown name removing nothing", "PUT", R"({"keys":{"nope":""}})", false, 200, R"("openai":"zc1:531be8d2")",
       true, false},
      {"a sign-in provider under Basic, even removed", "PUT", R"({"keys":{"openrouter":""}})", true, 422,
       R"({"error":{"code":"ADVANCED_ONLY","message":"In Basic, OpenRouter connects by signing in — switch to )"
       R"(Advanced in Settings to paste a key","provider":"openrouter","reason":"In Basic, OpenRouter connects by )"
       R"(signing in — switch to Advanced in Settings to paste a key"}})",
       false, false},
      {"a key under Basic", "PUT", R"({"keys":{" Mistral ":"m"}})", true, 200, R"("mistral":"zc1:)", true, true},
      {"spaces are a key", "PUT", R"({"keys":{"openai":"   "}})", false, 200, R"("openai":"zc1:)", true, true},
      {"a removal", "PUT", R"({"keys":{"gemini":""}})", false, 200, R"("mistral":"zc1:)", true, true},
      {"not JSON", "PUT", "keys", false, 400,
       R"({"error":{"code":"PARSE_ERROR","message":"request body must be JSON: {\"keys\": {\"<provider>\": )"
       R"(\"<key>\"}}"}})",
       false, false},
      {"past 64 KiB", "PUT", R"({"keys":{"openai":")" + std::string(70000, 'k') + R"("}})", false, 400,
       R"("code":"PARSE_ERROR")", true, false},
      {"the wrong method", "GET", "", false, 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT"}})",
       false, false},
  };
  for (const Row& row : rows) {
    std::ofstream(basic) << (row.basic_path ? R"({"setup":{"path":"basic"}})" : "{}");
    std::string before = readStore(d);
    server::Reply r = d.Do(row.method, "/api/keys", row.body);
    EXPECT_EQ(r.status, row.status) << row.name;
    if (row.partial) {
      EXPECT_THAT(r.body, HasSubstr(row.reply)) << row.name;
    } else {
      EXPECT_EQ(r.body, row.reply + "\n") << row.name;
    }
    EXPECT_EQ(readStore(d) != before, row.store_changes) << row.name;
    EXPECT_THAT(r.body, Not(HasSubstr("openai-codex"))) << row.name;
  }
  // Spaces were stored as sent, not trimmed and not taken for a removal.
  base::Result<std::string> key = credentials::Resolve(base::Background(), "openai");
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "   ");
  EXPECT_TRUE(base::Is(credentials::Resolve(base::Background(), "gemini").error(), credentials::ErrCredentialAbsent()));

  // A store whose permissions let others read it is refused.
  ASSERT_EQ(chmod(d.custody_path().c_str(), 0644), 0);
  server::Reply insecure = d.Do("PUT", "/api/keys", "{}");
  EXPECT_EQ(insecure.status, 503);
  EXPECT_THAT(insecure.body, HasSubstr(R"({"error":{"code":"CUSTODY_UNAVAILABLE","message":")"));
}

TEST(KeysEndpointTest, AStoreWithoutDefinitionsHasNoAccountForAKey) {
  daemontest::DaemonOptions o;
  o.install_definitions = false;
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  EXPECT_EQ(d.Do("PUT", "/api/keys", "{}").body, "{\"ok\":true,\"keys\":{}}\n");
  server::Reply r = d.Do("PUT", "/api/keys", R"({"keys":{"openai":"k"}})");
  EXPECT_EQ(r.status, 409);
  EXPECT_THAT(r.body, HasSubstr(R"({"error":{"code":"ACCOUNT_NOT_DEFINED","message":")"));
  EXPECT_THAT(r.body, Not(HasSubstr("\"k\"")));
}

// Every file below root that holds text.
std::vector<std::string> filesHolding(const std::string& root, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    base::Result<std::string> body = base::ReadFile(e.path().string());
    if (body.ok() && body->find(text) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

TEST(KeysEndpointTest, APlantedKeyLeavesTheDaemonInNoReplyFileOrError) {
  const std::string key = "sk-planted-4f1c9e77d2";
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  std::vector<server::Reply> replies;
  replies.push_back(d.Do("PUT", "/api/keys", R"({"keys":{"openai":")" + key + R"(","gemini":")" + key + R"("}})"));
  ASSERT_EQ(replies.back().status, 200);
  replies.push_back(d.Do("GET", "/api/providers/status"));
  replies.push_back(d.Do("GET", "/api/settings"));
  replies.push_back(d.Do("GET", "/api/providers/openai/setup"));
  replies.push_back(d.Do("GET", "/api/providers/gemini-tts/setup"));
  replies.push_back(d.Do("GET", "/api/auth/status"));
  replies.push_back(d.Do("POST", "/api/providers/openai/test"));
  replies.push_back(d.Do("POST", "/api/providers/gemini/test"));
  replies.push_back(d.Do("GET", "/api/providers/openai/models?refresh=true"));
  replies.push_back(d.Do("GET", "/api/providers/gemini/models?refresh=true"));
  // The tests run in the background: wait until both have failed (the
  // daemon's proxy is a closed port).
  std::string console = d.zarnu_dir() + "/logs/zarnud-console.log";
  for (int i = 0; i < 2000; i++) {
    base::Result<std::string> log = base::ReadFile(console);
    if (log.ok() && log->find("provider openai: failed") != std::string::npos &&
        log->find("provider gemini: failed") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const server::Reply& r : replies) EXPECT_THAT(r.body, Not(HasSubstr(key)));
  EXPECT_THAT(d.Stderr(), Not(HasSubstr(key)));
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_THAT(filesHolding(d.home(), key), ::testing::IsEmpty());
  // The store, outside HOME, is where the key went.
  base::Result<std::string> stored = credentials::Resolve(base::Background(), "openai");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, key);
}

}  // namespace
}  // namespace zarnud::api
