/*
 * Pins the exact wording and behaviour of the shipped questions: digests, loading errors, the
 * classification round trip and scene line ranges. Expected strings are written out in full, so an
 * edit to the embedded document or to a message shows up here. The last test ties the provider
 * catalogue's measured presence models to the same digest.
 */
#include "zarnu-tools/code/src/decision/questions/questions.h"

#include <gtest/gtest.h>

#include <string>

#include "providercatalog/embedded.h"

namespace tools::decision::questions {
namespace {

// The versions below were computed independently with Python's hashlib over
// the shipped document (instructions, then NUL key NUL criterion per option).
TEST(QuestionsTest, PredicateVersionsMatchAnIndependentDigest) {
  EXPECT_EQ(PresencePredicateVersion(), "presence-3990549aefbb");
  EXPECT_EQ(ClassifyPredicateVersion(), "classify-51130b72973d");
  EXPECT_EQ(RelationPredicateVersion(), "relation-f408260bd0d2");
  const Record presence = Load()->at("decision.presence");
  // The same record with its options in the other order gives another digest, so order belongs to
  // the identity of a question.
  EXPECT_EQ(*PredicateVersion({"mentioned", "present"}, presence), "presence-a465b9a1e605");
  Record other = presence;
  // A new version label with unchanged wording keeps the digest.
  other.version = "2.0.0";
  EXPECT_EQ(*PredicateVersion({"present", "mentioned"}, other), "presence-3990549aefbb");
  // Changed criteria under the same keys must change it.
  other.criteria = R"({"present":"x","mentioned":"y"})";
  EXPECT_NE(*PredicateVersion({"present", "mentioned"}, other), "presence-3990549aefbb");
  EXPECT_EQ(PredicateVersion({"present"}, presence).error().message(),
            "decision: decision.presence offers 2 options, the order names 1");
  // Two names for two options pass the size check; the repeat is what fails.
  EXPECT_EQ(PredicateVersion({"present", "present"}, presence).error().message(),
            "decision: decision.presence does not offer \"present\" exactly once");
  // The type error comes from ChoiceOptions and gains the outer "decision: " prefix on its way up.
  other.type = "scale";
  EXPECT_EQ(PredicateVersion({"present", "mentioned"}, other).error().message(),
            "decision: questions: decision.presence is a scale, not a choice");
}

TEST(QuestionsTest, CatalogueLoading) {
  base::Result<Catalog> c = Load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->size(), 4u);
  EXPECT_EQ(c->at("decision.same_entity").ChoiceOptions()->size(), 3u);
  // Records with nothing but a capability load without complaint, so the repeat is the only error
  // here.
  base::Result<Catalog> twice = LoadText(R"({"questions":[{"capability":"a"},{"capability":"a"}]})");
  EXPECT_EQ(twice.error().message(), "questions: a is recorded twice");
  // Only the prefix is compared, because the rest is the JSON parser's own wording.
  EXPECT_EQ(LoadText("{").error().message().rfind("questions: decode the embedded catalog: ", 0), 0u);
}

TEST(QuestionsTest, ClassifyRequestAndAnswers) {
  // The quotes in the first phrase show that %q escapes the words, while the line text goes into
  // the state as it is.
  Request r = ClassifyRequest({{"the \"Boss\"", 12, "BOB sees the \"Boss\"."}, {"kitchen", 14, "In the kitchen."}});
  EXPECT_TRUE(r.state.Valid());
  EXPECT_EQ(r.state.String(),
            "Items extracted from one screenplay scene. Each item is the exact words, then the line they appear in.\n\n"
            "item1: \"the \\\"Boss\\\"\", line 12: BOB sees the \"Boss\".\n"
            "item2: \"kitchen\", line 14: In the kitchen.\n");
  ASSERT_EQ(r.questions.size(), 2u);
  EXPECT_EQ(r.questions.at("item1").prompt,
            "What kind of thing do the words \"the \\\"Boss\\\"\" (item1) name, as used in their line?");
  EXPECT_EQ(r.questions.at("item2").options.size(), 4u);
  EXPECT_TRUE(ClassifyRequest({}).questions.empty());

  Response resp;
  // Two of the four options have no probability, which is allowed.
  resp.answers["item1"] = Choice{"place", {{"place", 0.7}, {"object", 0.3}}, 0.7};
  // The choice is in its distribution, so the first check passes and the unoffered castle is
  // caught by the second.
  resp.answers["item2"] = Choice{"place", {{"place", 0.7}, {"castle", 0.3}}, 0.7};
  // none is a valid option, but its own distribution lacks it.
  resp.answers["item3"] = Choice{"none", {{"place", 1.0}}, 0.7};
  EXPECT_TRUE(ClassifyAnswer(resp, 0).ok());
  EXPECT_EQ(ClassifyAnswer(resp, 1).error().message(), "decision: distribution includes unsupplied option \"castle\"");
  EXPECT_EQ(ClassifyAnswer(resp, 2).error().message(), "decision: answer \"none\" is absent from its distribution");
  // Index 3 looks for item4, which was never answered.
  EXPECT_EQ(ClassifyAnswer(resp, 3).error().message(), "decision: no item4 answer");
}

TEST(QuestionsTest, PresenceText) {
  // Four lines: a, b, c and the empty one after the final line feed.
  const std::string src = "a\r\nb\r\nc\n";
  EXPECT_EQ(*PresenceSceneText(src, 2, 2), "b\n");
  // The empty fourth line also gets its line feed, hence two at the end.
  EXPECT_EQ(*PresenceSceneText(src, 1, 4), "a\nb\nc\n\n");
  for (auto [first, last] : {std::pair<int64_t, int64_t>{0, 1}, {1, 5}, {3, 2}}) {
    EXPECT_EQ(PresenceSceneText(src, first, last).error().message(),
              "decision: presence scene lines " + std::to_string(first) + ".." + std::to_string(last) +
                  " are outside the 4-line source");
  }
  Question q = PresenceQuestion("ANNA");
  EXPECT_EQ(q.capability, "decision.presence");
  EXPECT_EQ(q.prompt, "How does this scene have the named entity? Decide from the scene text alone.\n\nEntity: ANNA");
  // Emptying the returned question's options must not reach the shared ones, so the next question
  // still has both.
  q.options.clear();
  EXPECT_EQ(PresenceQuestion("X").options.size(), 2u);
}

}  // namespace
}  // namespace tools::decision::questions

namespace tools::decision::questions {
namespace {

// The catalogue's measured presence model is pinned to the shipped wording;
// without this no measured record matches and the presence gate finds none.
TEST(QuestionsTest, CatalogueMeasuredRecordUsesTheShippedPresenceVersion) {
  base::Result<::providercatalog::Catalog> c = ::providercatalog::Load();
  ASSERT_TRUE(c.ok());
  bool found = false;
  for (const auto& m : c->measured_models) {
    // Records with other prefixes belong to other questions and are skipped.
    if (m.predicate_version.rfind("presence-", 0) == 0) {
      EXPECT_EQ(m.predicate_version, PresencePredicateVersion());
      found = true;
    }
  }
  // Without this the test would pass on a catalogue holding no presence record at all, since the
  // loop would compare nothing.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tools::decision::questions
