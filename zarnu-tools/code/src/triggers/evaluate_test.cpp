/*
 * Runs Evaluate on the default rules and compares the workflows, their order and the JSON form of
 * a dispatch. The expected lists follow the order of DefaultRules, so reordering that table breaks
 * these tests.
 */
#include "zarnu-tools/code/src/triggers/evaluate.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::triggers {
namespace {

// Builds a change with the fields the rules look at; the id follows from the sequence, so 9 gives
// "change_9".
tolq::StoryActivity change(int64_t seq, std::vector<std::string> kinds, bool source = false) {
  tolq::StoryActivity a;
  a.seq = seq;
  a.change_id = "change_" + std::to_string(seq);
  a.kind = "authoredEdit";
  a.changed = std::move(kinds);
  a.source_changed = source;
  return a;
}

TEST(EvaluateTest, TheDispatchTable) {
  struct Case {
    const char* name;
    tolq::StoryActivity change;
    std::vector<std::string> workflows;
  };
  // The first case names casting before scene, yet the scene rule's workflow comes first: the
  // order of kinds within a change has no effect. Several kinds of one rule would still give a
  // single dispatch.
  std::vector<Case> cases = {
      {"scene and casting",
       change(1, {"assets/character-casting", "story/scene"}),
       {"mark-analysis-stale", "generate-audition"}},
      {"source only", change(2, {}, true), {"mark-analysis-stale"}},
      {"composition", change(3, {"composition"}), {"reassemble-audio"}},
      {"registry and composition",
       change(4, {"composition", "story/object-registry"}),
       {"mark-analysis-stale", "reassemble-audio"}},
      {"unwatched kind", change(5, {"analysis/scene", "info"}), {}},
      {"nothing", change(6, {}), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Dispatch& d : Evaluate(DefaultRules(), {c.change})) {
      got.push_back(d.workflow);
      EXPECT_EQ(d.change.seq, c.change.seq);
    }
    EXPECT_EQ(got, c.workflows) << c.name;
  }
}

TEST(EvaluateTest, GroupedByChangeOldestFirstThenRuleOrder) {
  std::vector<Dispatch> d =
      Evaluate(DefaultRules(), {change(1, {"composition", "story/scene"}), change(2, {"assets/character-casting"})});
  // Change 1 matches the first and third rules, change 2 the second. Grouping by rule would put
  // "generate-audition" in the middle; grouping by change puts it last.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].workflow, "mark-analysis-stale");
  EXPECT_EQ(d[1].workflow, "reassemble-audio");
  EXPECT_EQ(d[2].workflow, "generate-audition");
  EXPECT_EQ(d[2].change.seq, 2);
  // A rule without SourceChange ignores a source change.
  EXPECT_FALSE(matches(DefaultRules()[2], change(3, {}, true)));
}

TEST(EvaluateTest, DispatchJSONCarriesTheWholeChange) {
  Dispatch d{"generate-audition", change(9, {"assets/character-casting"})};
  d.change.at = "2026-03-01T09:30:00Z";
  d.change.actor = "zarnu-tools";
  d.change.parent_seq = 8;
  // Compared as exact text, so key order counts, and a false source_changed is expected to leave
  // no key.
  EXPECT_EQ(*jsonx::Marshal(d),
            R"({"workflow":"generate-audition","change":{"seq":9,"changeId":"change_9","at":"2026-03-01T09:30:00Z",)"
            R"("kind":"authoredEdit","actor":"zarnu-tools","parentSeq":8,"changed":["assets/character-casting"]}})");
}

}  // namespace
}  // namespace tools::triggers
