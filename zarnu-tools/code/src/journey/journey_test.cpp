/*
 * Tests the journey steps from scene evidence through chunk summaries to the merged journey, with
 * prepared answers in place of a live model. Small builders make events, scenes, chunks, summaries
 * and raw JSON answers, which the tests pass to CollectAppearances, ChunkSummarizer and
 * JourneyMerger. Tests that store results use an FSStore in a temporary folder of their own, then
 * read the artifact back to compare its envelope, path and digest. Queued answers are used up in
 * call order, so the order in which a test lists them is part of its meaning. Later tests check
 * the shipped prompts and schemas and run two chunks and a merge through a provider.
 */
#include <cstdlib>
#include <deque>
#include <fstream>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "gtest/gtest.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/prompts/bundle.h"
#include "zarnu-tools/code/src/journey/appearances.h"
#include "zarnu-tools/code/src/journey/merge.h"
#include "zarnu-tools/code/src/journey/summary.h"
#include "zarnu-tools/code/src/llm/provider_testing.h"

namespace tools::journey {
namespace {

// The speaker defaults to none, which suits synopsis and action events; only dialogue is matched
// by character id.
tolq::ModelEvent event(std::string kind, std::string text, std::string who = "") {
  tolq::ModelEvent e;
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.character_id = std::move(who);
  return e;
}

tolq::ModelScene scene(std::string id, int64_t index, std::vector<std::string> characters,
                       std::vector<tolq::ModelEvent> events = {}) {
  tolq::ModelScene s;
  s.id = std::move(id);
  s.index = index;
  // Reads s.id because the parameter id has already been moved from.
  s.slugline = "INT. " + s.id;
  s.characters = std::move(characters);
  s.events = std::move(events);
  return s;
}

// Fills the cast member's own scene list, one of the two ways a scene can count as an appearance.
// Only the name is set, so the mention pattern is built from it alone.
tolqpkg::CastMember member(std::string id, std::string name, std::vector<std::string> scenes = {}) {
  tolqpkg::CastMember m;
  m.id = std::move(id);
  m.name = std::move(name);
  for (std::string& s : scenes) m.scenes.push_back({std::move(s), "parser"});
  return m;
}

TEST(AppearancesTest, CollectsEvidenceInStoryOrder) {
  tolqpkg::Model model;
  // "Annie left." must fail on the word boundary, "ANN leaves." must match despite its case, and
  // bob's line must not add to ann's count.
  std::vector<tolq::ModelEvent> talk = {event("synopsis", "They meet."), event("action", "Annie left."),
                                        event("action", "ANN leaves."), event("dialogue", "x", "bob")};
  // Seven lines are two more than the sample holds, so count and sample must differ.
  for (int i = 1; i <= 7; ++i) talk.push_back(event("dialogue", "line " + std::to_string(i), "ann"));
  // The scenes are given out of order, and s1 and s2 share index 1 so that the id has to decide.
  // s1 names no characters and counts only through the cast list, while s3 counts only through its
  // characters. The repeated bob and the empty id in s3 must shrink to a single co-present id.
  model.scenes = {scene("s3", 2, {"ann", "bob", "bob", ""}, talk), scene("s2", 1, {"bob"}), scene("s1", 1, {}),
                  scene("s0", 0, {"bob"})};
  // The member with an empty name yields no mention pattern; the last check of this test uses it.
  std::vector<tolqpkg::CastMember> cast = {member("ann", "Ann", {"s1"}), member("blank", "")};
  std::vector<AppearanceEvidence> got = CollectAppearances(model, cast, "ann");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].SceneID, "s1");  // equal index: by id, before s2
  EXPECT_EQ(got[0].NeighborSceneIDs, (std::vector<std::string>{"s0", "s2"}));
  EXPECT_EQ(got[0].DialogueCount, 0);
  EXPECT_EQ(got[1].SceneID, "s3");  // listed for the scene only
  EXPECT_EQ(got[1].Synopsis, "They meet.");
  EXPECT_EQ(got[1].DialogueCount, 7);
  EXPECT_EQ(got[1].SampledDialogue, (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4", "line 5"}));
  EXPECT_EQ(got[1].ActionMentions, (std::vector<std::string>{"ANN leaves."}));
  EXPECT_EQ(got[1].CoPresentCharacterIDs, (std::vector<std::string>{"bob"}));
  EXPECT_EQ(got[1].NeighborSceneIDs, (std::vector<std::string>{"s2"}));
  // Pins both the key order and the omissions: the zero count is written, while the empty
  // synopsis, samples, mentions and co-present list are left out.
  EXPECT_EQ(
      *jsonx::Marshal(got[0]),
      R"({"scene_id":"s1","scene_index":1,"slugline":"INT. s1","dialogue_count":0,"neighbor_scene_ids":["s0","s2"]})");
  EXPECT_TRUE(CollectAppearances(model, cast, "").empty());
  EXPECT_TRUE(CollectAppearances(model, cast, "nobody").empty());
  // scenes[0] is still s3 here, because collecting sorts pointers and not the model. That scene
  // has two action events, so the empty result below comes from the missing name and not from a
  // lack of actions.
  model.scenes[0].characters.push_back("blank");
  EXPECT_TRUE(CollectAppearances(model, cast, "blank")[0].ActionMentions.empty());
}

// Nine appearances are one more than the default window holds, which makes a full window and a
// last one with a single element.
TEST(AppearancesTest, ChunksAndPaths) {
  std::vector<AppearanceEvidence> nine(9);
  for (int i = 0; i < 9; ++i) {
    nine[i].SceneID = "s" + std::to_string(i);
    nine[i].SceneIndex = i;
  }
  // 0 and -3 fall back to a size of 8, so all three sizes must give the same windows, scenes 0 to
  // 7 and scene 8.
  for (int size : {0, -3, 8}) {
    std::vector<JourneyChunk> chunks = ChunkAppearances("ann", nine, size);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].ChunkIndex, 1);
    EXPECT_EQ(chunks[1].TotalChunks, 2);
    ASSERT_EQ(chunks[1].Appearances.size(), 1u);
    EXPECT_EQ(chunks[1].Range.StartID, "s8");
    EXPECT_EQ(chunks[1].Range.EndID, "s8");
    EXPECT_EQ(chunks[0].Range.StartIndex, 0);
    EXPECT_EQ(chunks[0].Range.EndIndex, 7);
  }
  EXPECT_TRUE(ChunkAppearances("ann", {}, 8).empty());
  EXPECT_EQ(ChunkPath("ann", 0), "analysis/character-journey/ann/chunk-0.json");
}

