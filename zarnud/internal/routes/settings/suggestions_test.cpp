/*
 * Runs Suggest over a table of situations and compares the suggestion's JSON text with the
 * expected one. A row sets the feature, configuration, preference and voice renderers, and its
 * script marks providers as connected or installed and routes as ready; what is not scripted
 * counts as not ready. Language candidates come from the real provider catalogue and feature
 * table, so a change of ranks, default models or capabilities there can change the expected rows.
 */
#include "zarnud/internal/routes/settings/suggestions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "zarnud/internal/routes/settings/settings_testing.h"

namespace zarnud::api {
namespace {

// An unknown id fails the test but still returns a valid reference, to the table's first feature,
// so the caller can carry on.
const settings::Feature& feature(const std::string& id) {
  for (const settings::Feature& f : settings::FeatureTable()) {
    if (f.ID == id) return f;
  }
  ADD_FAILURE() << id;
  return settings::FeatureTable().front();
}

// Not normalised, so these two are the only routes the configuration holds.
settings::Config decisionsOn(const std::string& provider, const std::string& model) {
  settings::Config c;
  c.provider_profiles["decision.presence"] = {provider, model};
  c.provider_profiles["decision.same_entity"] = {provider, model};
  return c;
}

TEST(SuggestionsTest, WhatEachFeatureIsSuggested) {
  // The local renderer is listed first on purpose of the "nothing ready" row: the hosted one can
  // win there only through the sort, not through its place in the list.
  const std::vector<settings::TaskRoute> renderers = {{"zarnu-synth", ""}, {"gemini-tts", "gemini-3.8-flash-tts"}};
  // Normalising an empty configuration fills in the decision routes, on openrouter. Rows with {}
  // instead have no route at all.
  const settings::Config defaults = settings::Normalize({});
  struct Row {
    const char* name;
    const char* feature;
    settings::Config config;
    std::string preference;
    std::function<void(ScriptedRouting&)> script;
    std::vector<settings::TaskRoute> renderers;
    std::string want;  // JSON, "null" for none
  } rows[] = {
      {"cloud leaves no local renderer", "voices", {}, "cloud", {}, {{"zarnu-synth", ""}}, "null"},
      {"local keeps the local renderers; one not ready is installed",
       "voices",
       {},
       "local",
       {},
       renderers,
       R"({"provider":"zarnu-synth","model":"","local":true,"next":"install"})"},
      {"a ready local renderer before a connected hosted one",
       "voices",
       {},
       "hybrid",
       [](ScriptedRouting& s) {
         // Both are ready, so the general order would put the hosted one first; only the extra
         // rule for voices lets zarnu-synth win.
         s.Answer("media.voice", "zarnu-synth", "", true);
         s.Answer("media.voice", "gemini-tts", "gemini-3.8-flash-tts", true);
       },
       renderers,
       R"({"provider":"zarnu-synth","model":"","local":true,"next":"ready"})"},
      {"nothing ready: hosted before local",
       "voices",
       {},
       "hybrid",
       {},
       renderers,
       R"({"provider":"gemini-tts","model":"gemini-3.8-flash-tts","local":false,"next":"connect-key"})"},
      {"the connected one, whatever the ranks",
       "ask",
       defaults,
       "cloud",
       [](ScriptedRouting& s) { s.Connect("deepseek"); },
       {},
       R"({"provider":"deepseek","model":"deepseek-flash","local":false,"next":"ready"})"},
      {"the smaller rank among connected ones",
       "ask",
       defaults,
       "cloud",
       [](ScriptedRouting& s) {
         // Coverage is compared before rank, so this row also needs deepseek to cover no more
         // enabled features than openai-codex.
         s.Connect("deepseek");
         s.Connect("openai-codex");
       },
       {},
       R"({"provider":"openai-codex","model":"gpt-6-luna","local":false,"next":"ready"})"},
      {"unranked ones by id",
       "ask",
       defaults,
       "cloud",
       [](ScriptedRouting& s) {
         // openai is connected first and still loses: the order of connecting plays no part, and
         // "deepseek" sorts before "openai".
         s.Connect("openai");
         s.Connect("deepseek");
       },
       {},
       R"({"provider":"deepseek","model":"deepseek-flash","local":false,"next":"ready"})"},
      {"nothing connected: the widest coverage, with a key",
       "ask",
       defaults,
       "cloud",
       {},
       {},
       R"({"provider":"openrouter","model":"deepseek/deepseek-v4.1-flash","local":false,"next":"connect-key"})"},
      {"a decision route on an installed local server not ready: download",
       "analyse",
       decisionsOn("ollama", "phi"),
       "cloud",
       [](ScriptedRouting& s) {
         // openrouter is connected and wins as ready. The decision route on ollama is then found
         // installed but not ready, which gives "download", and next_provider names ollama because
         // it differs from the suggested provider. The "cloud" preference does not prevent this.
         s.Connect("openrouter");
         s.Install("ollama");
       },
       {},
       R"({"provider":"openrouter","model":"deepseek/deepseek-v4.1-flash","local":false,"next":"download",)"
       R"("next_provider":"ollama"})"},
      {"a decision route that signs in only",
       "analyse",
       decisionsOn("openai-codex", "gpt-6-luna"),
       "cloud",
       [](ScriptedRouting& s) { s.Connect("openrouter"); },
       {},
       R"({"provider":"openrouter","model":"deepseek/deepseek-v4.1-flash","local":false,"next":"sign-in",)"
       R"("next_provider":"openai-codex"})"},
      {"a decision route of the suggested provider itself",
       "analyse",
       defaults,
       "cloud",
       [](ScriptedRouting& s) { s.Connect("openrouter"); },
       {},
       R"({"provider":"openrouter","model":"deepseek/deepseek-v4.1-flash","local":false,"next":"connect-key"})"},
      {"no decision route at all",
       "analyse",
       {},
       "cloud",
       [](ScriptedRouting& s) { s.Connect("openrouter"); },
       {},
       R"({"provider":"openrouter","model":"deepseek/deepseek-v4.1-flash","local":false,"next":"connect-key"})"},
      {"every decision route ready",
       "analyse",
       defaults,
       "cloud",
       [](ScriptedRouting& s) {
         // Connecting alone is not enough, as the row with the same connection and no answers
         // shows by ending at "connect-key". Both decision routes need an answer, since the first
         // one not ready sets the step.
         s.Connect("openrouter");
         s.Answer("decision.presence", "openrouter", "typesafe/jev-1.13", true);
         s.Answer("decision.same_entity", "openrouter", "typesafe/jev-1.13", true);
       },
       {},
       R"({"provider":"openrouter","model":"deepseek/deepseek-v4.1-flash","local":false,"next":"ready"})"},
      {"a local server that is not installed",
       "analyse",
       defaults,
       "local",
       {},
       {},
       R"({"provider":"ollama","model":"hermes3:8b","local":true,"next":"install"})"},
      {"a local server installed whose route is ready, then the decisions",
       "analyse",
       defaults,
       "local",
       [](ScriptedRouting& s) {
         // Installing alone would leave the step at "download"; the answer for analysis.text makes
         // ollama ready. The default decision routes on openrouter come next, so a key for a
         // hosted provider is asked for even under "local".
         s.Install("ollama");
         s.Answer("analysis.text", "ollama", "hermes3:8b", true);
       },
       {},
       R"({"provider":"ollama","model":"hermes3:8b","local":true,"next":"connect-key","next_provider":"openrouter"})"},
  };
  for (const Row& row : rows) {
    // A new record for each row keeps one row's connections and answers out of the next.
    ScriptedRouting s;
    if (row.script) row.script(s);
    std::optional<Suggestion> got =
        Suggest(feature(row.feature), row.config, s.Routing(RoutableCapabilities(), row.renderers), row.preference);
    // Comparing text also checks the order of members and that an empty next_provider is left out.
    EXPECT_EQ(got ? jsonx::Marshal(*got).value() : "null", row.want) << row.name;
  }
}

}  // namespace
}  // namespace zarnud::api
