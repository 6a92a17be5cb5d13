#include "zarnu-tools/code/src/bot/premise/premise.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/fault_fs_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/prompts/bundle.h"
#include "zarnu-tools/code/src/llm/provider_testing.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"
#include "zarnu-tools/code/src/tolq/authored.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::premise {
namespace {

namespace ctest = coverage::testing;
using bot::providers::StandIn;

// Names just three placeholders, so the tests can search the rendered prompt for known parts.
constexpr std::string_view kTemplate = "{{.STORY_METADATA}}\n{{.MISSING_INTELLIGENCE}}\n{{.SCENE_ANALYSES}}";
// The blanks around the logline let the tests see that the stored value is trimmed.
constexpr std::string_view kGood = R"({"logline":"  A keeper waits.  ","synopsis":"Mara keeps the light."})";

// A client that answers from a script, runs a hook during each call and
// records the prompts.
struct Script {
  std::vector<base::Result<std::string>> answers;
  std::function<void()> during;
  std::vector<std::string> prompts;
  // The client keeps a pointer to this Script, so the Script must outlive each synthesizer made
  // from it and must not be moved. In return, answers and hooks changed later reach a synthesizer
  // that already exists.
  std::shared_ptr<const llm::Client> client() {
    return std::make_shared<llm::ClientFunc>([this](const base::Context&, std::string_view, std::string_view,
                                                    std::string_view, std::string_view user,
                                                    std::string_view) -> base::Result<std::string> {
      // Recorded before the answer is chosen, so failed calls count too and the size of prompts is
      // the number of calls so far.
      prompts.emplace_back(user);
      if (during) during();
      // With two answers, the third call makes the size 3 and fails here instead of reading past
      // the end.
      if (prompts.size() > answers.size()) return base::Error::New("script ran out");
      return answers[prompts.size() - 1];
    });
  }
  // Binds the model name "m1", which the tests expect in the stored provenance when they pass
  // Model() on.
  PromptSynthesizer synthesizer(std::string_view templ = kTemplate) {
    return NewPromptSynthesizer(client(), "key", "m1", "system", std::string(templ), "{}");
  }
};

class PremiseTest : public ::testing::Test {
 protected:
  // Each test gets its own folder and a fresh import, so premises written by one test are not seen
  // by another.
  void SetUp() override { pkg_ = ctest::Import(dir_.path(), "two", ctest::kTwoScenes); }
  std::string infoBytes() const { return ctest::ReadBytes(tolq::InfoPath(pkg_)); }
  tolq::Info info() const { return *tolqpkg::LoadInfo(pkg_); }
  // Puts an author's premise in place without going through Generate. It returns void because
  // ASSERT_FALSE needs that, and the assertion holds when the write gives no error.
  void storePremise(std::string logline, std::optional<std::string> synopsis) {
    tolq::Info i = info();
    i.premise = tolq::Premise{coverage::Narrative(std::move(logline), "author"), std::nullopt};
    if (synopsis) i.premise->synopsis = coverage::Narrative(*synopsis, "author");
    ASSERT_FALSE(tolqpkg::WriteInfo(pkg_, i));
  }

  base::ScopedTempDir dir_;
  std::string pkg_;
};

// The plain path: one answer, one call, and the same premise both returned and stored.
TEST_F(PremiseTest, GeneratesAndStoresWithProvenance) {
  Script s;
  s.answers = {std::string(kGood)};
  PromptSynthesizer synth = s.synthesizer();
  base::Result<tolq::Premise> p = Generate(base::Background(), pkg_, &synth, synth.Model(), false);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->logline.value, "A keeper waits.");  // stored trimmed
  EXPECT_EQ(p->logline.source, "llm");
  EXPECT_EQ(p->logline.confidence, "medium");
  EXPECT_EQ(p->logline.model, "m1");
  ASSERT_TRUE(p->synopsis.has_value());
  EXPECT_EQ(p->synopsis->value, "Mara keeps the light.");
  tolq::Info stored = info();
  ASSERT_TRUE(stored.premise.has_value());
  // Compares the whole narrative, so source, confidence and model must survive the round trip
  // through the file as well as the text.
  EXPECT_EQ(stored.premise->logline, p->logline);
  EXPECT_EQ(stored.premise->synopsis, p->synopsis);
  // A package without analyses is still grounded: every layer is marked absent.
  ASSERT_EQ(s.prompts.size(), 1u);
  // The import holds no analyses, so all five layers must be listed as gaps, in this order, for
  // the model to see.
  EXPECT_NE(s.prompts[0].find("Missing intelligence layers (do not synthesize over these gaps): character-journey, "
                              "relationships, locations, scene-analysis, character-analysis"),
            std::string::npos);
  EXPECT_NE(s.prompts[0].find(coverage::kAbsentMarker), std::string::npos);
}