// A client that answers from a queue and records the user prompts.
struct Scripted {
  std::deque<std::string> answers;
  std::vector<std::string> prompts;
  // The lambda holds this, so a Scripted must outlive each use of its client and must not be
  // copied or moved: the copy's client would still work on the old object's queue.
  llm::ClientFunc client{[this](const base::Context&, std::string_view, std::string_view, std::string_view,
                                std::string_view user, std::string_view) -> base::Result<std::string> {
    // Recorded before the queue is checked, so a call that fails for lack of an answer is still
    // counted. The "call fails" case below depends on this.
    prompts.emplace_back(user);
    if (answers.empty()) return base::Error::New("no answer");
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }};
};

// Builds one chunk for ann whose scene indexes are the positions in ids. The list must hold at
// least one id, since the first window is taken without a check, and ids beyond the eighth would
// be dropped with the second window.
JourneyChunk chunkOf(std::vector<std::string> ids, int64_t index = 0) {
  std::vector<AppearanceEvidence> a;
  for (size_t i = 0; i < ids.size(); ++i) {
    AppearanceEvidence e;
    e.SceneID = ids[i];
    e.SceneIndex = static_cast<int64_t>(i);
    // An id that is a neighbour but not an appearance, which lets tests check that a summary
    // citing it is turned down.
    e.NeighborSceneIDs = {"nb"};
    a.push_back(e);
  }
  JourneyChunk c = ChunkAppearances("ann", a, 8)[0];
  // Overrides the index alone; TotalChunks keeps the value from the cutting, 1 for up to eight
  // ids.
  c.ChunkIndex = index;
  return c;
}

// Evidence is the raw inside of a JSON array, so ids come with their quotes, and extra goes in
// just before the closing brace, so it must begin with a comma. The character id "other" and chunk
// index 9 are wrong on purpose: a correct result shows that those fields were stamped from the
// chunk and not taken from the answer.
std::string summaryAnswer(std::string evidence, std::string extra = "") {
  return R"({"schema_version":"1.0.0","character_id":"other","chunk_index":9,"scene_range":{"start_index":0,"end_index":0},)"
         R"("start_state":"alone","end_state":"trusted","goals":[],"decisions":["stay"],"relationship_shifts":[],)"
         R"("conflicts":[],"dialogue_observations":[],"unresolved_threads":[],"evidence_scene_ids":[)" +
         evidence + "]" + extra + "}";
}

