#include "zarnu-tui/internal/zarnud/mapping.h"

#include <gtest/gtest.h>

namespace tui::zarnud {
namespace {

using Strings = std::vector<std::string>;

TEST(MappingTest, SceneDocuments) {
  base::Result<domain::SceneAnalysis> a = mapSceneAnalysis(R"({
    "title": "Dock", "summary": "s", "_provenance": {"model": "m"},
    "narrative": {"story_role": "inciting", "themes": ["loss", "loss"]},
    "structure": {"estimated_runtime_minutes": 3, "length_pages": 1.5},
    "characters": {"speaking": [{"name": "Mara"}], "non_speaking": [{"name": "Guard", "reason": "asleep"}, {"name": "Cat"}]}
  })");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->title, "Dock");
  EXPECT_EQ(a->narrative_role, "inciting");
  EXPECT_EQ(a->themes, (Strings{"loss", "loss"}));
  EXPECT_EQ(a->estimated_runtime, "3");
  EXPECT_EQ(a->length_pages, "1.5");
  EXPECT_EQ(a->speaking_chars, Strings{"Mara"});
  EXPECT_EQ(a->non_speaking_chars, (Strings{"Guard", "Cat"}));
  EXPECT_EQ(a->non_speaking_details, (Strings{"asleep", ""}));

  const std::pair<std::string, std::string> values[] = {
      {"\"about two\"", "about two"}, {"true", "true"}, {"null", ""}, {"0.75", "0.75"}, {"[1, 2]", "[1,2]"},
      {"{\"a\": 1}", "{\"a\":1}"},
  };
  for (const auto& [json, want] : values) {
    base::Result<domain::SceneAnalysis> v = mapSceneAnalysis("{\"structure\": {\"length_pages\": " + json + "}}");
    ASSERT_TRUE(v.ok()) << json;
    EXPECT_EQ(v->length_pages, want) << json;
  }
}

TEST(MappingTest, FlatDocumentsAndFailures) {
  base::Result<domain::CharacterAnalysis> c =
      mapCharacterAnalysis(R"({"summary": "lead", "traits": ["brave"], "genre_fit": "noir", "extra": 1})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->summary, "lead");
  EXPECT_EQ(c->traits, Strings{"brave"});
  EXPECT_EQ(c->genre_fit, "noir");
  base::Result<domain::LocationAnalysis> l = mapLocationAnalysis(R"({"atmosphere": "cold", "symbols": ["bell"]})");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->atmosphere, "cold");
  EXPECT_EQ(l->symbols, Strings{"bell"});

  EXPECT_EQ(mapCharacterAnalysis("[1]").error().message().rfind("parse character analysis: ", 0), 0u);
  EXPECT_EQ(mapLocationAnalysis(R"({"traits": "brave"})").error().message().rfind("parse location analysis: ", 0), 0u);
  EXPECT_EQ(mapSceneAnalysis(R"({"title": "a", "title": "b"})").error().message().rfind("parse scene analysis: ", 0),
            0u);
  EXPECT_FALSE(mapSceneAnalysis(R"({"summary": 3})").ok());
}

}  // namespace
}  // namespace tui::zarnud