// Covers the three outcomes for a stored premise: kept without force, replaced with force, and
// replaced without force when its logline is blank.
TEST_F(PremiseTest, AStoredLoglineIsKeptUnlessForced) {
  storePremise("The author's line.", "Theirs.");
  const std::string before = infoBytes();
  Script s;
  s.answers = {std::string(kGood)};
  PromptSynthesizer synth = s.synthesizer();
  base::Result<tolq::Premise> kept = Generate(base::Background(), pkg_, &synth, "m1", false);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->logline.value, "The author's line.");
  // No prompt means that the early return came before the model call; the one scripted answer is
  // still there for the forced run.
  EXPECT_TRUE(s.prompts.empty());
  EXPECT_EQ(infoBytes(), before);

  base::Result<tolq::Premise> forced = Generate(base::Background(), pkg_, &synth, "m1", true);
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(forced->logline.value, "A keeper waits.");
  EXPECT_EQ(info().premise->logline.value, "A keeper waits.");

  // A logline of blanks counts as none, whatever the synopsis says.
  storePremise(" \t ", "Still here.");
  // The forced run used up the first answer, so the next call needs a second one.
  s.answers.push_back(std::string(kGood));
  base::Result<tolq::Premise> again = Generate(base::Background(), pkg_, &synth, "m2", false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(s.prompts.size(), 2u);
  // The synthesizer is still bound to "m1"; "m2" is stored because the provenance comes from the
  // argument of Generate.
  EXPECT_EQ(info().premise->synopsis->model, "m2");
}

// The hook plays another writer that changes the info document while the model is answering,
// between the two loads in Generate.
TEST_F(PremiseTest, ChangesMadeDuringTheCallSurvive) {
  Script s;
  s.answers = {std::string(kGood)};
  s.during = [&] {
    tolq::Info i = info();
    // Changes a field other than the premise. It would be lost if Generate wrote back the copy it
    // loaded first.
    i.title = "Renamed meanwhile";
    ASSERT_FALSE(tolqpkg::WriteInfo(pkg_, i));
  };
  PromptSynthesizer synth = s.synthesizer();
  base::Result<tolq::Premise> p = Generate(base::Background(), pkg_, &synth, "m1", false);
  ASSERT_TRUE(p.ok()) << p.error().message();
  tolq::Info after = info();
  EXPECT_EQ(after.title, "Renamed meanwhile");
  ASSERT_TRUE(after.premise.has_value());
  EXPECT_EQ(after.premise->logline.value, "A keeper waits.");

  // Without force, a logline written during the call wins and nothing is written.
  tolq::Info cleared = info();
  // Without this the premise from the first half would be returned early, and the hook would not
  // run.
  cleared.premise.reset();
  ASSERT_FALSE(tolqpkg::WriteInfo(pkg_, cleared));
  std::string written;
  s.answers.push_back(std::string(kGood));
  s.during = [&] {
    tolq::Info i = info();
    i.premise = tolq::Premise{coverage::Narrative(std::string("Typed by the author."), "dashboard"), std::nullopt};
    ASSERT_FALSE(tolqpkg::WriteInfo(pkg_, i));
    // Taken just after the hook's own write, so equal bytes at the end show that Generate wrote
    // nothing after it.
    written = infoBytes();
  };
  base::Result<tolq::Premise> theirs = Generate(base::Background(), pkg_, &synth, "m1", false);
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ(theirs->logline.value, "Typed by the author.");
  EXPECT_EQ(infoBytes(), written);
}