// Given to WithClock so that the code under test reads one unchanging time.
const base::Time kAt{1700000000, 0, 0};

TEST(SummaryTest, RetriesWithTheNoteAndStoresTheStampedSummary) {
  base::ScopedTempDir dir;
  artifacts::FSStore store(dir.path());
  Scripted s;
  // The first answer is sound JSON but cites the neighbour "nb", so it is rejected and costs a
  // retry. The second shows that words after the JSON object do not spoil an answer.
  s.answers = {summaryAnswer("\"nb\""), summaryAnswer("\"s1\"") + " trailing words"};
  ChunkSummarizer sum = NewChunkSummarizer(s.client, store, artifacts::PrefixForJob("character-journey"), "", "m1",
                                           {WithClock([] { return kAt; })});
  JourneyChunk chunk = chunkOf({"s1", "s2"});
  auto got = sum.SummarizeChunk(base::Background(), "Ann", chunk);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(s.prompts.size(), 2u);
  // The retry repeats the whole first prompt and adds the note after it; the rejected answer is
  // not quoted back.
  EXPECT_EQ(s.prompts[1], s.prompts[0] + "\nThe previous response was not valid JSON. Reply with strict JSON only.");
  // The prompt must carry the appearances exactly as jsonx writes them, so a change to the JSON
  // fields of AppearanceEvidence also changes the prompt.
  EXPECT_NE(s.prompts[0].find(*jsonx::Marshal(chunk.Appearances)), std::string::npos);
  EXPECT_EQ(got->first.CharacterID, "ann");
  EXPECT_EQ(got->first.ChunkIndex, 0);
  // The answer's scene range has no ids at all, so "s2" can only come from the chunk.
  EXPECT_EQ(got->first.Range.EndID, "s2");
  // The artifact's name joins character id and chunk index, which keeps the chunks of one
  // character apart. The output path checked below has the form ChunkPath gives.
  auto stored = store.GetResult(
      base::Background(), "analysis-artifacts/character-journey/journey-chunk-summary/character/ann__chunk_0.json");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->OutputPath, "analysis/character-journey/ann/chunk-0.json");
  EXPECT_EQ(stored->Envelope, *jsonx::Marshal(got->first));
  // Digesting the same name and chunk again must give the stored value, which is how a later run
  // can tell that the input is unchanged.
  EXPECT_EQ(stored->InputDigest, ChunkInputDigest("Ann", chunk));
  EXPECT_EQ(stored->Model, "m1");
}

TEST(SummaryTest, UnusableAnswers) {
  JourneyChunk chunk = chunkOf({"s1"});
  // retry_limit counts the calls after the first, so a limit of 1 allows two calls and a limit of
  // 0 allows one.
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int retry_limit;
    size_t calls;
    std::string error;  // prefix of the error
  };
  // A null list and a missing one count alike, and both are named in one message, as [goals
  // conflicts] shows. An unknown member such as "mood" fails the decoding. In the last case the
  // client itself fails, and that ends the work after one call although a retry was allowed.
  const Case cases[] = {
      {"two bad",
       {"nope", "```json\n{}\n```"},
       1,
       2,
       "chunk-summary retries exhausted: decode chunk-summary response: "},
      {"missing lists",
       {R"({"start_state":"a","end_state":"b","goals":null,"decisions":[],"relationship_shifts":[],"dialogue_observations":[],"unresolved_threads":[],"evidence_scene_ids":[]})"},
       0,
       1,
       "chunk-summary retries exhausted: chunk-summary response missing required field(s): [goals conflicts]"},
      {"unknown member",
       {summaryAnswer("", ",\"mood\":\"x\"")},
       0,
       1,
       "chunk-summary retries exhausted: decode chunk-summary response: "},
      {"neighbour",
       {summaryAnswer("\"nb\"")},
       0,
       1,
       "chunk-summary retries exhausted: chunk-summary cites scene_id \"nb\" not in chunk appearances "
       "(character_id=ann chunk_index=0)"},
      {"call fails", {}, 1, 1, "chunk-summary llm call: no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    artifacts::FSStore store(dir.path());
    Scripted s;
    s.answers.assign(c.answers.begin(), c.answers.end());
    ChunkSummarizer sum = NewChunkSummarizer(s.client, store, "p/", "", "m", {WithRetryLimit(c.retry_limit)});
    auto got = sum.SummarizeChunk(base::Background(), "Ann", chunk);
    ASSERT_FALSE(got.ok());
    // rfind with position 0 tests for a prefix, since some messages go on with the decoder's own
    // text.
    EXPECT_EQ(got.error().message().rfind(c.error, 0), 0u) << got.error().message();
    EXPECT_EQ(s.prompts.size(), c.calls);
    // No failure may leave an artifact behind, whichever step it came from.
    EXPECT_TRUE(store.ListResults(base::Background(), "p/")->empty());
  }
}

