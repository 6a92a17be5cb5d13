#include "zarnu-tools/code/src/relationships/synthesis.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"
#include "gtest/gtest.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/prompts/bundle.h"
#include "zarnu-tools/code/src/llm/provider_testing.h"

namespace tools::relationships {
namespace {

// Only s1 and s2 are known scenes here, so any other id in an answer must be dropped. The excerpt
// carries <, > and & to make the escaping in the rendered prompt visible.
EdgeEvidence evidence() {
  EdgeEvidence e;
  e.schema_version = "1.0.0";
  e.story_id = "story";
  e.a = "char_a";
  e.b = "char_b";
  for (const char* id : {"s1", "s2"}) {
    SceneEvidence s;
    s.scene_id = id;
    Interaction i;
    i.type = "action_co_mention";
    i.element_id = "e1";
    i.excerpt = "A <glances> at B & leaves";
    s.interactions.push_back(i);
    e.scenes.push_back(s);
  }
  return e;
}

// Each call takes the front answer, so a case must queue at least as many answers as it expects
// calls; front() on an empty deque is undefined. The client's lambda captures this, so a Scripted
// must stay where it was built and outlive the synthesizer that uses its client.
struct Scripted {
  std::deque<base::Result<std::string>> answers;
  std::vector<std::string> prompts;
  llm::ClientFunc client{[this](const base::Context&, std::string_view, std::string_view, std::string_view,
                                std::string_view user, std::string_view) -> base::Result<std::string> {
    // The view is copied because it may not outlive the call. Recording comes before the answer is
    // taken, so failed calls count too.
    prompts.emplace_back(user);
    base::Result<std::string> a = answers.front();
    answers.pop_front();
    return a;
  }};
};

// Holds what the decoder must cope with: a key in another case with a wrong id, the characters in
// reverse, the unknown scene s9, s2 twice, an arc with only a beginning, and an extra key.
const char* kGood =
    R"({"Relationship_ID":"x__y","characters":["char_b","char_a"],"relationship_type":"rivals","trajectory":"t",)"
    R"("confidence":"high","relationship_arc":{"beginning":"b"},"evidence_scene_ids":["s9","s2","s1","s2"],)"
    R"("turning_points":[{"scene_id":"s9","description":"no"},{"scene_id":"s1","description":"yes"}],"extra":1})";
// The trajectory is only spaces and the arc is absent; both must count as missing, while type and
// confidence are present.
const char* kBlank = R"({"relationship_type":"r","trajectory":"  ","confidence":"low"})";

TEST(SynthesisTest, SkipsAndOptions) {
  Scripted s;
  Synthesizer def = NewSynthesizer(s.client, "", "m");
  EXPECT_TRUE(def.ShouldSkip(1));
  EXPECT_FALSE(def.ShouldSkip(2));
  EXPECT_EQ(NewSynthesizer(s.client, "", "m", {WithMinWeight(-1)}).min_weight(), 2);
  // Zero is a valid minimum: 0 < 0 is false, so even an edge of weight 0 is not skipped.
  EXPECT_FALSE(NewSynthesizer(s.client, "", "m", {WithMinWeight(0)}).ShouldSkip(0));

  base::ScopedTempDir dir;
  std::string path = SynthesisPath(dir.path(), "char_a__char_b");
  EXPECT_EQ(path, dir.path() + "/analysis/relationships/synthesis/char_a__char_b.json");
  ASSERT_FALSE(WriteSynthesis(path, def.Skip(1, evidence())));
  // Comparing the whole text pins the key order, and that empty strings and lists are still
  // written in a skip record.
  EXPECT_EQ(
      *base::ReadFile(path),
      "{\n  \"relationship_id\": \"char_a__char_b\",\n  \"characters\": [\n    \"char_a\",\n    \"char_b\"\n  ],\n"
      "  \"relationship_type\": \"\",\n  \"trajectory\": \"\",\n  \"turning_points\": [],\n"
      "  \"emotional_dynamics\": [],\n  \"conflict_patterns\": [],\n  \"relationship_arc\": {\n"
      "    \"beginning\": \"\",\n    \"middle\": \"\",\n    \"end\": \"\"\n  },\n  \"evidence_scene_ids\": [],\n"
      "  \"confidence\": \"\",\n  \"skipped\": true,\n"
      "  \"reason\": \"co-appearance weight 1 is below the minimum of 2\",\n  \"min_weight\": 2\n}\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SynthesisTest, SynthesizesAndWrites) {
  Scripted s;
  s.answers = {std::string(kGood)};
  Synthesizer syn = NewSynthesizer(s.client, "", "m");
  auto got =
      syn.Synthesize(base::Background(), "Title", "sys", "{{.STORY_TITLE}}|{{.EDGE_EVIDENCE}}", evidence(), "{}");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(s.prompts.size(), 1u);
  EXPECT_NE(s.prompts[0].find("A \\u003cglances\\u003e at B \\u0026 leaves"), std::string::npos) << s.prompts[0];
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with".
  EXPECT_EQ(s.prompts[0].rfind("Title|{\n  \"schema_version\"", 0), 0u);
  const Synthesis& out = got->first;
  // The id and the character order come from the evidence, not from the answer's x__y and reversed
  // pair.
  EXPECT_EQ(out.relationship_id, "char_a__char_b");
  EXPECT_EQ(out.characters, (std::vector<std::string>{"char_a", "char_b"}));
  // Filtering keeps order and duplicates: s9, s2, s1, s2 becomes s2, s1, s2.
  EXPECT_EQ(out.evidence_scene_ids, (std::vector<std::string>{"s2", "s1", "s2"}));
  ASSERT_EQ(out.turning_points.size(), 1u);
  EXPECT_EQ(out.turning_points[0].description, "yes");
  // The raw answer comes back unchanged, still holding the s9 entries that the decoded synthesis
  // lost.
  EXPECT_EQ(got->second, kGood);

  base::ScopedTempDir dir;
  std::string path = SynthesisPath(dir.path(), "char_a__char_b");
  ASSERT_FALSE(WriteSynthesis(path, out));
  std::string text = *base::ReadFile(path);
  EXPECT_NE(text.find("  \"skipped\": false,\n  \"min_weight\": 0\n}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("reason"), std::string::npos);
  EXPECT_NE(text.find("\"relationship_arc\": {\n    \"beginning\": \"b\",\n    \"middle\": \"\",\n"),
            std::string::npos);
}

TEST(SynthesisTest, FailuresAndRetries) {
  {
    Scripted s;
    // A retry limit of 2 means one first call and two retries, so all three answers are used up.
    s.answers = {std::string(kBlank), std::string(kBlank), std::string(kBlank)};
    auto got = NewSynthesizer(s.client, "", "m").Synthesize(base::Background(), "T", "", "x", evidence(), "{}");
    EXPECT_EQ(got.error().message(),
              "Synthesize char_a__char_b: after 3 attempts: synthesis missing required fields: trajectory, "
              "relationship_arc");
    EXPECT_EQ(s.prompts.size(), 3u);
  }
  {
    Scripted s;
    // A failed call is not retried, unlike an answer that does not decode; one queued answer is
    // enough.
    s.answers = {base::Error::New("provider call: status 400")};
    auto got = NewSynthesizer(s.client, "", "m").Synthesize(base::Background(), "T", "", "x", evidence(), "{}");
    EXPECT_EQ(got.error().message(), "Synthesize char_a__char_b: provider call: status 400");
    EXPECT_EQ(s.prompts.size(), 1u);
  }
  {
    Scripted s;
    // Valid JSON that is not an object uses up one attempt, and the second answer succeeds.
    s.answers = {std::string("[1]"), std::string(kGood)};
    auto got = NewSynthesizer(s.client, "", "m").Synthesize(base::Background(), "T", "", "x", evidence(), "{}");
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(s.prompts.size(), 2u);
  }
  EXPECT_EQ(DecodeSynthesis("[1]", evidence()).error().message().rfind("decode synthesis: ", 0), 0u);
  auto outside = DecodeSynthesis(
      R"({"relationship_type":"r","trajectory":"t","confidence":"c","relationship_arc":{"end":"e"},"evidence_scene_ids":["zz"]})",
      evidence());
  // Losing every scene id to the filter is not an error; the list is just empty.
  ASSERT_TRUE(outside.ok());
  EXPECT_TRUE(outside->evidence_scene_ids.empty());
  EXPECT_EQ(RenderSynthesisPrompt("T", "{{.NOPE}}", evidence())
                .error()
                .message()
                .rfind("RenderSynthesisPrompt: execute template: ", 0),
            0u);
  EXPECT_EQ(RenderSynthesisPrompt("T", "{{", evidence())
                .error()
                .message()
                .rfind("RenderSynthesisPrompt: parse template: ", 0),
            0u);
  // A default-constructed synthesizer has a null client, which must give an error before the
  // client is used.
  Synthesizer unset;
  EXPECT_EQ(unset.Synthesize(base::Background(), "T", "", "x", evidence(), "{}").error().message(), "nil Synthesizer");
}

TEST(SynthesisTest, AFailedWriteLeavesTheOldFile) {
  base::ScopedTempDir dir;
  std::string path = SynthesisPath(dir.path(), "char_a__char_b");
  Scripted s;
  Synthesizer syn = NewSynthesizer(s.client, "", "m");
  ASSERT_FALSE(WriteSynthesis(path, syn.Skip(1, evidence())));
  const std::string old = *base::ReadFile(path);
  // Weight 0 instead of 1 changes the reason text, so the old and new files can be told apart.
  Synthesis replacement = syn.Skip(0, evidence());
  for (base::FsOp op :
       {base::FsOp::kCreateTemp, base::FsOp::kWrite, base::FsOp::kSync, base::FsOp::kChmod, base::FsOp::kRename}) {
    SCOPED_TRACE(std::string(base::FsOpName(op)));
    // A new file system for each pass keeps one fault from carrying over into the next operation's
    // check.
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    fs.FailCall(op, 1, EIO);
    base::Error err = WriteSynthesis(path, replacement);
    EXPECT_EQ(err.message().rfind("WriteSynthesis: write: ", 0), 0u) << err.message();
    EXPECT_EQ(*base::ReadFile(path), old);
  }
  base::FaultInjectingFileSystem fs;
  {
    base::ScopedFileSystemForTesting use(fs);
    // A write that stops partway must also be reported, and its partial text must never reach the
    // final path.
    fs.TearWrite(1, 10, ENOSPC);
    EXPECT_TRUE(WriteSynthesis(path, replacement));
  }
  EXPECT_EQ(*base::ReadFile(path), old);
  // With the faults out of scope the same record is written, so the earlier failures came from the
  // injected errors. The directory count after it covers all the failed attempts as well.
  ASSERT_FALSE(WriteSynthesis(path, replacement));
  EXPECT_NE(*base::ReadFile(path), old);
  base::Result<std::vector<base::DirEntry>> left = base::Fs().ReadDir(base::filepath::Dir(path));
  EXPECT_EQ(left->size(), 1u);  // no temporary file left behind
}

TEST(SynthesisTest, PowerLossAtEveryPointLeavesTheOldFileOrTheNew) {
  base::ScopedTempDir dir;
  const std::string path = SynthesisPath(dir.path(), "char_a__char_b");
  Scripted s;
  Synthesizer syn = NewSynthesizer(s.client, "", "m");
  ASSERT_FALSE(WriteSynthesis(path, syn.Skip(1, evidence())));
  const std::string old_text = *base::ReadFile(path);
  Synthesis replacement = syn.Skip(0, evidence());
  base::PowerLossTable t;
  t.root = dir.path();
  t.setup = [&] { ASSERT_FALSE(WriteSynthesis(path, syn.Skip(1, evidence()))); };
  t.op = [&] { return WriteSynthesis(path, replacement); };
  // "absent" equals neither the old nor the new text, so a state in which the file is gone cannot
  // pass.
  t.state = [&] {
    base::Result<std::string> text = base::ReadFile(path);
    return text.ok() ? *text : "absent";
  };
  // The expected new text is taken from an undisturbed write; setup writes the old record again
  // for the table.
  ASSERT_FALSE(WriteSynthesis(path, replacement));
  const std::string new_text = *base::ReadFile(path);
  std::vector<std::string> points = base::RunPowerLossTable(t, old_text, new_text);
  // Guards against a table that passes because it hardly tried any points.
  EXPECT_GT(points.size(), 4u);
}

TEST(SynthesisTest, MockAnswerFailsTheDecoder) {
  bot::mock::MockProvider mock;
  auto bundle = bot::prompts::Get("relationship-synthesis");
  ASSERT_TRUE(bundle.ok());
  // The mock call itself succeeds; it is the decoder that turns its answer for this schema down.
  base::Result<std::string> a = mock.Call(base::Background(), "", "p", bundle->schema);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(DecodeSynthesis(*a, evidence()).ok()) << *a;
}

TEST(SynthesisTest, OverAProviderThroughTheStandIn) {
  using bot::providers::StandIn;
  base::Result<bot::prompts::Bundle> bundle = bot::prompts::Get("relationship-synthesis");
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  StandIn s;
  // The replies are used in order: the 200 serves the first Synthesize, the 400 the second one
  // further down.
  s.Push(StandIn::JSON(200, StandIn::ChatBody(kGood)));
  s.Push(StandIn::JSON(400, R"({"error":{"code":"bad","message":"no"}})"));
  auto provider = llm::OpenAIAt(s);
  llm::ClientFunc client = llm::ProviderClient(provider);
  Synthesizer syn = NewSynthesizer(client, "", "m1");
  auto got = syn.Synthesize(base::Background(), "Title", bundle->system, bundle->templ, evidence(), bundle->schema);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->first.relationship_type, "rivals");
  std::vector<StandIn::Recorded> requests = s.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request must carry the schema as the provider adapts it, which need not be the bundle's
  // own text.
  EXPECT_NE(requests[0].body.find(provider->EffectiveSchema(bundle->schema)), std::string::npos);

  base::ScopedTempDir dir;
  std::string path = SynthesisPath(dir.path(), EdgeID(evidence()));
  ASSERT_FALSE(WriteSynthesis(path, got->first));
  auto failed = syn.Synthesize(base::Background(), "Title", bundle->system, bundle->templ, evidence(), bundle->schema);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("Synthesize char_a__char_b: provider call: ", 0), 0u)
      << failed.error().message();
  EXPECT_EQ(s.Requests().size(), 2u);  // no further request after the refusal
}

}  // namespace
}  // namespace tools::relationships
