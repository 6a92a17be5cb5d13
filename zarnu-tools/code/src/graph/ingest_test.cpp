/*
 * Runs the ingest on packages imported into temporary directories and on small models built by
 * hand, then reads the store back through its list and get calls. The helpers at the top build
 * ids, characters, scenes and models, and list or decode what a store holds. Many payloads are
 * compared as whole JSON strings, so a change in member order, or in which members are left out,
 * fails here too. Edge lists are mostly compared as vectors, which makes the staging order part of
 * what is tested.
 */
#include "zarnu-tools/code/src/graph/ingest.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/graph/open.h"
#include "zarnu-tools/code/src/graph/query.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/graph/storage/payloads.h"
#include "zarnu-tools/code/src/graph/storage/validate.h"
#include "zarnu-tools/code/src/graph/truncate.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::graph {
namespace {

using storage::Edge;
using storage::MemoryStorage;
using storage::Node;

// Default-constructed, and the ingest takes it as active; the cancellation cases make a context of
// their own.
const base::Context ctx;

// Pads n with zeros to 26 digits, the length of a ULID, so the ids pass the validators and sort by
// number: id("scene_", 12) is "scene_", 24 zeros, then "12". n must not be negative, as a minus
// sign would land among the digits.
std::string id(const std::string& prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(26 - digits.size(), '0') + digits;
}

// Lines and words are what the tier, source and main rules are tested on; the name follows the
// number, so character 1 is "C1".
tolqpkg::ModelCharacter character(int n, int64_t lines, int64_t words = 0) {
  tolqpkg::ModelCharacter c;
  c.id = id("character_", n);
  c.name = "C" + std::to_string(n);
  c.dialogue_lines = lines;
  c.words = words;
  return c;
}

// Uses n for both the id and the index. The characters are ids, and nothing here ties them to
// characters of the model, which lets a test list an unknown one.
tolq::ModelScene scene(int n, std::vector<std::string> characters = {}) {
  tolq::ModelScene s;
  s.id = id("scene_", n);
  s.index = n;
  s.slugline = "INT. ROOM " + std::to_string(n) + " - DAY";
  s.characters = std::move(characters);
  return s;
}

// Holds just enough to ingest: without the story id IngestAll refuses the model. Tests that need
// an info or appearance document pass the directory holding it as path.
tolqpkg::Model emptyModel(std::string path = "") {
  tolqpkg::Model m;
  m.path = std::move(path);
  m.story_id = id("story_", 1);
  m.title = "Test";
  return m;
}

// Returns the vector by value because the result that holds it dies with the full expression;
// before C++23 a range-for straight over ListNodes(...)->nodes would walk freed memory.
std::vector<Node> allNodes(storage::Storage& store) { return store.ListNodes(ctx, std::nullopt)->nodes; }
std::vector<Edge> allEdges(storage::Storage& store) { return store.ListEdges(ctx, std::nullopt)->edges; }

std::vector<Node> nodesOfType(MemoryStorage& store, const std::string& type) {
  storage::NodeFilter f;
  f.type = type;
  return store.ListNodes(ctx, f)->nodes;
}

std::vector<Edge> edgesOfType(storage::Storage& store, const std::string& type) {
  storage::EdgeFilter f;
  f.type = type;
  return store.ListEdges(ctx, f)->edges;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// decode the test therefore goes on with whatever value holds.
template <class T>
T decode(const std::string& text) {
  T value;
  EXPECT_FALSE(jsonx::Unmarshal(text, &value)) << text;
  return value;
}

TEST(IngestTest, SampleGraphMatchesTheModel) {
  base::ScopedTempDir dir;
  std::string pkg = ImportSample(dir.path());
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg);
  ASSERT_TRUE(model.ok()) << model.error().message();
  // Guards the comparisons below: a sample with hardly any scenes or characters would let them
  // pass on nearly empty lists.
  ASSERT_GT(model->scenes.size(), 3u);
  ASSERT_GT(model->characters.size(), 2u);

  base::Result<std::unique_ptr<storage::Storage>> opened = OpenMemoryStorage(ctx, pkg);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // The first star opens the result, the second the unique_ptr. The store stays owned by opened,
  // which has to outlive this reference.
  storage::Storage& store = **opened;

  // Nodes per type.
  std::map<std::string, int64_t> node_counts;
  for (const Node& n : allNodes(store)) ++node_counts[n.type];
  // Comparing whole maps also catches a node of an unexpected type. A type without nodes has no
  // entry at all, so the sample must have at least one location for this to match.
  EXPECT_EQ(node_counts, (std::map<std::string, int64_t>{
                             {"Story", 1},
                             {"Scene", static_cast<int64_t>(model->scenes.size())},
                             {"Character", static_cast<int64_t>(model->characters.size())},
                             {"Location", static_cast<int64_t>(model->locations.size())},
                         }));

  // The test's own computation of every derived edge.
  std::map<std::string, bool> speaking;
  // Speaking is a fact about the whole story, not the scene: one line of dialogue anywhere marks
  // all of a character's appearances.
  for (const auto& c : model->characters) speaking[c.id] = c.dialogue_lines > 0;
  std::vector<std::string> want_appears, want_set_in;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> want_pairs;
  // Walks scenes in model order and each cast in its listed order, the order in which the ingest
  // stages its edges, so the lists can be compared without sorting.
  for (const tolq::ModelScene& s : model->scenes) {
    for (const std::string& c : s.characters) {
      want_appears.push_back(c + ">" + s.id + " " + (speaking[c] ? "true" : "false"));
    }
    if (!s.location_id.empty()) want_set_in.push_back(s.id + ">" + s.location_id + " " + s.time_of_day);
    // Each pair is keyed as listed, the earlier character first, so a cast of a, b, c gives (a,b),
    // (a,c) and (b,c). The map then sorts the keys by bytes, which is the order the co-occurrence
    // edges must come in.
    for (size_t i = 0; i < s.characters.size(); ++i) {
      for (size_t j = i + 1; j < s.characters.size(); ++j)
        want_pairs[{s.characters[i], s.characters[j]}].push_back(s.id);
    }
  }
  ASSERT_FALSE(want_pairs.empty());

  std::vector<std::string> got_appears, got_set_in;
  for (const Edge& e : edgesOfType(store, "APPEARS_IN")) {
    auto meta = decode<storage::AppearsInMetadata>(e.metadata.text);
    got_appears.push_back(e.from_id + ">" + e.to_id + " " + (meta.is_speaking ? "true" : "false"));
  }
  for (const Edge& e : edgesOfType(store, "SET_IN")) {
    got_set_in.push_back(e.from_id + ">" + e.to_id + " " + decode<storage::SetInMetadata>(e.metadata.text).time_of_day);
  }
  // Vector equality checks order and duplicates along with content.
  EXPECT_EQ(got_appears, want_appears);
  EXPECT_EQ(got_set_in, want_set_in);

  std::vector<Edge> co = edgesOfType(store, "CO_OCCURS_WITH");
  // Has to be an ASSERT: the loop below advances want once per edge, and with more edges than
  // pairs it would run past the end of the map.
  ASSERT_EQ(co.size(), want_pairs.size());
  auto want = want_pairs.begin();
  for (const Edge& e : co) {
    EXPECT_EQ(e.from_id, want->first.first);
    EXPECT_EQ(e.to_id, want->first.second);
    auto meta = decode<storage::CoOccursWithMetadata>(e.metadata.text);
    EXPECT_EQ(meta.frequency, static_cast<int64_t>(want->second.size()));
    // The scene list is compared in model order, and the frequency must be its length.
    EXPECT_EQ(meta.scenes, want->second);
    ++want;
  }

  EXPECT_EQ(edgesOfType(store, "HAS_SCENE").size(), model->scenes.size());
  EXPECT_EQ(edgesOfType(store, "HAS_CHARACTER").size(), model->characters.size());
  EXPECT_EQ(edgesOfType(store, "HAS_LOCATION").size(), model->locations.size());
  // Sums all six kinds of edge, so an edge of any other type would show up here as a wrong total.
  EXPECT_EQ(store.ListEdges(ctx, std::nullopt)->total,
            static_cast<int64_t>(model->scenes.size() + model->characters.size() + model->locations.size() +
                                 want_appears.size() + want_set_in.size() + want_pairs.size()));

  // Every ingested record passes the validators, and the Story node carries
  // the info document's creation time.
  for (const Node& n : allNodes(store)) EXPECT_FALSE(storage::ValidateNode(n)) << n.id;
  // The validators do apply the payload size limit that the ingest leaves out; the sample's
  // records are expected to stay within it.
  for (const Edge& e : allEdges(store)) EXPECT_FALSE(storage::ValidateEdge(e)) << e.id;
  Node story = *store.GetNode(ctx, model->story_id);
  // The title is pasted in without escaping, which holds as long as the sample's title needs none
  // in JSON.
  EXPECT_EQ(story.data.text, R"({"title":")" + model->title + R"(","medium":"screenplay"})");
  base::Result<tolq::Info> info = tolqpkg::LoadInfo(pkg);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(base::Compare(story.created_at.time, *base::ParseRFC3339(info->created_at)), 0);
}

// Pins the tier limits from both sides. No lines gives "extra"; one to four lines with fewer than
// 50 words give "under_five"; five lines, or 50 words, give "principal". The source is "parser"
// for a character with lines and "llm" for one without, even when an override has raised the tier.
TEST(IngestTest, CharacterTiersSourceAndMain) {
  // Takes the character by value and hands back the changed copy. The profile is optional, so it
  // must be created before its override can be set.
  auto profiled = [](tolqpkg::ModelCharacter c, std::string override_tier) {
    c.profile.emplace();
    c.profile->attention_tier_override = std::move(override_tier);
    return c;
  };
  // The last two cases fix the limit for a main character as a share of the whole cast's lines: 1
  // of 10 is 10% and counts, 1 of 11 is about 9.1% and does not. Measured against the busiest
  // character instead, the last case would be 1 to 10 and would count.
  const struct {
    std::string name;
    std::vector<tolqpkg::ModelCharacter> characters;
    std::vector<std::string> tiers;
    std::vector<std::string> sources;
    std::vector<bool> main;
  } cases[] = {
      {"4 lines, 49 words", {character(1, 4, 49)}, {"under_five"}, {"parser"}, {true}},
      {"4 lines, 50 words", {character(1, 4, 50)}, {"principal"}, {"parser"}, {true}},
      {"5 lines", {character(1, 5, 5)}, {"principal"}, {"parser"}, {true}},
      {"no lines", {character(1, 0, 80)}, {"extra"}, {"llm"}, {false}},
      {"override wins", {profiled(character(1, 0), "principal")}, {"principal"}, {"llm"}, {false}},
      {"other override ignored", {profiled(character(1, 9, 300), "lead")}, {"principal"}, {"parser"}, {true}},
      {"1 and 9 of 10",
       {character(1, 1), character(2, 9)},
       {"under_five", "principal"},
       {"parser", "parser"},
       {true, true}},
      {"1 of 11",
       {character(1, 1), character(2, 10)},
       {"under_five", "principal"},
       {"parser", "parser"},
       {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolqpkg::Model m = emptyModel();
    m.characters = c.characters;
    MemoryStorage store;
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the
    // ingest succeeded. The ingester is a temporary, but the store outlives it and keeps the
    // graph.
    ASSERT_FALSE(NewIngester(store).IngestAll(ctx, &m));
    std::vector<Node> nodes = nodesOfType(store, "Character");
    // Protects the indexing below, which also relies on nodes being listed in the order of the
    // model's characters.
    ASSERT_EQ(nodes.size(), c.tiers.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      auto data = decode<storage::CharacterData>(nodes[i].data.text);
      EXPECT_EQ(data.attention_tier, c.tiers[i]);
      EXPECT_EQ(data.source, c.sources[i]);
      EXPECT_EQ(data.is_main, c.main[i]);
      // Speaking and source must agree in every case, since both follow from having lines.
      EXPECT_EQ(data.is_speaking, data.source == "parser");
    }
  }
}

TEST(IngestTest, CharacterPayloadFromProfileAndAppearance) {
  base::ScopedTempDir dir;
  tolqpkg::ModelCharacter c = character(1, 2, 10);
  c.short_name = "Cee";
  c.scene_count = 3;
  c.first_scene = id("scene_", 1);
  c.aliases = {"cee", "c1"};
  c.profile.emplace();
  c.profile->importance = "lead";
  // Traits are strings, and an inferred flag is true for "true" but not for "yes", as the payload
  // below shows.
  c.profile->traits = {{"age", "40"}, {"gender", "female"}, {"gender_inferred", "true"}, {"age_inferred", "yes"}};
  // A description of 20 KB ingests: the in-memory graph has no size limit.
  std::string description(20000, 'd');
  // The appearance document is looked up under the model's path by character id, so the directory
  // must carry the same id as the character.
  WriteTestFile(dir.path() + "/assets/characters/" + c.id + "/appearance.json",
                R"({"physicalDescription":")" + description + R"("})");
  tolqpkg::Model m = emptyModel(dir.path());
  m.characters = {c};
  MemoryStorage store;
  ASSERT_FALSE(NewIngester(store).IngestAll(ctx, &m));
  Node n = *store.GetNode(ctx, c.id);
  // Compared as one string to pin the member order as well. is_main is true because this character
  // has 2 of the story's 2 lines.
  EXPECT_EQ(n.data.text, R"({"name":"C1","short_name":"Cee","dialogue_lines":2,"words":10,"scene_count":3,)"
                         R"("is_speaking":true,"attention_tier":"under_five","source":"parser",)"
                         R"("first_scene":"scene_00000000000000000000000001","age":"40","gender":"female",)"
                         R"("gender_inferred":true,"age_inferred":false,"physical_description":")" +
                             description + R"(","aliases":["cee","c1"],"importance":"lead","is_main":true})");
  // EXPECT_TRUE means that an error is returned: the very node the ingest accepted is over the
  // validator's size limit.
  EXPECT_TRUE(storage::ValidateNode(n)) << "the validator itself keeps its limit";
}

TEST(IngestTest, SynopsisCut) {
  // The two-byte character fills bytes 4,096 and 4,097. A cut at the limit would split it, so the
  // whole character goes and 4,095 bytes remain.
  std::string two_byte_across = std::string(4095, 'x') + "\xC3\xA9" + "tail";
  // In the last case the ill-formed byte becomes the three-byte replacement character, and those
  // three bytes count toward the limit: 3 + 4,093 = 4,096.
  const struct {
    std::string name;
    std::string text;
    std::string synopsis;
  } cases[] = {
      {"5,000 ASCII bytes", std::string(5000, 'a'), std::string(4096, 'a')},
      {"exactly 4,096 bytes", std::string(4096, 'b'), std::string(4096, 'b')},
      {"two-byte character across byte 4,096", two_byte_across, std::string(4095, 'x')},
      {"ill-formed byte in the kept part", "\xFF" + std::string(5000, 'c'), "\xEF\xBF\xBD" + std::string(4093, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolqpkg::Model m = emptyModel();
    m.scenes = {scene(1)};
    m.scenes[0].text = c.text;
    MemoryStorage store;
    ASSERT_FALSE(NewIngester(store).IngestAll(ctx, &m));
    EXPECT_EQ(decode<storage::SceneData>(store.GetNode(ctx, m.scenes[0].id)->data.text).synopsis, c.synopsis);
  }
  // A limit of 0 means no limit, not an empty result.
  EXPECT_EQ(TruncateUTF8ToBytes("abc", 0), "abc");
  EXPECT_EQ(TruncateUTF8ToBytes("abc", 2), "ab");
  // The euro sign takes three bytes after the "a"; a limit of 3 leaves room for two of them, so
  // the sign is dropped whole.
  EXPECT_EQ(TruncateUTF8ToBytes("a\xE2\x82\xAC", 3), "a");
}

TEST(IngestTest, ScenesLocationsAndEdgesOfASmallModel) {
  tolqpkg::Model m = emptyModel();
  m.characters = {character(1, 3), character(2, 0), character(3, 1)};
  // Scene 2 lists character 9, which the model does not have: its appearance edge is still staged.
  // Characters 1 and 3 share scenes 0, 1 and 3, and character 2 is only in scene 0.
  m.scenes = {scene(0, {id("character_", 1), id("character_", 2), id("character_", 3)}),
              scene(1, {id("character_", 1), id("character_", 3)}), scene(2, {id("character_", 9)}),
              scene(3, {id("character_", 1), id("character_", 3)})};
  m.scenes[0].location_id = id("location_", 1);
  m.scenes[0].time_of_day = "DAY";
  // Scene 1 gets a location but no time of day, and scenes 2 and 3 get no location, which covers
  // the three forms a setting can take.
  m.scenes[1].location_id = id("location_", 1);
  tolq::ModelLocation l;
  l.id = id("location_", 1);
  l.name = "ROOM";
  l.kind = "INT";
  l.scene_count = 2;
  l.first_scene = m.scenes[0].id;
  m.locations = {l};
  MemoryStorage store(FixedClock());
  ASSERT_FALSE(NewIngester(store).IngestAll(ctx, &m));

  // Empty members such as the synopsis are left out, while an index of 0 is still written.
  EXPECT_EQ(store.GetNode(ctx, m.scenes[0].id)->data.text,
            R"({"index":0,"slugline":"INT. ROOM 0 - DAY","time_of_day":"DAY"})");
  EXPECT_EQ(store.GetNode(ctx, l.id)->data.text,
            R"({"name":"ROOM","scene_count":2,"int_ext":"INT","first_scene":"scene_00000000000000000000000000"})");

  std::vector<std::string> set_in;
  for (const Edge& e : edgesOfType(store, "SET_IN")) set_in.push_back(e.from_id + " " + e.metadata.text);
  // A missing time of day gives the empty object, and a scene without a location gives no edge.
  EXPECT_EQ(set_in, (std::vector<std::string>{m.scenes[0].id + R"( {"time_of_day":"DAY"})", m.scenes[1].id + " {}"}));

  std::vector<std::string> appears;
  // "character_" and the first 24 digits make 34 bytes, so substr(34) leaves the last two digits
  // of the id.
  for (const Edge& e : edgesOfType(store, "APPEARS_IN")) appears.push_back(e.from_id.substr(34) + e.metadata.text);
  EXPECT_EQ(appears, (std::vector<std::string>{R"(01{"is_speaking":true})", R"(02{"is_speaking":false})",
                                               R"(03{"is_speaking":true})", R"(01{"is_speaking":true})",
                                               R"(03{"is_speaking":true})", R"(09{"is_speaking":false})",
                                               R"(01{"is_speaking":true})", R"(03{"is_speaking":true})"}))
      << "the story-wide flag; an unknown id is not speaking";

  std::vector<std::string> co;
  for (const Edge& e : edgesOfType(store, "CO_OCCURS_WITH")) {
    co.push_back(e.from_id.substr(34) + ">" + e.to_id.substr(34) + " " + e.metadata.text);
  }
  // Scene 0 yields all three pairs, scenes 1 and 3 add to 01>03 for a frequency of 3, and scene 2
  // yields none because its cast has one member.
  EXPECT_EQ(co, (std::vector<std::string>{
                    R"(01>02 {"frequency":1,"scenes":["scene_00000000000000000000000000"]})",
                    R"(01>03 {"frequency":3,"scenes":["scene_00000000000000000000000000",)"
                    R"("scene_00000000000000000000000001","scene_00000000000000000000000003"]})",
                    R"(02>03 {"frequency":1,"scenes":["scene_00000000000000000000000000"]})",
                }));
  for (const Edge& e : allEdges(store)) {
    EXPECT_EQ(e.story_id, m.story_id);
    // "edge_" has 5 bytes and the generated part 26, 31 together.
    EXPECT_TRUE(e.id.starts_with("edge_") && e.id.size() == 31);
  }

  // Ingesting again replaces the nodes and adds a second set of edges.
  int64_t edges = store.ListEdges(ctx, std::nullopt)->total;
  ASSERT_FALSE(NewIngester(store).IngestAll(ctx, &m));
  // One story, four scenes, three characters and one location: still 9 nodes, because their ids
  // come from the model and are the same each time.
  EXPECT_EQ(store.ListNodes(ctx, std::nullopt)->total, 1 + 4 + 3 + 1);
  // Edge ids are fresh on each ingest, so nothing is replaced: 8 membership, 8 appearance, 2
  // setting and 3 co-occurrence edges make 21, then 42.
  EXPECT_EQ(store.ListEdges(ctx, std::nullopt)->total, 2 * edges);
}

// The creation time comes from the info document when it parses as RFC 3339 and from the store's
// clock otherwise; a bad or absent document does not fail the ingest.
TEST(IngestTest, StoryNodeCreationTime) {
  // The first case expects its input back unchanged, so the offset and the fraction must survive
  // and not be turned into UTC.
  const struct {
    std::string name;
    std::string info;  // empty: no info document
    std::string created_at;
  } cases[] = {
      {"RFC 3339 with offset and fraction", "2024-03-01T01:30:00.5+02:00", "2024-03-01T01:30:00.5+02:00"},
      {"not RFC 3339", "1 March 2024", "2025-01-02T03:04:05Z"},
      {"no info document", "", "2025-01-02T03:04:05Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    if (!c.info.empty()) {
      WriteTestFile(dir.path() + "/info.json",
                    R"({"id":")" + id("story_", 1) + R"(","title":"T","createdAt":")" + c.info + R"("})");
    }
    tolqpkg::Model m = emptyModel(dir.path());
    // The fixed clock makes the fallback time predictable enough to compare as text.
    MemoryStorage store(FixedClock());
    ASSERT_FALSE(NewIngester(store).IngestAll(ctx, &m));
    storage::NodeQuery all = *store.ListNodes(ctx, std::nullopt);
    ASSERT_EQ(all.total, 1) << "a model without scenes, characters or locations gives the Story node alone";
    EXPECT_EQ(store.ListEdges(ctx, std::nullopt)->total, 0);
    EXPECT_EQ(base::FormatRFC3339Nano(all.nodes[0].created_at.time), c.created_at);
    // The update time is the clock's in every case, also when the creation time was taken from the
    // document.
    EXPECT_EQ(base::FormatRFC3339Nano(all.nodes[0].updated_at.time), "2025-01-02T03:04:05Z");
  }
}

// A store that counts the transactions begun on it.
class CountingStorage : public MemoryStorage {
 public:
  // Counts before delegating, so an attempt that fails to begin would count too. The qualified
  // call reaches the base version; an unqualified one would call this override again without end.
  base::Result<std::unique_ptr<storage::Transaction>> BeginTx(const base::Context& c) override {
    ++begun;
    return MemoryStorage::BeginTx(c);
  }
  int begun = 0;
};

// Separates refusals made before a transaction begins (0 transactions) from failures during
// staging (1), and checks that the store is left empty either way.
TEST(IngestTest, RefusalsAndFailedIngests) {
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  tolqpkg::Model no_story = emptyModel();
  no_story.story_id.clear();
  tolqpkg::Model bad_scene = emptyModel();
  bad_scene.characters = {character(1, 1)};
  // The first scene is valid and staged before the second fails, so the empty store checked below
  // shows that work already staged is dropped.
  bad_scene.scenes = {scene(0, {id("character_", 1)}), scene(1)};
  // Well formed, but with the prefix of another type: this reaches the prefix check and not the
  // format check.
  bad_scene.scenes[1].id = id("story_", 7);
  tolqpkg::Model bad_character = emptyModel();
  // Scenes are staged before characters, so here a whole step succeeds before the failure.
  bad_character.scenes = {scene(0)};
  bad_character.characters = {character(1, 1)};
  // The reverse of the scene case: the right prefix, followed by one digit instead of 26.
  bad_character.characters[0].id = "character_1";

  const struct {
    std::string name;
    const base::Context* context;
    const tolqpkg::Model* model;
    std::string text;
    int code;  // of the ZarnuError found in the chain
    int transactions;
  } cases[] = {
      {"cancelled context", &cancelled, &bad_scene, "[GENERAL_ERROR] ingest context is not active", 1, 0},
      {"no model", &ctx, nullptr, "[VALIDATION_ERROR] TOLQ model is nil", 6, 0},
      {"no story id", &ctx, &no_story, "[VALIDATION_ERROR] TOLQ model has no story ID", 6, 0},
      {"scene id without its prefix", &ctx, &bad_scene,
       "IngestAll: ingest scenes: ingestScenes: validate node: [INVALID_NODE_ID] node ID prefix does not match type",
       2005, 1},
      {"malformed character id", &ctx, &bad_character,
       "IngestAll: ingest characters: ingestCharacters: validate node: [INVALID_NODE_ID] invalid ULID format", 2005, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingStorage store;
    base::Error err = NewIngester(store).IngestAll(*c.context, c.model);
    EXPECT_EQ(err.message(), c.text);
    // Searches the chain of wrapped errors, as the staging failures sit beneath several "%w"
    // layers.
    const auto* z = base::As<common::ZarnuError>(err);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->code, c.code);
    EXPECT_EQ(store.begun, c.transactions);
    EXPECT_EQ(store.ListNodes(ctx, std::nullopt)->total, 0) << "nothing of a failed ingest reaches the store";
    EXPECT_EQ(store.ListEdges(ctx, std::nullopt)->total, 0);
  }
  CountingStorage store;
  // The refusal must keep the context's error in its chain, so that callers can still recognize a
  // cancellation.
  EXPECT_TRUE(base::Is(NewIngester(store).IngestAll(cancelled, &bad_scene), base::ErrCanceled()));
}

TEST(IngestTest, OpenMemoryStorageWrapsTheIngestFailure) {
  base::ScopedTempDir dir;
  std::string pkg = ImportFountain(dir.path(), "bad", "INT. KITCHEN - DAY\n\nA kettle.\n\nANNA\nHello.\n");
  // Rename the package's only scene, in the story index and the
  // composition, to an id that lacks the scene prefix.
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg);
  ASSERT_TRUE(model.ok());
  ASSERT_EQ(model->scenes.size(), 1u);
  const std::string old_id = model->scenes[0].id;
  // Drops the 6 bytes of "scene_" and keeps the rest, so the new id is well formed and only its
  // prefix is wrong.
  const std::string new_id = "location_" + old_id.substr(6);
  int replaced = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pkg + "/story")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    std::string name = entry.path().filename().string();
    // Only these files are rewritten; the id has to change in both places together for the model
    // to still load.
    if (name != "story.json" && entry.path().parent_path().filename() != "composition") continue;
    std::string text = parser::ReadTestFile(entry.path().string());
    // The search resumes at the replacement itself. This ends because the new id does not contain
    // the old one.
    for (size_t at = text.find(old_id); at != std::string::npos; at = text.find(old_id, at)) {
      text.replace(at, old_id.size(), new_id);
      ++replaced;
    }
    WriteTestFile(entry.path().string(), text);
  }
  ASSERT_GT(replaced, 0);
  base::Result<tolqpkg::Model> renamed = tolqpkg::ReadModel(pkg);
  // The model must still read without error, so that the failure below comes from the ingest and
  // not from the reader.
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  ASSERT_EQ(renamed->scenes.at(0).id, new_id);