// Builds a stored-style summary directly, without decoding an answer. Its range keeps the default
// zeros and empty ids.
ChunkSummary summary(std::vector<std::string> evidence, int64_t index) {
  ChunkSummary s;
  s.SchemaVersion = "1.0.0";
  s.CharacterID = "ann";
  s.ChunkIndex = index;
  s.StartState = "alone";
  s.EndState = "trusted";
  // Each list is present but empty, which is not the same as absent: an absent list is what the
  // decoder reports as a missing field.
  s.Goals = s.Decisions = s.RelationshipShifts = s.Conflicts = s.DialogueObservations = s.UnresolvedThreads =
      std::vector<std::string>{};
  s.EvidenceSceneIDs = evidence;
  return s;
}

// The arguments are pasted in unescaped: arc is plain text inside quotes, and turning is a run of
// JSON objects or nothing. The evidence is fixed to s1, so callers must allow that scene for the
// answer to pass.
std::string journeyAnswer(std::string arc, std::string turning, std::string id = "ann") {
  return R"({"schema_version":"1.0.0","character_id":")" + id +
         R"(","character_name":"Ann","beginning_state":"a","final_state":"b","emotional_progression":"p","arc_quality":")" +
         arc + R"(","turning_points":[)" + turning + R"(],"relationship_evolution":[],"evidence_scene_ids":["s1"]})";
}

// One summary needs no merging, so the journey is derived from it without a call to the model; the
// empty queue would make a call fail.
TEST(MergeTest, SingleChunkProjection) {
  base::ScopedTempDir dir;
  artifacts::FSStore store(dir.path());
  Scripted s;
  JourneyMerger m = NewJourneyMerger(s.client, store, artifacts::PrefixForJob("character-journey"), "", "m1",
                                     {WithClock([] { return kAt; })});
  auto got = m.MergeJourney(base::Background(), {summary({"s1"}, 0)}, "Ann", "T");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(s.prompts.empty());
  EXPECT_TRUE(got->first.empty());
  auto stored =
      store.GetResult(base::Background(), "analysis-artifacts/character-journey/character-journey/character/ann.json");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // The states come straight from the summary, and the progression joins them with an arrow,
  // "alone" and "trusted". The arc is "incomplete" and both lists are empty, as no model has
  // judged them.
  EXPECT_EQ(stored->Envelope,
            "{\"schema_version\":\"1.0.0\",\"character_id\":\"ann\",\"character_name\":\"Ann\",\"beginning_state\":"
            "\"alone\",\"final_state\":\"trusted\",\"emotional_progression\":\"alone \u2192 trusted\",\"arc_quality\":"
            "\"incomplete\",\"turning_points\":[],\"relationship_evolution\":[],\"evidence_scene_ids\":[\"s1\"]}");
  EXPECT_EQ(stored->OutputPath, "analysis/character-journey/ann/character-journey.json");
  EXPECT_EQ(stored->InputDigest, JourneyInputDigest("Ann", "T", {summary({"s1"}, 0)}));

  // The projected journey is validated too, so an empty name is an error and not a stored journey
  // with a gap. base::Is checks the error's kind apart from its wording.
  auto nameless = m.MergeJourney(base::Background(), {summary({"s1"}, 0)}, "", "T");
  EXPECT_TRUE(base::Is(nameless.error(), ErrSingleChunkProjection()));
  EXPECT_EQ(nameless.error().message(),
            "single-chunk projection produced an invalid CharacterJourney: missing field(s) [character_name] "
            "(character_id=ann, chunk_index=0)");
  EXPECT_EQ(m.MergeJourney(base::Background(), {}, "Ann", "T").error().message(), "MergeJourney: zero chunks");
}

