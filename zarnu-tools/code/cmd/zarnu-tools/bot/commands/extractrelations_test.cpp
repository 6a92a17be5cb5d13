/*
 * Drives the whole command from its arguments to its printed text, with the model, the storage and
 * the prompt registry replaced through the dependency table. SetUp fills that table, each test
 * queues the model's answers, and run then executes the command with captured writers. The
 * provider is shared between the test and the command, so answers must be queued before run and
 * the call count is read after it. The tests cover a mixed result, a run where each scene fails,
 * and arguments that are refused before the model is asked.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractrelations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/open.h"

namespace tools::botcmd::commands {
namespace {

// Answers each call with the next queued answer ({"relations":[]} once
// they run out) and counts the calls.
class scriptedProvider : public providers::Provider {
 public:
  base::Result<std::string> Call(const base::Context&, std::string_view, std::string_view, std::string_view) override {
    // Counted before the queue is looked at, so fallback answers count too and zero means the
    // provider was not called at all.
    ++calls;
    if (answers.empty()) return std::string(R"({"relations":[]})");
    std::string next = answers.front();
    // Taking from the front keeps the answers in scene order: the first one queued goes to the
    // first call.
    answers.erase(answers.begin());
    return next;
  }
  base::Error Close() override { return {}; }
  std::vector<std::string> answers;
  int calls = 0;
};

// A package of parsed scenes only, a provider with queued answers,
// an in-memory store and the shipped prompts.
class ExtractRelationsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Two scene headings give the two scenes the reports count. Anna and Ben speak in the first,
    // while the dog occurs only in a line of dialogue.
    pkg_ = tools::bot::ImportFixture(tmp_.path(),
                                     "Title: T\n\nINT. ROOM - DAY\n\nANNA\nHi, brother.\n\nBEN\nHo.\n\n"
                                     "EXT. YARD - DAY\n\nBEN\nWhere is the dog?\n");
    tools::bot::MaterializeOptions where{tmp_.path() + "/cache", tmp_.path(), nullptr};
    base::Result<std::string> prompts = tools::bot::MaterializePrompts(where);
    ASSERT_TRUE(prompts.ok()) << prompts.error().message();
    prompts_ = *prompts;
    // Whatever provider name the flags carry, the command gets mock_, the same object the test
    // holds.
    deps_->OpenProvider = [this](const base::Context&, const std::string&, const std::string&,
                                 const std::string&) -> base::Result<std::shared_ptr<providers::Provider>> {
      return std::shared_ptr<providers::Provider>(mock_);
    };
    // The command needs a story id along with the store, so this takes the first story node and
    // fails when the listing fails or is empty.
    deps_->OpenStorage = [](const base::Context& ctx, const std::string& path) -> base::Result<OpenedStorage> {
      base::Result<std::unique_ptr<storage::Storage>> store = tools::graph::OpenMemoryStorage(ctx, path);
      if (!store.ok()) return store.error();
      storage::NodeFilter stories;
      stories.type = std::string(storage::kNodeStory);
      base::Result<storage::NodeQuery> q = (*store)->ListNodes(ctx, stories);
      if (!q.ok() || q->nodes.empty()) return base::Error::New("no story");
      return OpenedStorage{std::shared_ptr<storage::Storage>(std::move(*store)), q->nodes.front().id};
    };
    // prompts_ is read when the registry is opened, not when this function is stored, so it must
    // still hold the directory set above.
    deps_->OpenRegistry = [this]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
      base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> r =
          tools::bot::FileSystemPromptRegistry::Open(prompts_);
      if (!r.ok()) return r.error();
      return std::shared_ptr<tools::bot::PromptRegistry>(*r);
    };
  }

  base::Error run(std::vector<std::string> args) {
    // The provider flags go in front of the test's own arguments, so run({pkg_}) passes --provider
    // mock and then the package path.
    args.insert(args.begin(), {"--provider", "mock"});
    CommandContext cc;
    cc.Deps = deps_;
    cc.Writer = out_;
    cc.ErrWriter = err_;
    cc.Logger = logging::New(nullptr, "info", "json", "", false, false);
    return ExtractRelationsCommand(cc, args).Execute(base::Background(), {});
  }

  base::ScopedTempDir tmp_;
  std::string pkg_, prompts_;
  std::shared_ptr<scriptedProvider> mock_ = std::make_shared<scriptedProvider>();
  std::shared_ptr<Dependencies> deps_ = std::make_shared<Dependencies>();
  std::shared_ptr<logging::CaptureWriter> out_ = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<logging::CaptureWriter> err_ = std::make_shared<logging::CaptureWriter>();
};

// One answer is queued for two scenes, so the second scene gets the empty fallback and both counts
// come from the first. Anna to Ben matches the roster and gives resolved 1; THE DOG is not on it
// and gives unresolved 1.
TEST_F(ExtractRelationsTest, ResolvesEndpointsAgainstTheSceneRoster) {
  mock_->answers.push_back(
      R"({"relations":[{"from":"ANNA","to":"BEN","relation":"sibling","statement":"Anna calls Ben brother."},)"
      R"({"from":"BEN","to":"THE DOG","relation":"owns","statement":"Ben looks for his dog."}]})");
  ASSERT_FALSE(run({pkg_})) << err_->Text();
  // The warning is written out here instead of taken from the constant, which pins its wording and
  // the UTF-8 bytes of the dash.
  EXPECT_EQ(out_->Text(),
            "WARNING: this package carries no observed-origin entities \xE2\x80\x94 bot extract-entities appears "
            "not to have run.\nRelations will bind only to the parser-visible cast. Run the passes in order:\n"
            "  zarnu-tools bot extract-entities <tolq> && zarnu-tools bot extract-relations <tolq>\n"
            "Relation extraction complete\n  Scenes: 2\n  Relations resolved: 1\n  Unresolved endpoints: 1\n")
      << err_->Text();
  EXPECT_TRUE(std::filesystem::exists(pkg_ + "/story")) << "nothing removed";
}

// Neither answer yields relations: the first is not JSON and the second lacks the relations key.
// Execute still returns no error, and the report gains its failure line.
TEST_F(ExtractRelationsTest, FailedScenesAreCountedNotFatal) {
  mock_->answers.push_back("not json");
  mock_->answers.push_back("{}");
  ASSERT_FALSE(run({pkg_}));
  EXPECT_EQ(out_->Text(), std::string(kEntityPassUnrunWarning) +
                              "Relation extraction complete\n  Scenes: 2\n  Relations resolved: 0\n"
                              "  Unresolved endpoints: 0\n  Scenes whose extraction failed: 2\n");
  const std::string log = err_->Text();
  EXPECT_NE(log.find("\"msg\":\"relation extraction failed\""), std::string::npos) << log;
  // Index 2 shows that the loop went on after the first failure. The prefix shows that the second
  // answer was refused in the extract step, before the separate decode.
  EXPECT_NE(log.find("\"index\":2,\"total\":2,\"error\":\"extract: "), std::string::npos) << log;
}

TEST_F(ExtractRelationsTest, RunFlagRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--save=false", pkg_},
       "Execute: extract-relations always saves its results; --no-save is for "
       "extract-entities only"},
      {{pkg_, "scene_1"}, "Execute: extract-relations takes one package path; unexpected argument \"scene_1\""},
  };
  for (const Case& c : cases) {
    base::Error err = run(c.args);
    EXPECT_EQ(err.message(), c.err);
    // The code is looked up on the error Execute returns, so it has to survive the wrapping that
    // adds the prefix.
    EXPECT_EQ(tools::bot::errors::CodeOf(err), 2999);
  }
  // No model call and no output, not even the entity-pass warning, shows that the refusal comes
  // before both.
  EXPECT_EQ(mock_->calls, 0);
  EXPECT_EQ(out_->Text(), "");
}

}  // namespace
}  // namespace tools::botcmd::commands