  base::Result<std::unique_ptr<storage::Storage>> store = OpenMemoryStorage(ctx, pkg);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().message(),
            "OpenMemoryStorage: ingest: IngestAll: ingest scenes: ingestScenes: validate node: "
            "[INVALID_NODE_ID] node ID prefix does not match type");

  base::Result<std::unique_ptr<storage::Storage>> missing = OpenMemoryStorage(ctx, dir.path() + "/nothing.tolq");
  ASSERT_FALSE(missing.ok());
  // Only the start is compared, because the rest is the reader's own message.
  EXPECT_TRUE(missing.error().message().starts_with("OpenMemoryStorage: ingest: IngestAllByPath: read the model: "))
      << missing.error().message();
}

TEST(IngestTest, PairsSharingManyScenesIngest) {
  tolqpkg::Model m = emptyModel();
  m.characters = {character(1, 300), character(2, 300)};
  for (int i = 0; i < 300; ++i) m.scenes.push_back(scene(i, {id("character_", 1), id("character_", 2)}));
  MemoryStorage store;
  ASSERT_FALSE(NewIngester(store).IngestAll(ctx, &m));
  std::vector<Edge> co = edgesOfType(store, "CO_OCCURS_WITH");
  ASSERT_EQ(co.size(), 1u);
  auto meta = decode<storage::CoOccursWithMetadata>(co[0].metadata.text);
  EXPECT_EQ(meta.frequency, 300);
  ASSERT_EQ(meta.scenes.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(meta.scenes[i], id("scene_", i));
  // Each id is 32 bytes, 34 with quotes: 300 of them make 10,200, the commas add 299, and the
  // members and brackets around the list 29, in all 10,528.
  EXPECT_EQ(co[0].metadata.text.size(), 10528u);

  // The stored edge is over the validator's limit, which shows that the ingest leaves out this one
  // check.
  base::Error err = storage::ValidateEdge(co[0]);
  const auto* z = base::As<common::ZarnuError>(err);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->message, "metadata field exceeds 10KB limit");
  EXPECT_EQ(z->context->value, "10528 bytes");
}

