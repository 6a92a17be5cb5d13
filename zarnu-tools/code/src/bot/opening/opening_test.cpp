/*
 * Tests provider config loading, client opening and the helpers that commands use around a client.
 * Config files are written to temporary directories and log output goes to capture writers, so
 * messages can be compared as text. Several tests change process-wide state, namely the config
 * store, the factory's notifier and timeout, and the default logger, and set it again before they
 * end so that later tests do not inherit it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/opening/open.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"
#include "zarnu-tools/code/src/bot/opening/startup.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::bot {
namespace {

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next call reads it. Opening truncates, which lets a test reuse one path.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::shared_ptr<logging::Logger> captureLogger(std::shared_ptr<logging::CaptureWriter> out) {
  logging::Logger::Options o;
  o.out = out;
  // Leaves the time out of the captured lines.
  o.timestamp = false;
  return std::make_shared<logging::Logger>(o);
}

TEST(ProviderConfigTest, FileEdgeCases) {
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/provider-config.json";
  base::Result<std::shared_ptr<ProviderConfigStore>> missing = LoadProviderConfig(path);
  ASSERT_TRUE(missing.ok());
  // A missing file is not an error: the result is a usable store that reports itself as not
  // loaded.
  EXPECT_FALSE((*missing)->loaded());
  // The key spelled "promptConfiguation" is the one the prompt_configuration check below depends
  // on, so keep its spelling.
  writeFile(path, R"({"ollama":{"defaultModel":"from-file","promptConfiguation":{"a":"b"}},)"
                  R"("OpenAI":{"defaultModel":"never"},"groq":{"backupModels":["x"]}})");
  base::Result<std::shared_ptr<ProviderConfigStore>> s = LoadProviderConfig(path);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE((*s)->loaded());
  // The name asked for is matched without regard to case, but keys in the file count as written:
  // "Ollama" finds "ollama", while the file's "OpenAI" is not found as "openai" and the catalog's
  // default applies instead of "never".
  EXPECT_EQ((*s)->GetDefaultModel("Ollama"), "from-file");
  EXPECT_EQ((*s)->Entry("ollama")->prompt_configuration.at("a"), "b");
  EXPECT_EQ((*s)->Entry("openai"), nullptr);
  EXPECT_EQ((*s)->GetDefaultModel("openai"), tools::providercatalog::DefaultModel("openai"));
  // Valid JSON with a number where a string belongs, so the failure comes from decoding the field.
  writeFile(path, R"({"ollama":{"defaultModel":3}})");
  base::Result<std::shared_ptr<ProviderConfigStore>> bad = LoadProviderConfig(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(errors::CodeOf(bad.error()), errors::kCodeGeneral);
  // Finding the text at position 0 makes this a prefix check, leaving the decoder's own wording
  // after it open.
  EXPECT_EQ(bad.error().message().rfind("invalid provider config JSON: UnmarshalJSON: unmarshal: ", 0), 0u);
  // A directory exists but cannot be read as a file, which separates this error from the missing
  // file above.
  base::Result<std::shared_ptr<ProviderConfigStore>> unreadable = LoadProviderConfig(dir.path());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message().rfind("failed to read provider config file", 0), 0u);
}

TEST(ProviderConfigTest, StartUpInstallsTheStoreOrWarns) {
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/cfg.json";
  auto out = std::make_shared<logging::CaptureWriter>();
  auto log = captureLogger(out);
  writeFile(path, "{nope");
  // The broken file ends in a log entry naming the path; the call itself returns nothing to check.
  LoadProviderConfigAtStart(path, dir.path(), *log);
  EXPECT_NE(out->Text().find("failed to load provider config"), std::string::npos);
  EXPECT_NE(out->Text().find(path), std::string::npos);
  writeFile(path, R"({"ollama":{"defaultModel":"picked"}})");
  LoadProviderConfigAtStart(path, dir.path(), *log);
  // With no model given, OpenProvider takes the store's default, so getting "picked" shows that
  // the start-up call installed the store. The upper-case name also covers the lower-casing.
  base::Result<std::shared_ptr<providers::Provider>> p = OpenProvider(base::Background(), "OLLAMA", "", "");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(dynamic_cast<providers::Identifiable&>(**p).GetModel(), "picked");
  // The store is shared by the whole process, so the one from this test is taken out again.
  SetProviderConfigStore(nullptr);
  EXPECT_EQ(FindProviderConfig(std::nullopt, dir.path() + "/none"), "");
}

TEST(OpenProviderTest, Table) {
  struct Case {
    const char* name;
    const char* key;
    const char* type;   // the client's GetName, empty when it fails
    const char* error;  // the failure's text
  };
  // The two "nosuch" rows fix the order of checks: the missing key is reported first, the unknown
  // type only once a key is given.
  const Case cases[] = {
      {"OpenAI", "k", "openai", ""},
      {"mock", "", "mock", ""},
      {"lmstudio", "", "lmstudio", ""},
      {"nosuch", "", "", "API key required for nosuch provider"},
      {"nosuch", "k", "", "unknown provider type: nosuch"},
      {"groq", "", "", "API key required for groq provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::shared_ptr<providers::Provider>> p = OpenProvider(base::Background(), c.name, c.key, "");
    if (c.type[0] == '\0') {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().message(), c.error);
      EXPECT_EQ(errors::CodeOf(p.error()), errors::kCodeSetup);
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(dynamic_cast<providers::Identifiable&>(**p).GetName(), c.type);
  }
  base::Result<std::shared_ptr<providers::Provider>> hosted = OpenProvider(base::Background(), "groq", "k", "tiny");
  ASSERT_TRUE(hosted.ok());
  // A lower bound, not an exact value: it holds OpenProvider's budget of 2000 as the least the
  // client may end up with.
  EXPECT_GE(std::dynamic_pointer_cast<providers::OpenAICompatProvider>(*hosted)->GetMaxTokens(), 2000);
}

TEST(CommandPiecesTest, OpenerAnnouncerAndTimeout) {
  auto out = std::make_shared<logging::CaptureWriter>();
  auto log = captureLogger(out);
  // A recognizable key, so that the captured notices can be searched for it at the end.
  const char* kKey = "sk-planted-in-opener-99";
  base::Result<std::shared_ptr<providers::Provider>> p = OpenCommandProvider(
      base::Background(), "openai", "", "",
      [&](const base::Context&, const std::string&) -> base::Result<std::string> { return std::string(kKey); });
  ASSERT_TRUE(p.ok());
  // A resolver's failure must come back wrapped with the provider's name, not turn into a
  // missing-key error.
  base::Result<std::shared_ptr<providers::Provider>> refused = OpenCommandProvider(
      base::Background(), "openai", "", "",
      [](const base::Context&, const std::string&) -> base::Result<std::string> { return base::Error::New("locked"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "resolve openai API key: locked");
  // The key is given directly here, so the null resolver is not needed and the failure is about
  // the name.
  base::Result<std::shared_ptr<providers::Provider>> unknown =
      OpenCommandProvider(base::Background(), "nosuch", "", "k", nullptr);
  EXPECT_EQ(unknown.error().message(), "open provider \"nosuch\": unknown provider type: nosuch");

  AnnounceRetries(**p, log);
  auto& client = dynamic_cast<providers::OpenAICompatProvider&>(**p);
  // Calls the installed callback by hand, so no request or real wait is needed. The 1499
  // milliseconds must show as 1.499s, without rounding to whole seconds.
  client.executor().on_retry()(
      providers::RetryNotice{"openai", 1, 3, std::chrono::milliseconds(1499), base::Error::New("boom")});
  EXPECT_NE(out->Text().find("Provider call failed, retrying in 1.499s (retry 1 of 3): boom"), std::string::npos)
      << out->Text();
  mock::MockProvider m;
  AnnounceRetries(m, log);  // no capability: nothing happens

  // The notice writes through the default logger of the moment it fires,
  // also one configured after it was installed.
  InstallUnmeasuredNotifier();
  auto notices = std::make_shared<logging::CaptureWriter>();
  // Done after the notifier was installed on purpose: a notifier holding the earlier logger would
  // leave this writer empty.
  logging::ConfigureDefault(notices, "info", "text", "", false, false);
  (void)providers::ProcessFactory().budgets().ResolveMaxTokens("ollama", "zz-unmeasured-model", 0);
  EXPECT_NE(notices->Text().find("model output budget unmeasured"), std::string::npos) << notices->Text();
  EXPECT_NE(notices->Text().find("no output cap"), std::string::npos);
  EXPECT_EQ(notices->Text().find(kKey), std::string::npos);
  providers::ProcessFactory().SetUnmeasuredNotifier(nullptr);
  logging::ConfigureDefault(logging::Stderr(), "info", "text", "", true, false);

  struct T {
    const char* value;
    bool ok;
    bool warned;
  };
  // "500ms" is accepted with a warning because it is under one second, whereas zero, negative,
  // unreadable and empty values are refused without that warning.
  for (const T& t : {T{"10m", true, false}, T{"500ms", true, true}, T{"0s", false, false}, T{"-1s", false, false},
                     T{"abc", false, false}, T{"", false, false}, T{"1h30m", true, false}}) {
    SCOPED_TRACE(t.value);
    auto w = std::make_shared<logging::CaptureWriter>();
    auto l = captureLogger(w);
    base::Error err = ApplyCallTimeout(t.value, *l);
    // An empty error tests false, so !err is true on success.
    EXPECT_EQ(!err, t.ok);
    EXPECT_EQ(w->Text().find("call timeout is under one second") != std::string::npos, t.warned);
  }
  EXPECT_EQ(*ParseDuration("1h30m"), std::chrono::minutes(90));
  // Resets the factory's shared default so that no timeout from this test carries over.
  providers::ProcessFactory().SetDefaultHTTPTimeout(std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace tools::bot