TEST(MergeTest, MultiChunkMerge) {
  base::ScopedTempDir dir;
  artifacts::FSStore store(dir.path());
  // The evidence overlaps at s2 and is empty in the third summary; the allowed list in the prompt
  // must be the union in order, s1, s2, s3, with no repeat.
  const std::vector<ChunkSummary> three = {summary({"s1", "s2"}, 0), summary({"s2", "s3"}, 1), summary({}, 2)};
  Scripted s;
  // The first answer fails on the capital in "Complete". The second cites s3, which only the
  // second chunk holds, and its id "zz" must be replaced by the summaries' own "ann".
  s.answers = {journeyAnswer("Complete", ""),
               journeyAnswer("complete", R"({"description":"d","evidence_scene_ids":["s3"]})", "zz")};
  JourneyMerger m = NewJourneyMerger(s.client, store, "p/", "", "m1", {WithClock([] { return kAt; })});
  auto got = m.MergeJourney(base::Background(), three, "Ann", "The Title");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(s.prompts.size(), 2u);
  EXPECT_NE(s.prompts[0].find(R"(["s1","s2","s3"])"), std::string::npos);
  EXPECT_NE(s.prompts[0].find(*jsonx::Marshal(three)), std::string::npos);
  EXPECT_EQ(s.prompts[1], s.prompts[0] +
                              "\nThe previous response was not valid JSON or cited unknown scene_ids. Reply with "
                              "strict JSON only, citing only scene_ids from ALLOWED_SCENE_IDS_JSON.");
  EXPECT_EQ(got->second.CharacterID, "ann");
  EXPECT_EQ(got->second.ArcQuality, "complete");

  // The first turning point cites an allowed scene and the second does not, so the message has to
  // name index 1, counted from zero.
  base::Result<CharacterJourney> bad = ParseCharacterJourney(
      journeyAnswer(
          "ambiguous",
          R"({"description":"a","evidence_scene_ids":["s1"]},{"description":"b","evidence_scene_ids":["s9"]})"),
      {"s1"}, "ann");
  EXPECT_TRUE(base::Is(bad.error(), ErrUnknownEvidenceScene()));
  EXPECT_EQ(bad.error().message(),
            "character-journey cites scene_id not in any chunk's evidence: scene_id=\"s9\" character_id=ann "
            "(turning_points[1].evidence_scene_ids)");
  EXPECT_EQ(ParseCharacterJourney(journeyAnswer("Complete", ""), {"s1"}, "ann").error().message(),
            "character-journey response invalid arc_quality \"Complete\" (allowed: complete|incomplete|ambiguous) "
            "(character_id=ann)");
}

// Covers the digests first and then their use in the store: what counts as changed input, and what
// happens when a changed chunk meets an artifact that is already there.
TEST(DigestTest, ChangedChunkChangesItsDigestAndTheJourneys) {
  JourneyChunk a = chunkOf({"s1", "s2"});
  JourneyChunk b = chunkOf({"s3"}, 1);
  std::string da = ChunkInputDigest("Ann", a);
  std::string db = ChunkInputDigest("Ann", b);
  EXPECT_EQ(da.size(), 64u);
  JourneyChunk edited = a;
  // Only the evidence changes; the ids, the range and the index stay as they were, so the digest
  // must cover the contents of the appearances.
  edited.Appearances[0].SampledDialogue = {"a new line"};
  EXPECT_NE(ChunkInputDigest("Ann", edited), da);
  EXPECT_EQ(ChunkInputDigest("Ann", b), db);
  // The character's name is part of the input as well, not just the chunk.
  EXPECT_NE(ChunkInputDigest("Anne", a), da);

  base::ScopedTempDir dir;
  artifacts::FSStore store(dir.path());
  Scripted s;
  s.answers = {summaryAnswer("\"s1\""), summaryAnswer("\"s2\"")};
  ChunkSummarizer keep = NewChunkSummarizer(s.client, store, "p/", "", "m", {WithClock([] { return kAt; })});
  ASSERT_TRUE(keep.SummarizeChunk(base::Background(), "Ann", a).ok());
  // The chunk index is the same, so this result would land on the artifact stored just before.
  // Without WithReplace that is a conflict and not an overwrite.
  auto conflict = keep.SummarizeChunk(base::Background(), "Ann", edited);
  EXPECT_TRUE(base::Is(conflict.error(), artifacts::ErrArtifactConflict()));
  // Sets the queue afresh, so the next call gets this answer whether or not the conflicting call
  // used one up.
  s.answers = {summaryAnswer("\"s2\"")};
  ChunkSummarizer replace =
      NewChunkSummarizer(s.client, store, "p/", "", "m", {WithClock([] { return kAt; }), WithReplace()});
  auto again = replace.SummarizeChunk(base::Background(), "Ann", edited);
  ASSERT_TRUE(again.ok()) << again.error().message();
  auto stored = store.GetResult(base::Background(), "p/journey-chunk-summary/character/ann__chunk_0.json");
  // The digest must now be that of the edited chunk, since a leftover old one would make the new
  // summary look out of date.
  EXPECT_EQ(stored->InputDigest, ChunkInputDigest("Ann", edited));
  // The new summary cites s2 where the other cites s1, so a change in a chunk's summary carries
  // through to the journey's digest.
  EXPECT_NE(JourneyInputDigest("Ann", "T", {again->first}), JourneyInputDigest("Ann", "T", {summary({"s1"}, 0)}));
}