// Follows a bad answer from Decode up through the retries to the message Generate returns, and
// sets apart the failures that are not retried.
TEST_F(PremiseTest, DecodeAndAttempts) {
  // Lenient decoding matches the keys whatever their case and ignores the unknown "extra".
  base::Result<Result> r = Decode(R"({"LOGLINE":" a ","Synopsis":"b","extra":1})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Logline, "a");
  EXPECT_EQ(r->Synopsis, "b");
  EXPECT_EQ(Decode(R"({"logline":"a","synopsis":"  "})").error().message(),
            "premise missing required fields: synopsis");
  EXPECT_EQ(Decode("{}").error().message(), "premise missing required fields: logline, synopsis");
  EXPECT_EQ(Decode("nope").error().message().rfind("decode premise: ", 0), 0u);

  Script s;
  // Three ways to lack a synopsis: empty, blank and absent. Each is a decode error, and together
  // they use up the first attempt and its two retries.
  s.answers = {std::string(R"({"logline":"a","synopsis":""})"), std::string(R"({"logline":"a","synopsis":" "})"),
               std::string(R"({"logline":"a"})")};
  PromptSynthesizer synth = s.synthesizer();
  const std::string before = infoBytes();
  base::Result<tolq::Premise> p = Generate(base::Background(), pkg_, &synth, "m1", false);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(),
            "premise: synthesize: premise synthesize: after 3 attempts: premise missing required fields: synopsis");
  ASSERT_EQ(s.prompts.size(), 3u);
  // The prompt is rendered once and sent again unchanged, without the earlier error added to it.
  EXPECT_EQ(s.prompts[0], s.prompts[2]);
  EXPECT_EQ(infoBytes(), before);

  Script failing;
  // A good answer waits in second place, yet it is not reached: a failed call ends the run at
  // once, while a bad answer is asked for again.
  failing.answers = {base::Error::New("provider call: down"), std::string(kGood)};
  PromptSynthesizer f = failing.synthesizer();
  p = Generate(base::Background(), pkg_, &f, "m1", false);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "premise: synthesize: premise synthesize: provider call: down");
  EXPECT_EQ(failing.prompts.size(), 1u);

  Script unknown;
  // GENRE is a placeholder the coverage input does not supply, so rendering fails before the
  // client is called.
  PromptSynthesizer u = unknown.synthesizer("{{.STORY_METADATA}} {{.GENRE}}");
  p = Generate(base::Background(), pkg_, &u, "m1", false);
  ASSERT_FALSE(p.ok());
  const std::string msg = p.error().message();
  EXPECT_EQ(msg.rfind("premise: synthesize: premise: render prompt: RenderCoveragePrompt: execute template: ", 0), 0u)
      << msg;
  EXPECT_NE(msg.find("coverage-report"), std::string::npos) << msg;
  EXPECT_TRUE(unknown.prompts.empty());

  // A default-constructed synthesizer has no client; it must answer with an error and an empty
  // model name instead of crashing.
  PromptSynthesizer absent;
  EXPECT_EQ(absent.Model(), "");
  EXPECT_EQ(absent.Synthesize(base::Background(), {}).error().message(), "nil PromptSynthesizer");
}

// Goes through the stages of Generate in order: no synthesizer, no package, a cancelled context
// and a refused write. Each error must carry the prefix of its stage.
TEST_F(PremiseTest, Failures) {
  EXPECT_EQ(Generate(base::Background(), pkg_, nullptr, "m1", false).error().message(),
            "premise: no synthesizer configured");
  Script s;
  s.answers = {std::string(kGood), std::string(kGood)};
  PromptSynthesizer synth = s.synthesizer();
  base::Result<tolq::Premise> missing = Generate(base::Background(), dir_.path() + "/none.tolq", &synth, "m1", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("premise: load info.json: ", 0), 0u) << missing.error().message();

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the start, so the error comes from building the grounding, after the document
  // was loaded.
  cancel();
  base::Result<tolq::Premise> ended = Generate(ctx, pkg_, &synth, "m1", false);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "premise: coverage: context canceled");
  // Covers the missing package as well as the cancelled run: neither got as far as the model.
  EXPECT_TRUE(s.prompts.empty());

  const std::string before = infoBytes();
  base::FaultInjectingFileSystem fs;
  // Declared outside the block so that the outcome outlives the faulty file system; the
  // placeholder error is overwritten inside.
  base::Result<tolq::Premise> unwritten = base::Error::New("unset");
  {
    base::ScopedFileSystemForTesting use(fs);
    // A full disk refuses every file the write would make.
    fs.FailFrom(base::FsOp::kCreateTemp, 1, ENOSPC);
    unwritten = Generate(base::Background(), pkg_, &synth, "m1", false);
  }
  ASSERT_FALSE(unwritten.ok());
  EXPECT_EQ(unwritten.error().message().rfind("premise: write info.json: ", 0), 0u) << unwritten.error().message();
  // Read after the real file system is back. The failed write must leave the old document whole.
  EXPECT_EQ(infoBytes(), before);
}

