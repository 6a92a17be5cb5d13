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
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityanalysiscmd.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/sceneanalysiscmd.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/router.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/common/env_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::botcmd {
namespace {

namespace errors = tools::bot::errors;
using commands::CommandContext;
using commands::CommandOptions;

// One provider call as the provider received it.
struct recordedCall {
  // Owned copies, because the provider receives string views that need not outlive the call, while
  // the tests read these after the run.
  std::string system, user, schema;
};

// The mock, recording every call; the hook runs inside each call before the
// answer is made.
class recordingProvider : public tools::bot::providers::Provider, public tools::bot::providers::Identifiable {
 public:
  // Records first, then runs the hook, then answers. A call is therefore counted even when its
  // answer is an error, and a hook finds its own call already in the list.
  base::Result<std::string> Call(const base::Context& ctx, std::string_view system, std::string_view user,
                                 std::string_view schema) override {
    {
      // The lock covers the append alone. The hook runs after it is released, so a hook that leads
      // to another Call on this provider does not block on mu_.
      std::lock_guard<std::mutex> l(mu_);
      calls.push_back({std::string(system), std::string(user), std::string(schema)});
    }
    if (hook) hook();
    if (answer) return *answer;
    return mock.Call(ctx, system, user, schema);
  }
  // Succeeds and changes nothing, so the one shared recorder can be closed by a run and handed out
  // again to the next.
  base::Error Close() override { return {}; }
  std::string GetModel() const override { return "mock"; }
  std::string GetName() const override { return "mock"; }

  tools::bot::mock::MockProvider mock;
  std::vector<recordedCall> calls;
  std::function<void()> hook;
  std::optional<std::string> answer;  // replaces the mock's answers when set

 private:
  // Guards calls and nothing else. Call reads the hook without it, so a test sets the hook before
  // it starts the run.
  std::mutex mu_;
};

// A package imported from the sample, the prompt tree as the prompt
// directory, and a dependency table whose provider is the recording one.
class SingleAnalysisTest : public testing::Test {
 protected:
  void SetUp() override {
    // The package is made under the temporary directory. Tests that change the screenplay import
    // it again into the same directory under the name "sample", and pkg_ then shows the changed
    // scenes.
    pkg_ = tools::graph::ImportSample(tmp_.path());
    base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(pkg_);
    ASSERT_TRUE(model.ok()) << model.error().message();
    // Relies on the model listing scenes in story order: the tests pair scenes_[0] with scene
    // input 0 and expect scenes_[25] to be reported as scene 26.
    for (const auto& s : model->scenes) scenes_.push_back(s.id);
    for (const auto& c : model->characters) characters_.push_back(c.id);
    for (const auto& l : model->locations) locations_.push_back(l.id);
    // An ASSERT, since the tests index up to scenes_[25] and the expected messages spell the count
    // out. A sample with another number of scenes stops here instead of reading past the end.
    ASSERT_EQ(scenes_.size(), 26u);
    // Starts from the production table and replaces one entry. Tests override further entries on
    // this same object, which the runs share through the pointer.
    deps_ = NewDependencies();
    // Ignores its arguments and hands out the same provider_ each time, so recorded calls add up
    // over the runs of a test. Counting the openings lets a test tell a refusal made before a
    // provider was opened from one made after.
    deps_->OpenProvider = [this](const base::Context&, const std::string&, const std::string&,
                                 const std::string&) -> base::Result<std::shared_ptr<commands::providers::Provider>> {
      ++opened_;
      return std::shared_ptr<commands::providers::Provider>(provider_);
    };
  }

  // Makes a new Logger over the shared err_ buffer, which is not emptied during a test, so it
  // holds the log lines of the runs so far. Writer is whatever out_ points to at this moment.
  CommandContext context() {
    CommandContext cc;
    cc.Writer = out_;
    cc.Logger = logging::New(err_, "debug", "text", "", false, false);
    cc.Deps = deps_;
    return cc;
  }

  // The command of name through the router, run with args.
  base::Error run(const std::string& name, std::vector<std::string> args, CommandOptions options = {}) {
    // options came in by value, so filling Args leaves the caller's struct alone. Settings that
    // are not arguments, such as Force, travel in the same struct to both Route and Execute.
    options.Args = std::move(args);
    // A handler is built for each run from the present deps_ and out_, so an entry replaced
    // between two runs counts for the second one.
    CommandHandler h(std::make_shared<config::DefaultProviderFactory>(),
                     std::make_shared<config::DefaultRegistryFactory>(), deps_, context().Logger);
    base::Result<std::shared_ptr<commands::Command>> cmd = h.Route(base::Background(), name, out_, options);
    // A routing failure and an execution failure leave by the same return value; a routing failure
    // means the command was not executed at all.
    if (!cmd.ok()) return cmd.error();
    return (*cmd)->Execute(base::Background(), options);
  }

  // Returns what was written since the last take and swaps in a new buffer instead of clearing the
  // old one. Without a take between two runs, their outputs come back joined. A context made
  // before the swap still writes to the old buffer.
  std::string takeOut() {
    std::string s = out_->Text();
    out_ = std::make_shared<logging::CaptureWriter>();
    return s;
  }

  // A member and not a local of SetUp, so it lives as long as the fixture and covers each run of
  // the test.
  common::ScopedEnv prompts_{"ZARNU_PROMPTS_DIR", PROMPT_TREE_DIR};
  base::ScopedTempDir tmp_;
  std::string pkg_;
  std::vector<std::string> scenes_, characters_, locations_;
  std::shared_ptr<commands::Dependencies> deps_;
  // Shared by all runs of one test, which is why tests compare calls.size() with a count taken
  // earlier, or clear the list, once something has already run.
  std::shared_ptr<recordingProvider> provider_ = std::make_shared<recordingProvider>();
  int opened_ = 0;
  std::shared_ptr<logging::CaptureWriter> out_ = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<logging::CaptureWriter> err_ = std::make_shared<logging::CaptureWriter>();
};

// Binary mode keeps the stored bytes as they are, which matters where text is found and spliced. A
// file that cannot be opened gives an empty string without a failure; parsing that string is what
// then fails.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits one JSON object into its top-level members, each kept as raw JSON text. Comparisons are
// thus with the encoded form: a string keeps its quotes, the number 26 reads 26 and a null reads
// null. Unmarshal returns an error, so false means success. Indexing an absent key adds an empty
// entry, so tests of absence use count.
std::map<std::string, jsonx::RawValue> members(const std::string& json) {
  std::map<std::string, jsonx::RawValue> m;
  EXPECT_FALSE(jsonx::Unmarshal(json, &m)) << json.substr(0, 300);
  return m;
}

// The recorded "scene_text_sha256" of a scene document.
std::string recordedTextDigest(const std::string& doc) {
  // Descends one level at a time, from _provenance to input to the digest, because a nested object
  // stays raw text until it is unmarshalled in its turn.
  std::map<std::string, jsonx::RawValue> prov = members(members(doc)["_provenance"].text);
  std::map<std::string, jsonx::RawValue> input = members(prov["input"].text);
  std::string digest;
  EXPECT_FALSE(jsonx::Unmarshal(input["scene_text_sha256"].text, &digest));
  return digest;
}

// The composed text of the scene at index, as the package holds it now.
std::string currentText(const std::string& pkg, size_t index) {
  // Uses SceneInputs, so the hash of the result can be compared with a recorded digest. index is
  // zero-based, and one past the end yields an empty string without failing the test.
  base::Result<std::vector<tools::bot::SceneInput>> inputs = tools::bot::analyzers::SceneInputs(pkg);
  EXPECT_TRUE(inputs.ok());
  return inputs.ok() && index < inputs->size() ? (*inputs)[index].text : "";
}

// Four analyses are asked for and three reach the provider: the first, the one over the damaged
// document and the forced one. The call count after each run is what tells an analysis from a
// skip.
TEST_F(SingleAnalysisTest, AnalyzeSceneRecordsAndSkips) {
  // The run id is set through a free function and is not part of the fixture, so a test that
  // checks "run_id" sets it itself.
  tools::bot::SetRunID("01JRUNRUNRUNRUNRUNRUNRUNRU");
  const std::string first = scenes_[0];
  // Stored documents lie under analysis, then the kind, then the id, with the kind once more as
  // the file name.
  const std::string doc = pkg_ + "/analysis/scene/" + first + "/scene.json";
  base::Error err = run("analyze-scene", {"--json", "--provider", "mock", pkg_, first});
  ASSERT_FALSE(err) << err.message();
  auto record = members(takeOut());
  EXPECT_EQ(record["run_id"].text, "\"01JRUNRUNRUNRUNRUNRUNRUNRU\"");
  EXPECT_EQ(record["scene_id"].text, "\"" + first + "\"");
  EXPECT_EQ(provider_->calls.size(), 1u);
  const std::string stored = readFile(doc);
  EXPECT_EQ(recordedTextDigest(stored), tools::bot::HashText(currentText(pkg_, 0)));
  EXPECT_NE(err_->Text().find("call end (attempt 1)"), std::string::npos) << "the sink is installed: " << err_->Text();

  // An unreadable document counts as missing: analysed again, replaced.
  std::ofstream(doc, std::ios::trunc) << "{not json";
  ASSERT_FALSE(run("analyze-scene", {"--provider", "mock", pkg_, first}));
  EXPECT_EQ(provider_->calls.size(), 2u);
  EXPECT_TRUE(members(readFile(doc)).count("_provenance"));
  EXPECT_EQ(takeOut(), "") << "the console report goes to standard output itself";

  // The skip: with --json the stored document, compact, as it is stored.
  ASSERT_FALSE(run("analyze-scene", {"--json", "--provider", "mock", pkg_, first}));
  EXPECT_EQ(provider_->calls.size(), 2u);
  EXPECT_NE(err_->Text().find("Scene " + first + " already analyzed. Use --force to re-analyze."), std::string::npos);
  const std::string skipped = takeOut();
  base::Result<std::optional<std::string>> compact =
      tools::bot::AnalysisStore{pkg_}.ReadAnalysisResult(base::Background(), "scene", first);
  // Two layers are checked: the read may fail, and it may succeed with no document. **compact is
  // the text itself. The skip is compared with this compact reading plus one newline, not with the
  // bytes of the file.
  ASSERT_TRUE(compact.ok() && *compact);
  EXPECT_EQ(skipped, **compact + "\n");

  // An empty run id: no "run_id".
  tools::bot::SetRunID("");
  // Force is given as an option field and not as an argument. Without it the document left by the
  // earlier runs would turn this run into a skip and the count would stay at 2.
  CommandOptions force;
  force.Force = true;
  ASSERT_FALSE(run("analyze-scene", {"--json", "--provider", "mock", pkg_, first}, force));
  EXPECT_EQ(provider_->calls.size(), 3u);
  EXPECT_FALSE(members(takeOut()).count("run_id"));
}

// A re-import while the model works: the document records the text the
// analysis was given, so the scene is then stale, not current.
TEST_F(SingleAnalysisTest, AnalyzeSceneRecordsTheTextItAnalysed) {
  const std::string first = scenes_[0];
  // Taken before the run, because afterwards the package holds the changed scene and the analysed
  // text can no longer be read from it.
  const std::string analysed = currentText(pkg_, 0);
  const std::string source =
      tools::parser::ReadTestFile(tools::parser::RepoPath("samples/the-kestrel-frequency.fountain"));
  // The slugline together with its blank line: inserting right behind it adds a first action
  // paragraph and leaves the heading as it was. find takes the first occurrence, and the check
  // after the run confirms that it belongs to scene 0.
  const std::string slug = "EXT. CLIFF ROAD - DUSK\n\n";
  const size_t at = source.find(slug);
  ASSERT_NE(at, std::string::npos);
  std::string changed = source;
  changed.insert(at + slug.size(), "A gull screams once over the water.\n\n");
  provider_->hook = [&] {
    provider_->hook = nullptr;
    tools::graph::ImportFountain(tmp_.path(), "sample", changed);
  };
  base::Error err = run("analyze-scene", {"--json", "--provider", "mock", pkg_, first});
  ASSERT_FALSE(err) << err.message();
  takeOut();
  // Keeps the test from passing emptily. If the import had not happened during the call, or had
  // changed another scene, old and new text would have the same digest and the next check would
  // prove nothing.
  ASSERT_NE(currentText(pkg_, 0), analysed) << "the re-import changed the scene";
  // The digest has to come from the text read before the call. Reading the package again when the
  // document is written would record the new text and make the scene look current.
  EXPECT_EQ(recordedTextDigest(readFile(pkg_ + "/analysis/scene/" + first + "/scene.json")),
            tools::bot::HashText(analysed));
  ASSERT_FALSE(run("staleness", {"--json", pkg_}));
  const std::string report = takeOut();
  std::vector<std::map<std::string, jsonx::RawValue>> rows;
  ASSERT_FALSE(jsonx::Unmarshal(members(report)["scenes"].text, &rows));
  // Rows follow the story order, so row 0 is the edited scene.
  EXPECT_EQ(rows[0]["stale"].text, "true") << report.substr(0, 600);
  EXPECT_NE(rows[0]["reasons"].text.find("scene text changed"), std::string::npos);
}

TEST_F(SingleAnalysisTest, AnalyzeSceneFailures) {
  // Has the form of a scene id, so it passes the format check and is refused only when it is
  // looked up in the story order.
  const std::string well_formed = "scene_" + std::string(26, '0');
  struct Case {
    std::vector<std::string> args;
    // The code found in the error; the story-order case expects 0 because its error carries none.
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"--allow-incomplete", pkg_, scenes_[0]},
       2999,
       "scene analysis: Execute: failed to parse analyze-scene flags: flag provided but not defined: "
       "-allow-incomplete"},
      {{"--verbose-prompts", pkg_, scenes_[0]},
       2999,
       "scene analysis: Execute: failed to parse analyze-scene flags: flag provided but not defined: "
       "-verbose-prompts"},
      {{"--reasoning-tokens", "-5", pkg_, scenes_[0]},
       2999,
       "scene analysis: Execute: --reasoning-tokens must not be negative"},
      {{pkg_}, 2999, "scene analysis: Execute: screenplay path and entity ID required"},
      {{tmp_.path() + "/none.tolq", characters_[0]},
       3008,
       "scene analysis: invalid scene ID: invalid scene ID format: " + characters_[0]},
      {{pkg_, "scene_0000000000000000000000000I"},
       3008,
       "scene analysis: invalid scene ID: invalid scene ID format: scene_0000000000000000000000000I"},
      {{pkg_, well_formed},
       0,
       "scene analysis: Execute: sceneIndex: scene " + well_formed + " is not in the package's story order"},
  };
  for (const Case& c : cases) {
    // The provider flag goes in front because some cases begin with the package path, and flags
    // come before the path here as in the other tests.
    std::vector<std::string> args = {"--provider", "mock"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    base::Error err = run("analyze-scene", args);
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(errors::CodeOf(err), c.code) << c.err;
  }
  // Openings and calls are checked apart, since the story-order case opens the provider and yet
  // sends nothing.
  EXPECT_EQ(opened_, 1) << "only the story-order case opened a provider";
  EXPECT_EQ(provider_->calls.size(), 0u);
  // The closing scene first: refused before any call, no document.
  base::Error closing = run("analyze-scene", {"--provider", "mock", pkg_, scenes_[25]});
  EXPECT_EQ(closing.message(),
            "scene analysis: Execute: Analyze: scene 26 cannot be analysed yet: 25 earlier scene(s) have no analysis "
            "(scene 1, scene 2, scene 3, scene 4, scene 5, and 20 more). Scenes are analysed in order so each is "
            "grounded in what precedes it");
  EXPECT_EQ(provider_->calls.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(pkg_ + "/analysis/scene/" + scenes_[25]));
}

// Storing an analysis: an answer that is not a JSON object is refused and
// nothing is written; a failed graph save is only a warning; the scene must
// still be in the story order.
TEST_F(SingleAnalysisTest, AnalyzeScenePersistence) {
  // Works on the session and persistAndAudit directly, without the router, so the answer can be
  // set by hand and the messages come without the "scene analysis: " prefix.
  CommandContext cc = context();
  commands::analysisFlags flags;
  flags.Provider = "mock";
  auto session = commands::openAnalysisSession(base::Background(), &cc, flags, pkg_);
  ASSERT_TRUE(session.ok()) << session.error().message();
  logging::Logger& log = *cc.Logger;
  const std::string id = scenes_[0];
  const std::string doc = pkg_ + "/analysis/scene/" + id + "/scene.json";
  // Holds the text of scene 0 as read at this point. persistAndAudit gets it as an argument, and
  // the recorded digest has to match this text.
  const commands::sceneInputsRead read = commands::sceneInputs(pkg_, 0);
  tools::bot::SceneAnalysis a;
  a.scene_id = id;
  // An array, a null, a bare string and no text at all. The first three are valid JSON and are
  // refused all the same, because the provenance is stored as a member and so needs an object.
  for (const char* answer : {"[1, 2]", "null", "\"text\"", ""}) {
    a.llm_response = answer;
    base::Error err = commands::persistAndAudit(base::Background(), **session, log, a, pkg_, id, read);
    EXPECT_EQ(err.message(), "write scene analysis " + id +
                                 ": the model response is not a JSON object, so its provenance cannot be recorded")
        << answer;
  }
  // Checked once after the four refusals, so a file left by any one of them would show here.
  EXPECT_FALSE(std::filesystem::exists(doc));
  // Replaced when the session is already open and still expected to take effect, so the save has
  // to look the function up in the shared table and not use a copy made on opening.
  deps_->SaveScene = [](const base::Context&, commands::storage::Storage&, const tools::bot::SceneAnalysis&) {
    return base::Error::New("graph is full");
  };
  a.llm_response = "{\"title\": \"Arrival\"}";
  ASSERT_FALSE(commands::persistAndAudit(base::Background(), **session, log, a, pkg_, id, read));
  EXPECT_NE(err_->Text().find("Failed to save analysis to graph: graph is full"), std::string::npos) << err_->Text();
  EXPECT_EQ(recordedTextDigest(readFile(doc)), tools::bot::HashText(read.text));
  // Well formed but not in this package. a.scene_id still names the real scene, so the refusal
  // rests on the id argument and not on the one in the analysis.
  const std::string elsewhere = "scene_" + std::string(26, '1');
  EXPECT_EQ(commands::persistAndAudit(base::Background(), **session, log, a, pkg_, elsewhere, read).message(),
            "persistAndAudit: sceneIndex: scene " + elsewhere + " is not in the package's story order");
}

// A stored character or location document with an entity provenance.
void storeEntityDoc(const std::string& pkg, const std::string& kind, const std::string& id) {
  // Puts a stored document in place without a model call, so that the skip can be tested while the
  // package has no scene analysis.
  std::optional<tools::bot::JSONMap> doc = tools::bot::MergeEntityProvenanceInto(
      "{\"name\": \"stored\"}", "sha256:00", "p", "1", "sha256:11", {}, "sha256:22", 1, 2, 3, std::nullopt);
  // A failed ASSERT leaves this helper only; the test that called it is marked as failed but
  // carries on.
  ASSERT_TRUE(doc);
  base::Result<std::string> path = tools::bot::AnalysisStore{pkg}.WriteAnalysisResult(base::Background(), kind, id, *doc);
  ASSERT_TRUE(path.ok()) << path.error().message();
}

TEST_F(SingleAnalysisTest, EntityAnalysisGatesAndSkips) {
  struct Case {
    // subject and word are the two names the output uses for an entity: subject opens the refusal,
    // word appears in the log lines. For a location they differ, "The place" and "Location".
    std::string command, kind, id, subject, word;
  };
  const Case cases[] = {
      {"analyze-character", "character", characters_[0], "The character", "Character"},
      {"analyze-location", "location", locations_[0], "The place", "Location"},
  };
  for (const Case& c : cases) {
    // Before any scene analysis: the refusal, still found through the
    // wrapper, and no model call.
    const size_t before = provider_->calls.size();
    base::Error refused = run(c.command, {"--provider", "mock", pkg_, c.id});
    const commands::NotReadyError* nr = commands::AsNotReadyError(refused);
    ASSERT_NE(nr, nullptr) << refused.message();
    EXPECT_EQ(nr->Message, c.subject + " can't be analysed yet: 26 scenes have not been analysed.");
    // rfind with position 0 can match only at the very start: it gives 0 for a prefix and npos
    // otherwise. Only the beginning is compared, since the message goes on after the first line.
    EXPECT_EQ(refused.message().rfind(c.kind + " analysis: upstream analysis is not ready: 26 scenes have no analysis\n",
                                      0),
              0u)
        << refused.message();
    EXPECT_EQ(errors::CodeOf(refused), 2999);
    EXPECT_EQ(provider_->calls.size(), before);
    // --allow-incomplete: the warning, and the analysis goes on.
    ASSERT_FALSE(run(c.command, {"--allow-incomplete", "--provider", "mock", pkg_, c.id}));
    // Greater and not one more, because an entity analysis may make several calls.
    EXPECT_GT(provider_->calls.size(), before);
    // The text is the same for both kinds except for the word, so the location run also speaks of
    // observed characters.
    EXPECT_NE(err_->Text().find("Proceeding with " + c.word +
                                " analysis without complete scene analysis (--allow-incomplete); observed characters "
                                "minted by scene analysis will be missing"),
              std::string::npos)
        << err_->Text();
    // An analysed entity is skipped before any readiness check.
    std::filesystem::remove_all(pkg_ + "/analysis/" + c.kind);
    storeEntityDoc(pkg_, c.kind, c.id);
    const size_t calls = provider_->calls.size();
    // The scenes are still unanalysed and --allow-incomplete is not given, so a readiness check
    // made ahead of the skip would refuse this run.
    ASSERT_FALSE(run(c.command, {"--json", "--provider", "mock", pkg_, c.id}));
    EXPECT_NE(err_->Text().find(c.word + " " + c.id + " already analyzed. Use --force to re-analyze."),
              std::string::npos);
    base::Result<std::optional<std::string>> stored =
        tools::bot::AnalysisStore{pkg_}.ReadAnalysisResult(base::Background(), c.kind, c.id);
    ASSERT_TRUE(stored.ok() && *stored);
    // Nothing was taken since the loop body began, so the equality also shows that the refused run
    // and the --allow-incomplete run wrote nothing to the Writer.
    EXPECT_EQ(takeOut(), **stored + "\n");
    ASSERT_FALSE(run(c.command, {"--provider", "mock", pkg_, c.id}));
    EXPECT_EQ(takeOut(), "") << "without --json a skip prints nothing";
    EXPECT_EQ(provider_->calls.size(), calls);
  }
  // The prefix is right and the rest is not. The location case that follows is the reverse: a
  // complete id of the wrong kind.
  base::Error malformed = run("analyze-character", {"--provider", "mock", pkg_, "character_123"});
  EXPECT_EQ(malformed.message(), "character analysis: invalid character ID: invalid character ID format: character_123");
  EXPECT_EQ(errors::CodeOf(malformed), 3008);
  EXPECT_EQ(run("analyze-location", {"--provider", "mock", pkg_, characters_[0]}).message(),
            "location analysis: invalid location ID: invalid location ID format: " + characters_[0]);
  // A prompt registry that does not open fails an analysed location, while
  // an analysed character still skips.
  deps_->OpenRegistry = []() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
    return base::Error::New("open prompt registry: no prompts");
  };
  // Both entities still have the documents stored in the loop, so the different outcomes come from
  // the order of steps: the location command needs the registry before it gets to its skip, the
  // character command does not.
  EXPECT_FALSE(run("analyze-character", {"--provider", "mock", pkg_, characters_[0]}));
  EXPECT_EQ(run("analyze-location", {"--provider", "mock", pkg_, locations_[0]}).message(),
            "location analysis: Execute: open prompt registry: no prompts");
}

