/*
 * Checks the coverage context assembler on literal expected strings, and its file-backed evidence
 * reader on a temporary folder. Most tests fill an in-memory evidence object, hang it on a request
 * and compare the rendered sections, the counts and the missing layers. The request shares that
 * object by pointer, so entries added after it was attached are still seen by the next assembly.
 * The text helpers are also called directly, where byte and character limits differ, and the last
 * test writes real files to tell absence from a read error.
 */
#include "zarnu-tools/code/src/bot/coverage/context.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"

namespace tools::bot::coverage {
namespace {

// Evidence held in memory.
class MemoryEvidence final : public CoverageEvidence {
 public:
  base::Result<std::optional<journey::CharacterJourney>> CharacterJourney(const base::Context&,
                                                                          const std::string& id) const override {
    // An unknown id is a successful result holding no value; the assembler has to tell this apart
    // from an error result.
    auto it = journeys.find(id);
    if (it == journeys.end()) return std::optional<journey::CharacterJourney>();
    return std::optional<journey::CharacterJourney>(it->second);
  }
  base::Result<std::optional<std::map<std::string, std::string>>> LocationAnalyses(
      const base::Context&) const override {
    // An empty map is reported as absent, so a test that sets no locations gets "locations" among
    // the missing layers.
    if (locations.empty()) return std::optional<std::map<std::string, std::string>>();
    return std::optional<std::map<std::string, std::string>>(locations);
  }
  base::Result<std::optional<relationships::Synthesis>> RelationshipSynthesis(const base::Context&,
                                                                              const std::string& key) const override {
    // The failing key is tested before the map, so it yields an error even if a synthesis is
    // stored under it. No other method of this class can fail.
    if (key == failing) return base::Error::New("disk gone");
    auto it = syntheses.find(key);
    if (it == syntheses.end()) return std::optional<relationships::Synthesis>();
    return std::optional<relationships::Synthesis>(it->second);
  }
  std::map<std::string, journey::CharacterJourney> journeys;
  std::map<std::string, std::string> locations;
  std::map<std::string, relationships::Synthesis> syntheses;
  // One edge key, in the form a, "__", b, whose synthesis lookup returns an error.
  std::string failing;
};

// Sets the three cast fields the assembler reads; the rest keep their defaults.
tolqpkg::CastMember member(std::string id, std::string name, int64_t scenes) {
  tolqpkg::CastMember m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.scene_count = scenes;
  return m;
}

relationships::Edge edge(std::string a, std::string b, int64_t weight) {
  relationships::Edge e;
  e.a = std::move(a);
  e.b = std::move(b);
  e.weight = weight;
  return e;
}

journey::CharacterJourney simpleJourney() {
  journey::CharacterJourney j;
  j.BeginningState = "alone";
  return j;
}

CoverageContext assemble(const CoverageContextRequest& req) {
  return DefaultCoverageContextAssembler().Assemble(base::Background(), req);
}

// Edges alone are enough for the relationship section. ANN is printed by name, c_b by id because
// its name is empty, and c_c by id because it is not in the cast. The two edges of weight 2 tie,
// so c_a comes before c_b.
TEST(ContextTest, AbsentEvidenceWithAGraph) {
  CoverageContextRequest req;
  req.Graph = relationships::Graph{};
  req.Graph->edges = {edge("c_b", "c_c", 2), edge("c_a", "c_b", 5), edge("c_a", "c_c", 2)};
  req.Cast = {member("c_a", "ANN", 5), member("c_b", "", 4)};
  CoverageContext c = assemble(req);
  EXPECT_EQ(c.RelationshipArcs,
            "\nANN ↔ c_b (5 shared scenes): co-appearance only\n"
            "\nANN ↔ c_c (2 shared scenes): co-appearance only\n"
            "\nc_b ↔ c_c (2 shared scenes): co-appearance only\n");
  EXPECT_EQ(c.Counts.RelationshipsCoappearance, 3);
  EXPECT_EQ(c.Counts.RelationshipsSynthesized, 0);
  // "relationships" is not missing here: co-appearance lines count as content even though no
  // synthesis was loaded.
  EXPECT_EQ(c.Missing, (std::vector<std::string>{"character-journey", "locations"}));
  EXPECT_EQ(c.JourneyArcs, "");
  // The request's edges keep their order: sorting works on a copy.
  EXPECT_EQ(req.Graph->edges[0].a, "c_b");
}

TEST(ContextTest, JourneysOfThePrincipalCharacters) {
  auto evidence = std::make_shared<MemoryEvidence>();
  CoverageContextRequest req;
  req.Evidence = evidence;
  // An empty cast shows no journey even when there are journeys.
  evidence->journeys["c_00"] = simpleJourney();
  // The cast decides whose journeys are looked up, so the journey stored for c_00 is neither shown
  // nor counted, and its layer is reported missing.
  CoverageContext none = assemble(req);
  EXPECT_EQ(none.JourneyArcs, "");
  EXPECT_EQ(none.Missing, (std::vector<std::string>{"character-journey", "relationships", "locations"}));

  for (int i = 0; i < 13; ++i) {
    const std::string id = base::Sprintf("c_%02d", i);
    // Integer division makes pairs with equal counts: members 0 and 1 get 10 scenes, 2 and 3 get
    // 9, down to 10 and 11 with 5. Member 12 gets 0, so it sorts last and falls outside the twelve
    // that are kept.
    req.Cast.push_back(member(id, "N" + std::to_string(i), i == 12 ? 0 : 10 - i / 2));
    evidence->journeys[id] = simpleJourney();
  }
  CoverageContext c = assemble(req);
  EXPECT_EQ(c.Counts.JourneysLoaded, 12);
  EXPECT_EQ(c.JourneyArcs.find("[N12]"), std::string::npos);  // the fewest scenes is left out
  // c_00 and c_01 share a scene count; the id decides.
  EXPECT_LT(c.JourneyArcs.find("[N0]"), c.JourneyArcs.find("[N1]"));
  // The 27 bytes cover the whole first entry, the blank line after it and the bracket that opens
  // the next one.
  EXPECT_EQ(c.JourneyArcs.substr(0, 27), "\n[N0]\n  Beginning: alone\n\n[");
  // The member with the fewest scenes is still last in the request, as the assembler sorts a copy
  // of the cast.
  EXPECT_EQ(req.Cast[12].id, "c_12");
  EXPECT_EQ(c.Missing, (std::vector<std::string>{"relationships", "locations"}));
}

TEST(ContextTest, RenderingOfOneJourney) {
  auto evidence = std::make_shared<MemoryEvidence>();
  journey::CharacterJourney j;
  j.ArcQuality = "complete";
  // Longer than the limit of 320 characters: the output keeps 319 and spends the last one on the
  // ellipsis.
  j.BeginningState = std::string(400, 'x');
  j.EmotionalProgression = "  slowly \n\t warmer ";
  j.FinalState = " ";  // white space only prints an empty body
  j.TurningPoints = std::vector<journey::TurningPoint>{};
  // Six turning points against a limit of four, so the output lists turns 1 to 4 and then says
  // that 2 more exist.
  for (int i = 1; i <= 6; ++i) j.TurningPoints->push_back(journey::TurningPoint{"turn " + std::to_string(i), {}});
  j.RelationshipEvolutions = std::vector<journey::RelationshipEvolution>{{"OWEN", "closer", {}}};
  evidence->journeys["c_1"] = j;
  CoverageContextRequest req;
  req.Evidence = evidence;
  req.Cast = {member("c_1", "", 3)};  // no name: labelled with the id
  CoverageContext c = assemble(req);
  EXPECT_EQ(c.JourneyArcs,
            "\n[c_1] (arc: complete)\n"
            "  Beginning: " +
                std::string(319, 'x') +
                "…\n"
                "  Emotional progression: slowly warmer\n"
                "  Final state: \n"
                "  Turning points:\n"
                "    - turn 1\n    - turn 2\n    - turn 3\n    - turn 4\n"
                "    (… and 2 more)\n"
                "  Relationship evolution:\n"
                "    - OWEN: closer\n");
}

TEST(ContextTest, RelationshipArcs) {
  auto evidence = std::make_shared<MemoryEvidence>();
  CoverageContextRequest req;
  req.Evidence = evidence;
  req.Graph = relationships::Graph{};
  // Ten edges with weights 20 down to 11. With the default limit of 8, c_00 to c_07 are shown, and
  // c_08 and c_09 appear only in the closing count.
  for (int i = 0; i < 10; ++i) req.Graph->edges.push_back(edge("c_a", base::Sprintf("c_%02d", i), 20 - i));
  relationships::Synthesis full;
  full.relationship_type = "rivals";
  full.trajectory = "from   wary\nto close";
  full.confidence = "high";
  evidence->syntheses["c_a__c_00"] = full;
  relationships::Synthesis unsure = full;
  // An empty confidence is printed as "unknown" and an empty trajectory drops the Arc line; the
  // type alone still makes this a synthesized entry.
  unsure.confidence = "";
  unsure.trajectory = "";
  evidence->syntheses["c_a__c_01"] = unsure;
  relationships::Synthesis skipped = full;
  // A synthesis marked skipped is ignored although its type and trajectory are filled in.
  skipped.skipped = true;
  evidence->syntheses["c_a__c_02"] = skipped;
  relationships::Synthesis empty;
  // Confidence without a type or a trajectory says nothing about the pair, so the edge falls back
  // to co-appearance.
  empty.confidence = "low";
  evidence->syntheses["c_a__c_03"] = empty;
  // A read error costs only the synthesis of this one edge: it is rendered as co-appearance and
  // the assembly carries on.
  evidence->failing = "c_a__c_04";
  CoverageContext c = assemble(req);
  const std::string& t = c.RelationshipArcs;
  EXPECT_EQ(t.substr(0, t.find("c_02")),
            "\nc_a ↔ c_00 (20 shared scenes) [confidence: high]\n  Type: rivals\n  Arc: from wary to close\n"
            "\nc_a ↔ c_01 (19 shared scenes) [confidence: unknown]\n  Type: rivals\n"
            "\nc_a ↔ ");
  EXPECT_NE(t.find("\nc_a ↔ c_02 (18 shared scenes): co-appearance only\n"), std::string::npos);
  EXPECT_NE(t.find("\nc_a ↔ c_03 (17 shared scenes): co-appearance only\n"), std::string::npos);
  EXPECT_NE(t.find("\nc_a ↔ c_04 (16 shared scenes): co-appearance only\n"), std::string::npos);
  EXPECT_EQ(t.find("c_08"), std::string::npos);
  EXPECT_TRUE(
      t.ends_with("c_07 (13 shared scenes): co-appearance only\n\n(… and 2 weaker relationships not detailed)\n"))
      << t;
  // The counts cover the edges shown, not the whole graph: c_00 and c_01 are synthesized and the
  // other six are not, which makes 8 of 10.
  EXPECT_EQ(c.Counts.RelationshipsSynthesized, 2);
  EXPECT_EQ(c.Counts.RelationshipsCoappearance, 6);

  // Equal weights: by a, then by b.
  relationships::Graph g;
  g.edges = {edge("c_b", "c_c", 1), edge("c_a", "c_c", 1), edge("c_a", "c_b", 1)};
  std::vector<relationships::Edge> order = strongestEdges(g);
  EXPECT_EQ(order[0].a + order[0].b + order[1].a + order[1].b + order[2].a + order[2].b, "c_ac_bc_ac_cc_bc_c");
  req.MaxRelationships = 1;
  // The request still holds the ten-edge graph, so a limit of 1 leaves 9 undetailed.
  EXPECT_TRUE(assemble(req).RelationshipArcs.ends_with("(… and 9 weaker relationships not detailed)\n"));
}

TEST(ContextTest, TextFunctionsAndLocationBodies) {
  // The input holds a no-break space and a line separator, so trimming or splitting on ASCII white
  // space alone would not pass.
  EXPECT_EQ(collapseWhitespace("  a \u00a0 b\u2028c\n"), "a b c");
  // Three characters but six bytes: the limit counts characters, and a text exactly at the limit
  // stays whole.
  EXPECT_EQ(truncateRune("ééé", 3), "ééé");
  EXPECT_EQ(truncateRune("éééé", 3), "éé…");
  std::string big = std::string(2999, 'a') + "é" + std::string(2000, 'b');  // é straddles byte 3000
  // The two bytes of é sit at offsets 2999 and 3000. Cutting at 3000 would split it, so the whole
  // character goes and 2999 bytes remain. The marker is added on top of the limit.
  EXPECT_EQ(truncateRuneSafe(big, 3000), std::string(2999, 'a') + "<truncated>");
  EXPECT_EQ(truncateRuneSafe("short", 3000), "short");
  EXPECT_EQ(stripJSONFences(" ```json\n{\"a\":1}\n``` "), "{\"a\":1}");
  EXPECT_EQ(stripJSONFences("```\n{}\n```"), "{}");

  std::map<std::string, std::string> bodies = {{"loc_b", "```json\n{\"b\":2}\n```"}, {"loc_a", "{\"a\":1}"}};
  // Entries follow the id order of the map, not the order written above. Each one starts and ends
  // with a line break, which gives the blank line between them.
  EXPECT_EQ(joinAnalysisBodies(bodies), "\n[id=loc_a]\n{\"a\":1}\n\n[id=loc_b]\n{\"b\":2}\n");
  std::string body(5000, 'z');
  body[2999] = '\xc3';  // a two-byte character across the cut
  body[3000] = '\xa9';
  std::string joined = joinAnalysisBodies({{"loc", body}});
  EXPECT_EQ(joined, "\n[id=loc]\n" + std::string(2999, 'z') + "<truncated>\n");

  auto evidence = std::make_shared<MemoryEvidence>();
  evidence->locations = bodies;
  CoverageContextRequest req;
  req.Evidence = evidence;
  CoverageContext c = assemble(req);
  EXPECT_EQ(c.Counts.LocationsLoaded, 2);
  EXPECT_EQ(c.LocationIntelligence, joinAnalysisBodies(bodies));
}

TEST(ContextTest, PackageEvidenceReadsFiles) {
  tolq::InitLibrary();
  base::ScopedTempDir dir;
  PackageEvidence evidence(dir.path());
  const base::Context& ctx = base::Background();
  base::Result<std::optional<journey::CharacterJourney>> none = evidence.CharacterJourney(ctx, "c_1");
  // A file that does not exist gives a successful result without a value.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // An undecodable journey file is treated like a missing one, so a damaged document cannot stop
  // an assembly.
  graph::WriteTestFile(tolq::AnalysisDocumentPath(dir.path(), "character-journey", "c_1"), "not json");
  base::Result<std::optional<journey::CharacterJourney>> bad = evidence.CharacterJourney(ctx, "c_1");
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(bad->has_value());
  graph::WriteTestFile(tolq::AnalysisDocumentPath(dir.path(), "character-journey", "c_2"),
                       R"({"beginning_state":"alone","arc_quality":"complete"})");
  base::Result<std::optional<journey::CharacterJourney>> good = evidence.CharacterJourney(ctx, "c_2");
  ASSERT_TRUE(good.ok());
  ASSERT_TRUE(good->has_value());
  EXPECT_EQ((*good)->BeginningState, "alone");

  graph::WriteTestFile(relationships::SynthesisPath(dir.path(), "c_1__c_2"),
                       R"({"relationship_type":"siblings","confidence":"high"})");
  base::Result<std::optional<relationships::Synthesis>> s = evidence.RelationshipSynthesis(ctx, "c_1__c_2");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->relationship_type, "siblings");
  // A folder where the file should be is a read error, not absence.
  std::filesystem::create_directories(relationships::SynthesisPath(dir.path(), "c_1__c_3"));
  base::Result<std::optional<relationships::Synthesis>> broken = evidence.RelationshipSynthesis(ctx, "c_1__c_3");
  ASSERT_FALSE(broken.ok());
  // The message must start with the method's name and the edge key; the text after the colon comes
  // from the failed read and is left open.
  EXPECT_EQ(broken.error().message().rfind("RelationshipSynthesis c_1__c_3: ", 0), 0u);

  // No location analysis has been written to this folder, and that must be absence rather than a
  // listing error.
  base::Result<std::optional<std::map<std::string, std::string>>> locations = evidence.LocationAnalyses(ctx);
  ASSERT_TRUE(locations.ok()) << locations.error().message();
  EXPECT_FALSE(locations->has_value());
}

}  // namespace
}  // namespace tools::bot::coverage
