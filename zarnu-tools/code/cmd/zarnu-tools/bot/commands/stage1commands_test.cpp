// stage1-extract-scene and the two stage-one audits in process: their
// argument refusals, and the reports over packages whose stage-one records
// the producer wrote.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/bindpending.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1audit.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1extractscene.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/bot/stage1/stage1_extract_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"

namespace tools::botcmd::commands {
namespace {

// What one run of a command left behind: the returned error and the text its writer captured.
struct Outcome {
  base::Error err;
  std::string out;
};

// Runs command C in process with a capturing writer. Extra arguments go to the constructor after
// args, which is how the extraction command gets its build. A null deps is passed on as it is, and
// the commands cope with that themselves.
template <class C, class... Extra>
Outcome execute(std::vector<std::string> args, std::shared_ptr<const Dependencies> deps, Extra... extra) {
  auto out = std::make_shared<logging::CaptureWriter>();
  CommandContext cc;
  cc.Writer = out;
  cc.Deps = std::move(deps);
  C cmd(cc, std::move(args), extra...);
  Outcome o;
  o.err = cmd.Execute(base::Background(), {});
  o.out = out->Text();
  return o;
}

// Covers the refusals that depend on the arguments or the build alone. The extraction command
// parses flags, counts positionals and checks the commit in that order, so the row for the missing
// commit needs otherwise valid arguments to get that far.
TEST(StageOneCommandsTest, ArgumentRefusals) {
  const tolq::PackageStageBuild build{"0.84.0", "abc123", "2026-01-01T00:00:00Z"};
  const tolq::PackageStageBuild no_commit{"0.84.0", "", ""};
  // Nothing may be opened before these refusals: the table is empty.
  auto none = std::make_shared<const Dependencies>();
  struct Case {
    Outcome o;
    std::string err;
  };
  // Building this array already runs the commands; the loop below only compares the stored
  // outcomes. The flag errors name the flag with a single dash, even where the argument had two.
  const Case cases[] = {
      {execute<StageOneExtractSceneCommand>({"pkg", "s1", "s2"}, none, build),
       "stage1-extract-scene needs package path and scene ID"},
      {execute<StageOneExtractSceneCommand>({"pkg"}, none, build),
       "stage1-extract-scene needs package path and scene ID"},
      {execute<StageOneExtractSceneCommand>({"--json", "pkg", "s1"}, none, build),
       "stage1-extract-scene flags: flag provided but not defined: -json"},
      {execute<StageOneExtractSceneCommand>({"pkg", "s1"}, none, no_commit),
       "stage1-extract-scene needs a build with injected commit provenance"},
      {execute<StageOneCaseCoverageCommand>({}, none), "stage1-case-coverage needs one package path"},
      {execute<StageOneCaseCoverageCommand>({"a", "b"}, none), "stage1-case-coverage needs one package path"},
      {execute<StageOneCaseCoverageCommand>({"--provider", "mock", "a"}, none),
       "stage1-case-coverage flags: flag provided but not defined: -provider"},
      {execute<StageOnePresenceAuditCommand>({"a", "b"}, none), "stage1-presence-audit needs one package path"},
      {execute<StageOnePresenceAuditCommand>({"-x", "a"}, none),
       "stage1-presence-audit flags: flag provided but not defined: -x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.o.err.message(), c.err);
    EXPECT_EQ(c.o.out, "") << "no usage text, no report";
  }
}

// Answers each call with the next queued reply, the last one again once
// they run out.
class scriptedProvider : public providers::Provider, public providers::Identifiable {
 public:
  // Needs at least one reply: with an empty list, size() - 1 wraps around and the index in Call
  // has nothing to point at.
  explicit scriptedProvider(std::vector<std::string> replies) : replies_(std::move(replies)) {}
  base::Result<std::string> Call(const base::Context&, std::string_view, std::string_view, std::string_view) override {
    // With two replies, calls 0, 1 and 2 return replies 0, 1 and 1.
    const std::string reply = replies_[std::min(calls_, replies_.size() - 1)];
    ++calls_;
    return reply;
  }
  base::Error Close() override { return {}; }
  std::string GetModel() const override { return "scripted-1"; }
  std::string GetName() const override { return "mock"; }

 private:
  std::vector<std::string> replies_;
  size_t calls_ = 0;
};

// Follows one extraction from a bad first reply to the printed report, then repeats it. The second
// reply mixes a usable claim with two that must be dropped, so a single run produces the retry
// line and both kinds of dropped line.
TEST(StageOneCommandsTest, ExtractSceneReportsTheRetryAndWhatWasDropped) {
  tools::bot::stage1::testing::ExtractFixture fx;
  const std::string scene = fx.SceneIDs()[1];  // the radio room, lines 34 to 72
  // Unparseable first; then a person the scene never names and a relation
  // to a thing no claim holds.
  auto provider = std::make_shared<scriptedProvider>(std::vector<std::string>{
      "no JSON here",
      R"({"entities": [{"name": "Erin", "entity_kind": "individual", "presence": "present"},)"
      R"( {"name": "Zorblax", "entity_kind": "individual", "presence": "present"}],)"
      R"( "objects": [], "locations": [],)"
      R"( "relations": [{"from": "Erin", "to": "the moon", "relation": "watches", "evidence_span_ids": ["L40C2"]}]})"});
  auto deps = std::make_shared<Dependencies>();
  std::string opened;
  // The lambda captures opened and provider by reference and hands out the same provider at each
  // opening, so its call count carries over from the first run to the second.
  deps->OpenProvider = [&](const base::Context&, const std::string& name, const std::string&,
                           const std::string& model) -> base::Result<std::shared_ptr<providers::Provider>> {
    opened = name + "/" + model;
    return std::shared_ptr<providers::Provider>(provider);
  };
  deps->OpenRegistry = [&]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
    // The aliasing constructor with an empty owner gives a pointer that owns nothing. The registry
    // belongs to fx, which must outlive deps and any copy of this pointer.
    return std::shared_ptr<tools::bot::PromptRegistry>(std::shared_ptr<tools::bot::PromptRegistry>{}, &fx.registry());
  };
  Outcome o = execute<StageOneExtractSceneCommand>({"--provider", "mock", fx.root(), scene}, deps,
                                                   tolq::PackageStageBuild{"0.84.0", "abc123", ""});
  ASSERT_FALSE(o.err) << o.err.message();
  // No --model was given, so the second "mock" is the default model that the command resolved for
  // the provider.
  EXPECT_EQ(opened, "mock/mock");
  std::vector<std::string> lines;
  // Splits the output at its newlines. The step relies on the report ending each line with one:
  // without a final newline, find returns npos, and nl + 1 wraps back to 0.
  for (size_t at = 0; at < o.out.size();) {
    const size_t nl = o.out.find('\n', at);
    lines.push_back(o.out.substr(at, nl - at));
    at = nl + 1;
  }
  // Four lines: the commit, the retry, one dropped relation and one dropped entity. Relations come
  // before claims because stageOneSceneReport writes them in that order.
  ASSERT_EQ(lines.size(), 4u) << o.out;
  EXPECT_EQ(lines[0].rfind("Stage 1 scene claims committed: change_", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Retried once after: unparseable response", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("Dropped relation Erin -[watches]-> the moon: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("Dropped entity \"Zorblax\": ", 0), 0u) << lines[3];

  // The scene is extracted now; a second run is refused.
  Outcome again = execute<StageOneExtractSceneCommand>({"--provider", "mock", fx.root(), scene}, deps,
                                                       tolq::PackageStageBuild{"0.84.0", "abc123", ""});
  // The sentinel must survive the wrapping with %w, so the test checks both the identity of the
  // error and the text that the command puts before it.
  EXPECT_TRUE(base::Is(again.err, tools::bot::stage1::ErrSceneAlreadyExtracted()));
  EXPECT_EQ(again.err.message().rfind("stage1-extract-scene: scene " + scene + ": already has a complete", 0), 0u)
      << again.err.message();
  // The report is written after a successful publication only, so a refused run prints nothing.
  EXPECT_EQ(again.out, "");
}

// Shows that a pending mention is bound once, and only after the script has a cue for it: no
// binding before the reimport, one after it, and none on the next run.
TEST(StageOneCommandsTest, BindPendingBindsWhatAParsedCueNowNames) {
  tools::bot::stage1::testing::ExtractFixture fx;
  const std::string scene = fx.SceneIDs()[1];
  // "Grandad" is no character when the scene is extracted, so its record
  // stays pending.
  auto provider = std::make_shared<scriptedProvider>(std::vector<std::string>{
      R"({"entities": [{"name": "Grandad", "entity_kind": "individual", "presence": "present"}],)"
      R"( "objects": [], "locations": [], "relations": []})"});
  const base::Context ctx = base::Background();
  base::Result<std::shared_ptr<stage1::StageOnePresence>> gate = StageOnePresence(nullptr, ctx, "mock");
  base::Result<std::shared_ptr<stage1::StageOneClassifier>> kinds = StageOneClassifier(nullptr, ctx, "mock");
  ASSERT_TRUE(gate.ok() && kinds.ok());
  // Publishes directly, not through the command, because the result's bound count is needed below
  // and the command's report does not print it.
  base::Result<stage1::StageOneScenePublication> pub = stage1::PublishStageOneSceneClaims(
      ctx, **gate, **kinds, fx.root(), scene, provider, fx.registry(), "0.84.0", "abc123");
  ASSERT_TRUE(pub.ok()) << pub.error().message();
  EXPECT_EQ(pub->bound, 0);
  // Run before the reimport as a baseline; without it, the later count of 1 would not show that
  // the new cue caused the binding.
  EXPECT_EQ(execute<BindPendingCommand>({fx.root()}, nullptr).out, "Bound 0 pending mentions\n");

  // A later scene's cue now names GRANDAD; that scene alone changes.
  fx.Reimport(82, "GRANDAD");
  Outcome first = execute<BindPendingCommand>({"--json", fx.root()}, nullptr);
  ASSERT_FALSE(first.err) << first.err.message();
  EXPECT_EQ(first.out, "{\n  \"bound\": 1\n}\n");
  // The same package again without a change: the mention bound by the first run must not be
  // counted twice.
  Outcome second = execute<BindPendingCommand>({fx.root()}, nullptr);
  ASSERT_FALSE(second.err) << second.err.message();
  EXPECT_EQ(second.out, "Bound 0 pending mentions\n");
}

// Takes the coverage command through its three endings: a report with defects and an error, a
// report without defects and no error, and a refusal without a report.
TEST(StageOneCommandsTest, CaseCoverageReportsAndFailsOnDefects) {
  tools::bot::stage1::testing::ExtractFixture fx;
  const tools::bot::stage1::CaseSet sample = tools::bot::stage1::SampleScreenplayCases();
  // The shared execute helper cannot be used here, since setCases has to be called between
  // construction and Execute.
  auto coverage = [&](const tools::bot::stage1::CaseSet& cases) {
    auto out = std::make_shared<logging::CaptureWriter>();
    CommandContext cc;
    cc.Writer = out;
    StageOneCaseCoverageCommand cmd(cc, {fx.root()});
    cmd.setCases(cases);
    Outcome o;
    o.err = cmd.Execute(base::Background(), {});
    o.out = out->Text();
    return o;
  };
  // Nothing extracted yet: every case of the sample misses its records.
  Outcome none = coverage(sample);
  EXPECT_EQ(none.out.rfind("Stage 1 case coverage, " + sample.name + ": 23 cases, 0 complete, ", 0), 0u) << none.out;
  EXPECT_NE(none.out.find("\nDEFECT "), std::string::npos);
  EXPECT_EQ(none.out.find("Complete: "), std::string::npos);
  int defects = 0;
  // The header line comes first, so each defect line has a newline before it and the leading "\n"
  // in the pattern misses none. Starting again at at + 1 moves past the match just counted.
  for (size_t at = none.out.find("\nDEFECT "); at != std::string::npos; at = none.out.find("\nDEFECT ", at + 1)) {
    ++defects;
  }
  EXPECT_GT(defects, 0);
  // The number in the header, the number in the error and the counted lines must agree; the count
  // is taken from the output, so new sample cases do not change this check.
  EXPECT_NE(none.out.find(base::Sprintf("0 complete, %d defects\n", defects)), std::string::npos) << none.out;
  EXPECT_EQ(none.err.message(), base::Sprintf("stage1-case-coverage: %d defects", defects));

  // Cases the package satisfies: a note and no expectations.
  tools::bot::stage1::CaseSet easy{sample.name, sample.sha256, {}};
  // A case without expectations has nothing to miss and counts as complete. The note of c2 is
  // printed but is no defect, so the header still says 2 complete and 0 defects.
  easy.cases.push_back({"c1", "", {}, {}, {}});
  easy.cases.push_back({"c2", "a note", {}, {}, {}});
  Outcome complete = coverage(easy);
  ASSERT_FALSE(complete.err) << complete.err.message();
  EXPECT_EQ(complete.out, "Stage 1 case coverage, " + sample.name +
                              ": 2 cases, 2 complete, 0 defects\nNOTE c2: a note\nComplete: c1, c2\n");

  // Another script's digest stops the check before any record is read.
  tools::bot::stage1::CaseSet other = easy;
  // Only the digest differs from the set that passed above, so the refusal can come from nothing
  // else.
  other.sha256 = std::string(64, '0');
  Outcome refused = coverage(other);
  EXPECT_NE(refused.err.message().find("stage1-case-coverage: package source is sha256 "), std::string::npos)
      << refused.err.message();
  EXPECT_EQ(refused.out, "");
}

// A measured record of the shipped presence question under policy.
::providercatalog::MeasuredModel presenceRecord(const std::string& policy) {
  ::providercatalog::MeasuredModel m;
  m.policy_version = policy;
  m.provider = "decider";
  m.reported_provider = "decider";
  m.model = "judge-1";
  m.build = "b1";
  // Question and evidence version are read from the code under test, so the record still matches
  // the shipped question after either version changes. A fixed string here would turn the case of
  // two matching records into one of none.
  m.predicate_version = tools::decision::questions::PresencePredicateVersion();
  m.evidence_version = std::string(tools::bot::stage1::kPresenceEvidenceVersion);
  m.cutoff = 0.5;
  m.report_sha256 = std::string(64, 'a');
  m.holdout_report_sha256 = std::string(64, 'b');
  return m;
}

// Checks that the presence audit needs exactly one fitting record: two are refused as ambiguous,
// none as missing, and a catalogue that cannot be loaded has its own error.
TEST(StageOneCommandsTest, PresenceAuditStopsAtTheCatalogue) {
  struct Case {
    std::vector<::providercatalog::MeasuredModel> measured;
    std::string err;
  };
  const Case cases[] = {
      {{presenceRecord("p1"), presenceRecord("p2")},
       "stage1-presence-audit: 2 measured records name the shipped presence question; one must be chosen"},
      {{}, "stage1-presence-audit: no measured record for the shipped presence question"},
  };
  base::ScopedTempDir tmp;
  // A name inside a fresh temporary directory, so the path is certain not to exist.
  const std::string missing = tmp.path() + "/no-such.tolq";
  for (const Case& c : cases) {
    auto out = std::make_shared<logging::CaptureWriter>();
    CommandContext cc;
    cc.Writer = out;
    StageOnePresenceAuditCommand cmd(cc, {missing});
    deciderCatalog catalog = shippedDeciderCatalog();
    // Only Load is replaced. It captures c by reference, which holds because cases outlives the
    // command built in this iteration.
    catalog.Load = [&c]() -> base::Result<::providercatalog::Catalog> {
      ::providercatalog::Catalog cat;
      cat.measured_models = c.measured;
      return cat;
    };
    cmd.setCatalog(catalog);
    // The package does not exist: the refusal comes before it is read.
    EXPECT_EQ(cmd.Execute(base::Background(), {}).message(), c.err);
    EXPECT_EQ(out->Text(), "");
  }
  // The empty context has no writer, but the load error returns before Execute chooses one, so
  // nothing goes to the process output.
  StageOnePresenceAuditCommand broken({}, {missing});
  deciderCatalog unreadable = shippedDeciderCatalog();
  unreadable.Load = []() -> base::Result<::providercatalog::Catalog> { return base::Error::New("bad catalogue"); };
  broken.setCatalog(unreadable);
  EXPECT_EQ(broken.Execute(base::Background(), {}).message(), "load provider catalog: bad catalogue");
}

}  // namespace
}  // namespace tools::botcmd::commands
