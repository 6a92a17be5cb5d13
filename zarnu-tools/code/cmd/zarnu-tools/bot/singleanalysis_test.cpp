// The single analyses, the staleness report and the prompt dump in process,
// through the router and the production dependency table, over packages
// imported from the sample screenplay. Providers are injected through
// OpenProvider: a recording wrapper of the mock, with a hook that runs
// during a call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/dumpprompt.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/router.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/common/env_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::botcmd {
namespace {

namespace errors = tools::bot::errors;
using commands::CommandContext;
using commands::CommandOptions;

// One provider call as the provider received it.
struct recordedCall {
  std::string system, user, schema;
};

// The mock, recording every call; the hook runs inside each call before the
// answer is made.
class recordingProvider : public tools::bot::providers::Provider, public tools::bot::providers::Identifiable {
 public:
  base::Result<std::string> Call(const base::Context& ctx, std::string_view system, std::string_view user,
                                 std::string_view schema) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      calls.push_back({std::string(system), std::string(user), std::string(schema)});
    }
    if (hook) hook();
    if (answer) return *answer;
    return mock.Call(ctx, system, user, schema);
  }
  base::Error Close() override { return {}; }
  std::string GetModel() const override { return "mock"; }
  std::string GetName() const override { return "mock"; }

  tools::bot::mock::MockProvider mock;
  std::vector<recordedCall> calls;
  std::function<void()> hook;
  std::optional<std::string> answer;  // replaces the mock's answers when set

 private:
  std::mutex mu_;
};

// A package imported from the sample, the prompt tree as the prompt
// directory, and a dependency table whose provider is the recording one.
class SingleAnalysisTest : public testing::Test {
 protected:
  void SetUp() override {
    pkg_ = tools::graph::ImportSample(tmp_.path());
    base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(pkg_);
    ASSERT_TRUE(model.ok()) << model.error().message();
    for (const auto& s : model->scenes) scenes_.push_back(s.id);
    for (const auto& c : model->characters) characters_.push_back(c.id);
    for (const auto& l : model->locations) locations_.push_back(l.id);
    ASSERT_EQ(scenes_.size(), 26u);
    deps_ = NewDependencies();
    deps_->OpenProvider = [this](const base::Context&, const std::string&, const std::string&,
                                 const std::string&) -> base::Result<std::shared_ptr<commands::providers::Provider>> {
      ++opened_;
      return std::shared_ptr<commands::providers::Provider>(provider_);
    };
  }

  CommandContext context() {
    CommandContext cc;
    cc.Writer = out_;
    cc.Logger = logging::New(err_, "debug", "text", "", false, false);
    cc.Deps = deps_;
    return cc;
  }

  // The command of name through the router, run with args.
  base::Error run(const std::string& name, std::vector<std::string> args, CommandOptions options = {}) {
    options.Args = std::move(args);
    CommandHandler h(std::make_shared<config::DefaultProviderFactory>(),
                     std::make_shared<config::DefaultRegistryFactory>(), deps_, context().Logger);
    base::Result<std::shared_ptr<commands::Command>> cmd = h.Route(base::Background(), name, out_, options);
    if (!cmd.ok()) return cmd.error();
    return (*cmd)->Execute(base::Background(), options);
  }

  std::string takeOut() {
    std::string s = out_->Text();
    out_ = std::make_shared<logging::CaptureWriter>();
    return s;
  }

  common::ScopedEnv prompts_{"ZARNU_PROMPTS_DIR", PROMPT_TREE_DIR};
  base::ScopedTempDir tmp_;
  std::string pkg_;
  std::vector<std::string> scenes_, characters_, locations_;
  std::shared_ptr<commands::Dependencies> deps_;
  std::shared_ptr<recordingProvider> provider_ = std::make_shared<recordingProvider>();
  int opened_ = 0;
  std::shared_ptr<logging::CaptureWriter> out_ = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<logging::CaptureWriter> err_ = std::make_shared<logging::CaptureWriter>();
};

TEST_F(SingleAnalysisTest, DumpPromptRefusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string scene = scenes_[0];
  const Case cases[] = {
      {{pkg_}, 2999, "tolq path and entity ID required"},
      {{"--entity", "scene", pkg_}, 2999, "tolq path and entity ID required"},
      {{pkg_, scene}, 2999, "--entity is required (scene, character or location)"},
      {{"--entity", "Scene", pkg_, scene},
       2999,
       "Execute: unsupported --entity \"Scene\" (expected: scene, character, location)"},
      {{"--entity", "character", pkg_, scene},
       3008,
       "Execute: invalid character ID: invalid character ID format: " + scene},
      {{"--entity", "location", pkg_, "character_123"},
       3008,
       "Execute: invalid location ID: invalid location ID format: character_123"},
      {{"--bogus", pkg_, scene}, 2999, "Execute: failed to parse dump-prompt flags: flag provided but not defined: -bogus"},
  };
  for (const Case& c : cases) {
    base::Error err = run("dump-prompt", c.args);
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(errors::CodeOf(err), c.code) << c.err;
  }
  // The unsupported type is reported only once the package was opened.
  base::Error missing = run("dump-prompt", {"--entity", "Scene", tmp_.path() + "/none.tolq", scene});
  EXPECT_NE(missing.message().find("Execute: botOpenScreenplayStorage: "), std::string::npos) << missing.message();
  EXPECT_EQ(takeOut(), "");
  EXPECT_EQ(opened_, 0) << "dump-prompt opens no provider";
}

TEST_F(SingleAnalysisTest, DumpPromptForms) {
  for (const auto& [type, id] : std::vector<std::pair<std::string, std::string>>{
           {"scene", scenes_[0]}}) {
    base::Error err = run("dump-prompt", {"--entity", type, "--json", pkg_, id});
    ASSERT_FALSE(err) << type << ": " << err.message();
    const std::string json = takeOut();
    std::map<std::string, jsonx::RawValue> members;
    ASSERT_FALSE(jsonx::Unmarshal(json, &members)) << json;
    std::string user, hash;
    ASSERT_FALSE(jsonx::Unmarshal(members["user_prompt"].text, &user));
    ASSERT_FALSE(jsonx::Unmarshal(members["user_prompt_hash"].text, &hash));
    EXPECT_EQ(hash, tools::bot::HashText(user)) << type;
    EXPECT_EQ(members["schema_file"].text, "\"" + type + "\"");
    EXPECT_EQ(members["entity_id"].text, "\"" + id + "\"");
    EXPECT_FALSE(user.empty()) << type;
    EXPECT_EQ(json.find('<'), std::string::npos) << "escaped in the JSON form";
    ASSERT_FALSE(run("dump-prompt", {"--entity", type, pkg_, id})) << type;
    const std::string text = takeOut();
    EXPECT_EQ(text.rfind("entity: " + type + " " + id + "\nname: ", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("\nuser prompt hash: " + hash + "\n"), std::string::npos);
  }
  EXPECT_EQ(provider_->calls.size(), 0u);
}

}  // namespace
}  // namespace tools::botcmd