TEST(PromptsTest, ShippedTemplatesRenderEveryVariable) {
  auto chunk_bundle = bot::prompts::Get("journey-chunk-summary");
  ASSERT_TRUE(chunk_bundle.ok()) << chunk_bundle.error().message();
  auto rendered = RenderChunkPrompt("Ann", chunk_bundle->templ, chunkOf({"s1"}));
  ASSERT_TRUE(rendered.ok()) << rendered.error().message();
  // Any "{{" left over would be a template variable that the renderer did not fill.
  EXPECT_EQ(rendered->find("{{"), std::string::npos);
  auto merge_bundle = bot::prompts::Get("character-journey-merge");
  ASSERT_TRUE(merge_bundle.ok());
  auto merged = RenderMergePrompt({summary({"s1"}, 0)}, "Ann", "T", merge_bundle->templ);
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  EXPECT_NE(merged->find(R"(["s1"])"), std::string::npos);
  // An unknown variable must be an error, so a misspelt name in a template cannot pass silently as
  // empty text.
  EXPECT_EQ(RenderChunkPrompt("Ann", "{{.NOPE}}", chunkOf({"s1"}))
                .error()
                .message()
                .rfind("execute chunk prompt template: ", 0),
            0u);
}

// The scripted answers these tests use pass the shipped response schemas
// under the reference validator, and answers that break them do not.
TEST(PromptsTest, ScriptedAnswersPassTheShippedSchemas) {
  base::ScopedTempDir tmp;
  auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary that is flushed and closed at the end of the statement, so each
    // file is complete before the script reads it.
    std::ofstream(tmp.path() + "/" + name, std::ios::binary) << text;
  };
  write("chunk-schema.json", bot::prompts::Get("journey-chunk-summary")->schema);
  write("merge-schema.json", bot::prompts::Get("character-journey-merge")->schema);
  write("chunk-good.json", summaryAnswer("\"s1\""));
  // Breaks the schema by its extra member alone; the merge counterpart below breaks it by the
  // capital in "Complete".
  write("chunk-bad.json", summaryAnswer("", ",\"mood\":\"x\""));
  write("merge-good.json", journeyAnswer("complete", R"({"description":"d","evidence_scene_ids":["s1"]})"));
  write("merge-bad.json", journeyAnswer("Complete", ""));
  // An answer counts as bad when having errors coincides with being expected valid, so both a
  // wrongly rejected and a wrongly accepted answer are caught. The exit status is 1 if any of the
  // four differs from what is expected.
  write("check.py", R"PY(import json, sys, jsonschema
d = sys.argv[1]
bad = 0
for schema, answer, valid in [('chunk', 'chunk-good', True), ('chunk', 'chunk-bad', False),
                              ('merge', 'merge-good', True), ('merge', 'merge-bad', False)]:
    doc = json.load(open(d + '/' + schema + '-schema.json'))
    errors = list(jsonschema.validators.validator_for(doc)(doc).iter_errors(json.load(open(d + '/' + answer + '.json'))))
    if bool(errors) == valid:
        print(answer, [e.message for e in errors][:2]); bad += 1
sys.exit(1 if bad else 0)
)PY");
  // Without a shell, so that the temporary folder's path reaches the script whole.
  base::ChildSpec spec;
  // Needs a Python 3 at this path with the jsonschema package installed. The last argument is the
  // folder the script reads as sys.argv[1].
  spec.argv = {"/usr/bin/python3", tmp.path() + "/check.py", tmp.path()};
  // Brings Python's traceback into run.out, which the check below prints on failure.
  spec.merge_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  EXPECT_FALSE(err) << err.message() << "\n" << run.out;
}