// The counterpart of members for an array of objects. The order is kept, so a row can be addressed
// by its position.
std::vector<std::map<std::string, jsonx::RawValue>> rowsOf(const jsonx::RawValue& v) {
  std::vector<std::map<std::string, jsonx::RawValue>> rows;
  EXPECT_FALSE(jsonx::Unmarshal(v.text, &rows)) << v.text.substr(0, 300);
  return rows;
}

// Takes a refusal object. An open gate is a null in the report, so it is compared as text and not
// passed here.
std::string messageOf(const jsonx::RawValue& refusal) {
  std::string m;
  EXPECT_FALSE(jsonx::Unmarshal(members(refusal.text)["message"].text, &m)) << refusal.text.substr(0, 300);
  return m;
}

// The report over one package as it goes from imported to analysed, to
// flagged, to edited.
TEST_F(SingleAnalysisTest, StalenessThroughTheRuns) {
  // Sluglines and counts are read once, ahead of the edits. The later import only adds action
  // lines, so they hold to the end of the test.
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(pkg_);
  ASSERT_TRUE(model.ok());
  const size_t characters = model->characters.size(), places = model->locations.size();
  // The block of scene rows with one verdict under each. The number counts from one and is padded
  // to four columns plus a space: scene 1 is followed by four spaces and scene 25 by three.
  auto sceneLines = [&](const char* verdict) {
    std::string lines;
    for (size_t i = 0; i < model->scenes.size(); ++i) {
      lines += base::Sprintf("  scene %-4d %s\n      %s\n", i + 1, model->scenes[i].slugline, verdict);
    }
    return lines;
  };
  // No entity is analysed in this test.
  const std::string entityLines =
      base::Sprintf("  characters \u2014 %d total, 0 stale, %d unanalysed\n\n", characters, characters) +
      base::Sprintf("  locations \u2014 %d total, 0 stale, %d unanalysed\n\n", places, places);

  // Before any analysis.
  ASSERT_FALSE(run("staleness", {pkg_}));
  EXPECT_EQ(takeOut(),
            "\n26 scenes \u2014 0 stale, 26 unanalysed\n\n" + sceneLines("not analysed yet") + "\n" + entityLines);
  ASSERT_FALSE(run("staleness", {"--json", pkg_}));
  auto before = members(takeOut());
  EXPECT_EQ(before["domain_flagged"].text, "false");
  // Without a flag the member is left out, not written as null or as an empty string.
  EXPECT_FALSE(before.count("domain_flagged_since"));
  // These three count scenes. A scene that was never analysed has nothing to be compared with, so
  // it counts as unanalysed and not as stale: 26 against 0.
  EXPECT_EQ(before["total"].text, "26");
  EXPECT_EQ(before["stale"].text, "0");
  EXPECT_EQ(before["unanalyzed"].text, "26");
  EXPECT_EQ(rowsOf(before["scenes"]).size(), 26u);
  // index is zero-based in the JSON form while the text form counts from one, so this row is the
  // one printed as scene 4.
  EXPECT_EQ(rowsOf(before["scenes"])[3]["index"].text, "3");
  EXPECT_EQ(rowsOf(before["characters"]).size(), characters);
  EXPECT_EQ(rowsOf(before["locations"]).size(), places);
  auto readiness = members(before["readiness"].text);
  EXPECT_EQ(messageOf(readiness["characters"]), "The characters can't be analysed yet: 26 scenes have not been analysed.");
  EXPECT_EQ(messageOf(readiness["locations"]), "The places can't be analysed yet: 26 scenes have not been analysed.");
  // Characters and places wait for the scenes alone. Coverage waits for the characters and places
  // as well, so its message carries three counts where theirs carry one.
  EXPECT_EQ(messageOf(readiness["coverage"]),
            base::Sprintf("Coverage can't be assembled yet: 26 scenes, %d characters and %d places have not been "
                          "analysed.",
                          characters, places));
  EXPECT_FALSE(members(readiness["characters"].text).count("type"));

  // Without a prompt registry: no entity rows and no prompt comparison.
  auto opener = deps_->OpenRegistry;
  deps_->OpenRegistry = []() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
    return base::Error::New("no prompts");
  };
  ASSERT_FALSE(run("staleness", {"--json", pkg_}));
  auto bare = members(takeOut());
  // The sections are absent altogether, which is different from being there with no rows.
  EXPECT_FALSE(bare.count("characters"));
  EXPECT_FALSE(bare.count("locations"));
  ASSERT_FALSE(run("staleness", {"--stale-only", pkg_}));
  // An unanalysed scene is not a stale one, so --stale-only lists none of the 26, and without a
  // registry no entity section follows the heading.
  EXPECT_EQ(takeOut(), "\n26 scenes \u2014 0 stale, 26 unanalysed\n\n\n");
  deps_->OpenRegistry = opener;

  // Every scene analysed: current, and the two scene gates open.
  ASSERT_FALSE(run("analyze-all-scenes", {"--provider", "mock", pkg_}));
  // Drops whatever the batch wrote, so that the next comparison starts from an empty buffer.
  takeOut();
  ASSERT_FALSE(run("staleness", {pkg_}));
  EXPECT_EQ(takeOut(), "\n26 scenes \u2014 0 stale, 0 unanalysed\n\n" + sceneLines("current") + "\n" + entityLines);
  ASSERT_FALSE(run("staleness", {"--stale-only", pkg_}));
  // --stale-only drops the scene rows but not the entity sections, which is why the expected
  // beginning runs on into "characters".
  EXPECT_EQ(takeOut().rfind("\n26 scenes \u2014 0 stale, 0 unanalysed\n\n\n  characters", 0), 0u);
  ASSERT_FALSE(run("staleness", {"--json", pkg_}));
  auto current = members(takeOut());
  readiness = members(current["readiness"].text);
  // A null says that the gate is open; a closed one holds the refusal object.
  EXPECT_EQ(readiness["characters"].text, "null");
  EXPECT_EQ(readiness["locations"].text, "null");
  // Once no scene is outstanding, the scene part drops out of the sentence, while the refusal
  // keeps its "scenes" array with no rows in it.
  EXPECT_EQ(messageOf(readiness["coverage"]),
            base::Sprintf("Coverage can't be assembled yet: %d characters and %d places have not been analysed.",
                          characters, places));
  EXPECT_EQ(rowsOf(members(readiness["coverage"].text)["scenes"]).size(), 0u);

  // A flagged domain with no stale scene: the warning and the note.
  ASSERT_FALSE(tools::triggers::MarkStale(pkg_, "analysis", tools::graph::FixedClock()));
  ASSERT_FALSE(run("staleness", {"--stale-only", pkg_}));
  EXPECT_EQ(takeOut().rfind("\n26 scenes \u2014 0 stale, 0 unanalysed\n\n"
                            "  \u26a0 the analysis domain is flagged stale (since 2025-01-02T03:04:05Z, via TOLQ "
                            "mutation triggers)\n"
                            "    No scene fingerprint has moved. An element mutation changes scene\n"
                            "    elements without changing the scene text that fingerprints hash, so\n"
                            "    treat this flag as authoritative over the per-scene verdicts below.\n\n\n",
                            0),
            0u);
  ASSERT_FALSE(run("staleness", {"--json", pkg_}));
  auto flagged = members(takeOut());
  EXPECT_EQ(flagged["domain_flagged"].text, "true");
  EXPECT_EQ(flagged["domain_flagged_since"].text, "\"2025-01-02T03:04:05Z\"");
  // Replaces the time in the flag file with text that is not one. The domain stays flagged; the
  // JSON form then leaves the time out and the text form calls it unknown.
  tools::graph::WriteTestFile(pkg_ + "/.zarnu/stale/analysis", "sometime");
  ASSERT_FALSE(run("staleness", {"--json", pkg_}));
  EXPECT_FALSE(members(takeOut()).count("domain_flagged_since"));
  ASSERT_FALSE(run("staleness", {"--stale-only", pkg_}));
  EXPECT_NE(takeOut().find("(since time unknown, via TOLQ mutation triggers)\n    No scene"), std::string::npos);

  // Two scenes edited: stale with their reasons, the note gone, the hint.
  std::string source = tools::parser::ReadTestFile(tools::parser::RepoPath("samples/the-kestrel-frequency.fountain"));
  // Indexes 24 and 25 are the last two scenes, printed as 25 and 26 below.
  for (size_t i : {24u, 25u}) {
    const std::string slug = model->scenes[i].slugline + "\n\n";
    // rfind takes the last occurrence, so a slugline that also heads an earlier scene does not
    // lead to an edit there. The search is made anew on each pass because the first insertion
    // shifts the text behind it.
    const size_t at = source.rfind(slug);
    ASSERT_NE(at, std::string::npos) << slug;
    source.insert(at + slug.size(), "The wind rises and falls.\n\n");
  }
  // The import has to keep the scene ids and the stored analyses: of 26 scenes two turn stale,
  // none becomes unanalysed and the other 24 stay current.
  tools::graph::ImportFountain(tmp_.path(), "sample", source);
  ASSERT_FALSE(run("staleness", {"--stale-only", pkg_}));
  const std::string edited = takeOut();
  // The flag file is still there, with text that is no time, so the warning remains. The note does
  // not, because it is meant for the case where no scene fingerprint has moved.
  EXPECT_EQ(edited.rfind("\n26 scenes \u2014 2 stale, 0 unanalysed\n\n"
                         "  \u26a0 the analysis domain is flagged stale (since time unknown, via TOLQ mutation "
                         "triggers)\n\n"
                         "  scene 25   " + model->scenes[24].slugline + "\n      scene text changed \u2014 ",
                         0),
            0u)
      << edited;
  EXPECT_NE(edited.find("\n  scene 26   " + model->scenes[25].slugline + "\n      scene text changed \u2014 "),
            std::string::npos);
  // 79 is the length of the expected ending including its three newlines, so a change to the
  // wording has to change this number too.
  EXPECT_EQ(edited.substr(edited.size() - 79),
            "\n  Re-analyse with: zarnu-tools bot analyze-all-scenes --refresh-stale <tolq>\n\n");
  ASSERT_FALSE(run("staleness", {"--json", pkg_}));
  auto stale = members(takeOut());
  EXPECT_EQ(stale["stale"].text, "2");
  readiness = members(stale["readiness"].text);
  // A stale scene closes the gate again just as a missing analysis does; the wording tells the two
  // apart.
  EXPECT_EQ(messageOf(readiness["characters"]),
            "The characters can't be analysed yet: 2 scenes changed since they were analysed.");
  auto row = rowsOf(members(readiness["characters"].text)["scenes"]);
  // The refusal lists only the scenes that hold the gate shut, 2 rows and not 26.
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0]["stale"].text, "true");
  EXPECT_NE(row[0]["reasons"].text.find("\"scene text changed\""), std::string::npos) << row[0]["reasons"].text;
}