// Opens one package twice and compares the stores by content and by query answers, leaving out
// what is fresh each time.
TEST(IngestTest, TwoOpensListTheSameGraph) {
  base::ScopedTempDir dir;
  std::string pkg = ImportSample(dir.path());
  auto first = OpenMemoryStorage(ctx, pkg);
  auto second = OpenMemoryStorage(ctx, pkg);
  ASSERT_TRUE(first.ok() && second.ok());
  auto nodeIDs = [](storage::Storage& s) {
    std::vector<std::string> ids;
    for (const Node& n : allNodes(s)) ids.push_back(n.id + " " + n.data.text);
    return ids;
  };
  auto edgeShapes = [](storage::Storage& s) {
    std::vector<std::string> shapes;
    // The edge id is left out because it differs between the two stores; the list order is kept
    // and compared.
    for (const Edge& e : allEdges(s)) {
      shapes.push_back(e.type + " " + e.from_id + " " + e.to_id + " " + e.metadata.text);
    }
    return shapes;
  };
  EXPECT_EQ(nodeIDs(**first), nodeIDs(**second));
  EXPECT_EQ(edgeShapes(**first), edgeShapes(**second));

  // Every query answers alike, edge ids and time stamps aside.
  auto answers = [](storage::Storage& s) {
    QueryEngine q = NewQueryEngine(s);
    std::vector<std::string> out;
    for (const Node& n : allNodes(s)) {
      if (n.type == "Scene") out.push_back(*jsonx::Marshal(*q.QuerySceneContext(ctx, n.id)));
      if (n.type == "Character") out.push_back(*jsonx::Marshal(*q.QueryCharacterContext(ctx, n.id)));
      if (n.type == "Location") out.push_back(*jsonx::Marshal(*q.QueryLocationContext(ctx, n.id)));
      // Asked for nodes of every type, the Story included, in addition to the context query for
      // the node's own type.
      out.push_back(*jsonx::Marshal(*q.QueryRelationships(ctx, std::nullopt, n.id, std::nullopt, std::nullopt)));
    }
    out.push_back(*jsonx::Marshal(*q.QueryEntities(ctx, std::nullopt, std::nullopt, std::nullopt)));
    for (std::string& text : out) {
      // Cuts name and value but leaves the commas, so the text is no longer valid JSON. That does
      // no harm, since both sides are cut alike and only compared.
      RE2::GlobalReplace(&text, R"re("(created|updated)_at":"[^"]*")re", "");
      // Matches only a member named "id" with an edge id as its value, so node ids remain in the
      // comparison.
      RE2::GlobalReplace(&text, R"re("id":"edge_[0-9A-Z]{26}")re", "");
    }
    return out;
  };
  std::vector<std::string> a = answers(**first), b = answers(**second);
  // Keeps the equality below from passing on a nearly empty list of answers.
  EXPECT_GT(a.size(), 20u);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tools::graph