// Checks that on such a package the write is also recorded in the story ledger, as a single change
// and not one per field.
TEST(PremiseLedgerTest, OnAVersionThreePackageThePremiseIsOneAuthoredChange) {
  // The import writes a version-3 story ledger.
  base::ScopedTempDir dir;
  const std::string root = ctest::Import(dir.path(), "two", ctest::kTwoScenes);
  base::Result<bool> v3 = tolqpkg::StoryIsV3(base::Background(), root);
  // The result is read only if it is ok; the rest of the test means nothing on a package of
  // another version.
  ASSERT_TRUE(v3.ok() && *v3);
  const size_t before = tolqpkg::tolqtest::ReadLedger(root).changes.size();
  Script s;
  s.answers = {std::string(kGood)};
  PromptSynthesizer synth = s.synthesizer();
  base::Result<tolq::Premise> p = Generate(base::Background(), root, &synth, "m1", false);
  ASSERT_TRUE(p.ok()) << p.error().message();
  tolq::Ledger ledger = tolqpkg::tolqtest::ReadLedger(root);
  // Counted against the size before the call, because the import may have left changes of its own.
  ASSERT_EQ(ledger.changes.size(), before + 1);
  EXPECT_EQ(ledger.changes.back().kind, "authoredEdit");
  base::Result<tolq::Info> info = tolqpkg::LoadInfo(root);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(info->premise.has_value());
  EXPECT_EQ(info->premise->logline.value, "A keeper waits.");
}

// Uses the project's own prompt bundle in place of the short template, so the bundle's
// placeholders and schema are tested as well.
TEST(PremiseStandInTest, ScriptedAnswerThroughTheProviderClient) {
  base::Result<prompts::Bundle> bundle = prompts::Get("project-premise");
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  base::ScopedTempDir dir;
  const std::string pkg = ctest::Import(dir.path(), "two", ctest::kTwoScenes);
  StandIn stand_in;
  // The answer is wrapped in a chat reply, so it has to pass through the provider's own parsing
  // before it reaches Decode.
  stand_in.Push(StandIn::JSON(200, StandIn::ChatBody(std::string(kGood))));
  auto provider = llm::OpenAIAt(stand_in);
  PromptSynthesizer synth = NewPromptSynthesizer(std::make_shared<llm::ClientFunc>(llm::ProviderClient(provider)), "",
                                                 "m1", bundle->system, bundle->templ, bundle->schema);
  base::Result<tolq::Premise> p = Generate(base::Background(), pkg, &synth, synth.Model(), false);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(tolqpkg::LoadInfo(pkg)->premise->logline.value, "A keeper waits.");
  std::vector<StandIn::Recorded> requests = stand_in.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The schema must arrive in the request in the form the provider makes of it, which may differ
  // from the text in the bundle.
  EXPECT_NE(requests[0].body.find(provider->EffectiveSchema(bundle->schema)), std::string::npos);

  auto mock = std::make_shared<mock::MockProvider>();
  PromptSynthesizer offline = NewPromptSynthesizer(std::make_shared<llm::ClientFunc>(llm::ProviderClient(mock)), "",
                                                   "mock", bundle->system, bundle->templ, bundle->schema);
  // Forced, because the first half has stored a premise; without force Generate would return that
  // one and the mock would not be called.
  base::Result<tolq::Premise> refused = Generate(base::Background(), pkg, &offline, "mock", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "premise: synthesize: premise synthesize: after 3 attempts: premise missing required fields: logline, "
            "synopsis");
  // One attempt and two retries, since each of the mock's answers is refused for its missing
  // fields.
  EXPECT_EQ(mock->GetCallCount(), 3);
}

}  // namespace
}  // namespace tools::bot::premise