TEST_F(SingleAnalysisTest, StalenessRefusals) {
  EXPECT_EQ(run("staleness", {}).message(), "tolq path required");
  base::Error bad = run("staleness", {"--bogus", pkg_});
  EXPECT_EQ(bad.message(), "failed to parse flags: flag provided but not defined: -bogus");
  EXPECT_EQ(errors::CodeOf(bad), 2999);
  base::Error missing = run("staleness", {tmp_.path() + "/none.tolq"});
  // Only the beginning is fixed; the cause that follows it comes from reading the package.
  EXPECT_EQ(missing.message().rfind("staleness: failed to read the TOLQ package: ", 0), 0u) << missing.message();
  EXPECT_EQ(errors::CodeOf(missing), 2999);
}

// The analyses, each with --allow-incomplete since no scene is analysed:
// the record with the run id, the document with its entity provenance, the
// skip, --force and --save=false.
TEST_F(SingleAnalysisTest, EntityAnalysisRuns) {
  tools::bot::SetRunID("01JRUNRUNRUNRUNRUNRUNRUNRU");
  struct Case {
    std::string command, kind, id, word;
  };
  const Case cases[] = {
      {"analyze-character", "character", characters_[0], "Character"},
      {"analyze-location", "location", locations_[0], "Location"},
  };
  for (const Case& c : cases) {
    const std::string doc = pkg_ + "/analysis/" + c.kind + "/" + c.id + "/" + c.kind + ".json";
    base::Error err = run(c.command, {"--allow-incomplete", "--json", "--provider", "mock", pkg_, c.id});
    ASSERT_FALSE(err) << err.message();
    auto record = members(takeOut());
    EXPECT_EQ(record["run_id"].text, "\"01JRUNRUNRUNRUNRUNRUNRUNRU\"") << c.kind;
    auto stored = members(readFile(doc));
    ASSERT_TRUE(stored.count("_provenance")) << c.kind;
    auto prov = members(stored["_provenance"].text);
    EXPECT_EQ(prov["fingerprint"].text.rfind("\"sha256:", 0), 0u);
    EXPECT_TRUE(prov.count("prompt_bytes"));
    const size_t calls = provider_->calls.size();
    EXPECT_GT(calls, 0u);
    // Skipped, then forced over a marked document, then with --save=false.
    ASSERT_FALSE(run(c.command, {"--allow-incomplete", "--provider", "mock", pkg_, c.id}));
    EXPECT_EQ(provider_->calls.size(), calls);
    EXPECT_NE(err_->Text().find(c.word + " " + c.id + " already analyzed."), std::string::npos);
    // The planted member shows whether the forced run writes a new document: merging into the old
    // one would keep it. The text stays valid JSON because the object has at least "_provenance"
    // after the inserted comma.
    std::string marked = readFile(doc);
    marked.insert(marked.find('{') + 1, "\"marker\": true, ");
    std::ofstream(doc, std::ios::trunc) << marked;
    CommandOptions force;
    force.Force = true;
    ASSERT_FALSE(run(c.command, {"--allow-incomplete", "--provider", "mock", pkg_, c.id}, force));
    EXPECT_GT(provider_->calls.size(), calls);
    EXPECT_FALSE(members(readFile(doc)).count("marker")) << c.kind;
    // Removed for two reasons: the next run would otherwise skip, and the file's presence
    // afterwards would not show that it had been written.
    std::filesystem::remove(doc);
    ASSERT_FALSE(run(c.command, {"--save=false", "--allow-incomplete", "--provider", "mock", pkg_, c.id}));
    // The document is expected even with --save=false, so that flag does not hold back the write
    // to the package.
    EXPECT_TRUE(std::filesystem::exists(doc));
  }
  // A failed graph save: the warning, and the document is still written.
  deps_->SaveCharacter = [](const base::Context&, commands::storage::Storage&, const tools::bot::CharacterAnalysis&) {
    return base::Error::New("graph is full");
  };
  // The second character, because the loop has left a document for the first, and a run on that
  // one would skip before it came to a save.
  const std::string doc = pkg_ + "/analysis/character/" + characters_[1] + "/character.json";
  ASSERT_FALSE(run("analyze-character", {"--allow-incomplete", "--provider", "mock", pkg_, characters_[1]}));
  EXPECT_NE(err_->Text().find("Failed to save analysis to graph: graph is full"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(doc));
}

// The character analyzer gets the package path only when it names a
// directory; the location analyzer always.
TEST_F(SingleAnalysisTest, EntityAnalyzerOptions) {
  commands::analysisFlags flags;
  flags.Provider = "mock";
  auto registry = std::make_shared<tools::bot::MockPromptRegistry>();
  for (const std::string& path : {pkg_, tmp_.path() + "/absent.tolq"}) {
    auto copts = commands::characterAnalyzerOptions(base::Background(), *deps_, flags, registry, context().Logger, path);
    ASSERT_TRUE(copts.ok());
    // Null for the first three arguments is enough, as the analyzer is only constructed and its
    // fields are read; nothing is run.
    auto c = tools::bot::analyzers::NewCharacterAnalyzer(nullptr, nullptr, nullptr, *copts);
    EXPECT_EQ(c.base.tolq_path, path == pkg_ ? pkg_ : "");
    EXPECT_FALSE(c.base.verbose);
    auto lopts = commands::locationAnalyzerOptions(base::Background(), *deps_, flags, registry, context().Logger, path);
    ASSERT_TRUE(lopts.ok());
    auto l = tools::bot::analyzers::NewLocationAnalyzer(nullptr, nullptr, nullptr, *lopts);
    EXPECT_EQ(l.base.tolq_path, path);
  }
  // Set only after the loop, whose checks rely on verbose being off.
  flags.Verbose = true;
  flags.ReasoningTokens = 64;
  auto copts = commands::characterAnalyzerOptions(base::Background(), *deps_, flags, registry, context().Logger, pkg_);
  auto c = tools::bot::analyzers::NewCharacterAnalyzer(nullptr, nullptr, nullptr, *copts);
  EXPECT_TRUE(c.base.verbose);
  // The 64 given as ReasoningTokens has to arrive unchanged.
  EXPECT_EQ(c.ties_reasoning, 64);
  // A decider that cannot be opened fails the building of the options, so its error comes back
  // with no prefix and before there is an analyzer.
  deps_->OpenTieDecider = [](const base::Context&, const std::string&)
      -> base::Result<std::shared_ptr<tools::decision::Client>> { return base::Error::New("no decision model"); };
  EXPECT_EQ(commands::locationAnalyzerOptions(base::Background(), *deps_, flags, registry, context().Logger, pkg_)
                .error()
                .message(),
            "no decision model");
}

// What a dump shows is what a run sends: on one package state the scene's
// dump is the user prompt its analysis sent, and the character's dump holds
// the user prompt of every call the character's analysis made.
TEST_F(SingleAnalysisTest, DumpIsWhatTheRunSends) {
  auto dump = [&](const std::string& type, const std::string& id) {
    base::Error err = run("dump-prompt", {"--entity", type, "--json", pkg_, id});
    EXPECT_FALSE(err) << err.message();
    return members(takeOut());
  };
  // Decodes a JSON string and so undoes its escapes; the comparisons below are then between real
  // prompt texts.
  auto str = [](const jsonx::RawValue& v) {
    std::string s;
    EXPECT_FALSE(jsonx::Unmarshal(v.text, &s));
    return s;
  };
  // Both dumps are taken before the runs, because a run writes to the package and stored analyses
  // can find their way into later prompts.
  auto scene = dump("scene", scenes_[0]);
  auto character = dump("character", characters_[0]);
  const std::string character_prompt = str(character["user_prompt"]);
  ASSERT_FALSE(run("analyze-character", {"--allow-incomplete", "--provider", "mock", pkg_, characters_[0]}));
  // With no recorded call the loop below would pass without having checked anything.
  ASSERT_FALSE(provider_->calls.empty());
  // Moves past each match, so the prompts have to occur in the dump in the order of the calls, and
  // a prompt sent twice has to occur twice.
  size_t at = 0;
  for (const recordedCall& call : provider_->calls) {
    const size_t found = character_prompt.find(call.user, at);
    EXPECT_NE(found, std::string::npos) << call.user.substr(0, 200);
    // Looks back from the match for the nearest header mark and for the nearest one after a
    // newline; the + 1 steps over that newline, so equal positions mean the mark starts a line.
    // For a header at the very start of the dump the first search gives 0 and the second npos, and
    // npos + 1 wraps to 0, so it passes too. With no header at all npos is compared with 0 and
    // fails.
    EXPECT_EQ(character_prompt.rfind("===== ", found), character_prompt.rfind("\n===== ", found) + 1)
        << "each call under its own header";
    // After a miss the position stays where it was, so the remaining calls can still be looked
    // for.
    if (found != std::string::npos) at = found + call.user.size();
  }
  provider_->calls.clear();
  ASSERT_FALSE(run("analyze-scene", {"--provider", "mock", pkg_, scenes_[0]}));
  ASSERT_EQ(provider_->calls.size(), 1u);
  // The dump dates from before the character's run, so the match also shows that this run left the
  // first scene's prompt unchanged. The list was cleared, which makes index 0 the scene's call.
  EXPECT_EQ(provider_->calls[0].user, str(scene["user_prompt"]));
  EXPECT_EQ(tools::bot::HashText(provider_->calls[0].user), str(scene["user_prompt_hash"]));
  EXPECT_EQ(provider_->calls[0].system, str(scene["system_prompt"]));
}

// An earlier answer holding ESC reaches a later scene's prompt: the text
// form shows U+FFFD, the JSON form and the hash keep the real bytes.
TEST_F(SingleAnalysisTest, DumpTextFormIsTerminalSafe) {
  // The first scene needs a stored analysis, because its summary is what the prompt of the second
  // scene will quote.
  ASSERT_FALSE(run("analyze-scene", {"--provider", "mock", pkg_, scenes_[0]}));
  const std::string doc = pkg_ + "/analysis/scene/" + scenes_[0] + "/scene.json";
  std::string stored = readFile(doc);
  auto body = members(stored);
  ASSERT_TRUE(body.count("summary")) << stored.substr(0, 400);
  // The raw member with its quotes and escapes, so that find meets the very bytes of the file and
  // the replacement swaps one whole JSON string for another.
  const std::string summary = body["summary"].text;
  const size_t at = stored.find(summary);
  ASSERT_NE(at, std::string::npos);
  // What goes into the file is the JSON escape, a backslash, a u and four digits. The control byte
  // itself comes into being only when the document is decoded for the prompt.
  stored.replace(at, summary.size(), "\"The lamp \\u001b[2Jflickers.\"");
  std::ofstream(doc, std::ios::trunc) << stored;
  ASSERT_FALSE(run("dump-prompt", {"--entity", "scene", "--json", pkg_, scenes_[1]}));
  const std::string json = takeOut();
  EXPECT_NE(json.find("The lamp \\u001b[2Jflickers."), std::string::npos) << json.substr(0, 2000);
  ASSERT_FALSE(run("dump-prompt", {"--entity", "scene", pkg_, scenes_[1]}));
  const std::string text = takeOut();
  // The three bytes are U+FFFD in UTF-8. Only the ESC is replaced; the "[2J" behind it stays as
  // ordinary text, since without the ESC it no longer starts a control sequence.
  EXPECT_NE(text.find("The lamp \xef\xbf\xbd[2Jflickers."), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(SingleAnalysisTest, DumpPromptRefusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string scene = scenes_[0];
  // The number of arguments is checked before --entity: with the path alone the message is the
  // same whether or not a type is given. Type names are case-sensitive, so "Scene" is refused.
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
  // Output was not taken earlier in this test, so this covers the refusals above as well: none of
  // them left a partial dump.
  EXPECT_EQ(takeOut(), "");
  EXPECT_EQ(opened_, 0) << "dump-prompt opens no provider";
}

TEST_F(SingleAnalysisTest, DumpPromptForms) {
  for (const auto& [type, id] : std::vector<std::pair<std::string, std::string>>{
           {"scene", scenes_[0]}, {"character", characters_[0]}, {"location", locations_[0]}}) {
    base::Error err = run("dump-prompt", {"--entity", type, "--json", pkg_, id});
    ASSERT_FALSE(err) << type << ": " << err.message();
    const std::string json = takeOut();
    // Hides the helper of the same name inside the loop. Unmarshal is called directly here so that
    // a parse failure ends the test at once.
    std::map<std::string, jsonx::RawValue> members;
    ASSERT_FALSE(jsonx::Unmarshal(json, &members)) << json;
    std::string user, hash;
    ASSERT_FALSE(jsonx::Unmarshal(members["user_prompt"].text, &user));
    ASSERT_FALSE(jsonx::Unmarshal(members["user_prompt_hash"].text, &hash));
    // The hash is taken over the decoded prompt, not over its escaped JSON form.
    EXPECT_EQ(hash, tools::bot::HashText(user)) << type;
    EXPECT_EQ(members["schema_file"].text, "\"" + type + "\"");
    EXPECT_EQ(members["entity_id"].text, "\"" + id + "\"");
    EXPECT_FALSE(user.empty()) << type;
    EXPECT_EQ(json.find('<'), std::string::npos) << "escaped in the JSON form";
    ASSERT_FALSE(run("dump-prompt", {"--entity", type, pkg_, id})) << type;
    const std::string text = takeOut();
    EXPECT_EQ(text.rfind("entity: " + type + " " + id + "\nname: ", 0), 0u) << text.substr(0, 200);
    // The hash comes from the JSON run and is looked for in the text run, so both forms have to be
    // made from the same prompt.
    EXPECT_NE(text.find("\nuser prompt hash: " + hash + "\n"), std::string::npos);
  }
  // Six dumps, two forms for each of three types, and no call: a dump composes the prompt and does
  // not send it.
  EXPECT_EQ(provider_->calls.size(), 0u);
}

}  // namespace
}  // namespace tools::botcmd