// The mock's own answers to the journey schemas do not pass the strict
// decoders; only queued answers would.
TEST(ProviderTest, MockAnswersFailTheJourneyDecoders) {
  bot::mock::MockProvider mock;
  auto chunk_bundle = bot::prompts::Get("journey-chunk-summary");
  auto merge_bundle = bot::prompts::Get("character-journey-merge");
  base::Result<std::string> a = mock.Call(base::Background(), "", "p", chunk_bundle->schema);
  // The call itself must succeed, so that the failure expected next comes from the decoder and not
  // from the mock.
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(ParseChunkSummary(*a, chunkOf({"s1"})).ok()) << *a;
  base::Result<std::string> b = mock.Call(base::Background(), "", "p", merge_bundle->schema);
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(ParseCharacterJourney(*b, {"s1"}, "ann").ok()) << *b;
}

TEST(ProviderTest, TwoChunksAndAMergeThroughTheStandIn) {
  using bot::providers::StandIn;
  StandIn standin;
  // Replies are queued in the order of the calls: first chunk, second chunk, merge. Each is usable
  // at the first try, which is why exactly three requests are expected; a retry would take the
  // reply meant for the next step.
  standin.Push(StandIn::JSON(200, StandIn::ChatBody(summaryAnswer("\"s1\""))));
  standin.Push(StandIn::JSON(200, StandIn::ChatBody(summaryAnswer("\"s9\""))));
  standin.Push(StandIn::JSON(200, StandIn::ChatBody(journeyAnswer("complete", ""))));
  auto provider = llm::OpenAIAt(standin);
  llm::ClientFunc client = llm::ProviderClient(provider);
  base::ScopedTempDir dir;
  artifacts::FSStore store(dir.path());
  const artifacts::Prefix prefix = artifacts::PrefixForJob("character-journey");
  const std::vector<Option> at = {WithClock([] { return kAt; })};
  ChunkSummarizer sum = NewChunkSummarizer(client, store, prefix, "", "m1", at);
  std::vector<ChunkSummary> summaries;
  JourneyChunk first = chunkOf({"s1"}, 0);
  JourneyChunk second = chunkOf({"s9"}, 1);
  // The list holds pointers so that the chunks are not copied. The order matters, because the
  // summaries are merged in the order they are collected here.
  for (const JourneyChunk* chunk : {&first, &second}) {
    auto got = sum.SummarizeChunk(base::Background(), "Ann", *chunk);
    ASSERT_TRUE(got.ok()) << got.error().message();
    summaries.push_back(got->first);
  }
  JourneyMerger merger = NewJourneyMerger(client, store, prefix, "", "m1", at);
  auto merged = merger.MergeJourney(base::Background(), summaries, "Ann", "T");
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  std::vector<StandIn::Recorded> requests = standin.Requests();
  ASSERT_EQ(requests.size(), 3u);
  auto chunk_bundle = bot::prompts::Get("journey-chunk-summary");
  auto merge_bundle = bot::prompts::Get("character-journey-merge");
  // The request must carry the schema in the form the provider makes of it, not necessarily the
  // shipped text. Request 0 belongs to a chunk and request 2 to the merge.
  EXPECT_NE(requests[0].body.find(provider->EffectiveSchema(chunk_bundle->schema)), std::string::npos);
  EXPECT_NE(requests[2].body.find(provider->EffectiveSchema(merge_bundle->schema)), std::string::npos);
  base::Result<std::vector<artifacts::Ref>> refs = store.ListResults(base::Background(), prefix);
  ASSERT_TRUE(refs.ok());
  // Two chunk summaries and one journey, all under the same prefix.
  ASSERT_EQ(refs->size(), 3u);
  auto journey = store.GetResult(base::Background(), prefix + "character-journey/character/ann.json");
  ASSERT_TRUE(journey.ok()) << journey.error().message();
  EXPECT_EQ(journey->Envelope, *jsonx::Marshal(merged->second));
  // Depends on summaries being the very list passed to the merge, with the same name and title.
  EXPECT_EQ(journey->InputDigest, JourneyInputDigest("Ann", "T", summaries));
}

}  // namespace
}  // namespace tools::journey
