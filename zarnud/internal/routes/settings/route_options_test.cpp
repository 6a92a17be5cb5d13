/*
 * Tests BuildRouteOptions against a scripted routing, so that no real provider, credential or
 * server is consulted. The first test runs a table of cases and compares the JSON text of one
 * option, or of the whole list, with the expected text. The second proves that the readiness
 * checks overlap in time: it counts the checks in one run, then repeats the run with checks that
 * block until that many have arrived.
 */
#include "zarnud/internal/routes/settings/route_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/timescale_testing.h"
#include "zarnud/internal/routes/settings/settings_testing.h"

namespace zarnud::api {
namespace {

using namespace std::chrono_literals;

// A scripted verdict for one provider and model of the row's task. Routes without one are expected
// to be refused with the sentence notReady builds, so a row lists only the routes that should
// pass.
struct Answer {
  std::string provider, model;
  bool ready;
};

// One case of the table. A default current route has an empty provider and model, which means the
// task has no route yet and withCurrentRoute adds nothing.
struct Row {
  const char* name;
  std::string task;
  settings::TaskRoute current;
  bool basic = false;
  std::map<std::string, std::vector<modelsync::ModelDetail>> listed;  // the sync cache
  std::vector<Answer> answers;
  std::vector<settings::TaskRoute> renderers;
  bool without_check = false;  // the routing has no check for the task
  std::string provider;        // the option to compare; "" compares the list
  std::string want;            // its JSON; "" when it must be absent
  bool last = false;           // the option must end the list
};

// The slash stays when the route has no model, so a check on the provider alone reads "ollama/ is
// not ready for analysis.text".
std::string notReady(const std::string& route, const std::string& task) { return route + " is not ready for " + task; }

TEST(RouteOptionsTest, OptionsOfATask) {
  const std::string voice_model = "mlx-community/Qwen3-TTS-12Hz-1.7B-Base-8bit";
  // The text expected when the routing holds no check at all for the task, as opposed to a check
  // that refuses.
  const std::string unavailable = "readiness for analysis.text is unavailable in this daemon";
  // Values follow the field order of Row, and the JSON must match to the character, field order
  // included. Texts containing a parenthesis followed by a quote, such as "Provider default (GPT-6
  // Luna)", use the R"j( delimiter, since a plain raw string would end there. In the openai-codex
  // case only the "" model is scripted as ready: the named model keeps its refusal, yet the
  // provider turns ready with an empty reason.
  const Row rows[] = {
      {"no provider with catalogue models", "media.image", {}, false, {}, {}, {}, false, "", "[]"},
      {"live ids: :latest kept, others and models without the task dropped",
       "analysis.text",
       {},
       false,
       {{"ollama",
         {{"hermes3:8b:latest", "Hermes 3 8B", "", {"analysis.text"}, {}, false},
          {"stray", "Stray", "", {"analysis.text"}, {}, false},
          {"gemma4:31b", "Gemma 4 31B", "", {}, {}, false}}}},
       {},
       {},
       false,
       "ollama",
       R"({"provider":"ollama","title":"Ollama","ready":false,"reason":")" +
           notReady("ollama/hermes3:8b:latest", "analysis.text") +
           R"(","models":[{"id":"hermes3:8b:latest","name":"Hermes 3 8B","ready":false,"reason":")" +
           notReady("ollama/hermes3:8b:latest", "analysis.text") + R"("}],"local":true})"},
      {"a local lister with nothing cached is judged without a model",
       "analysis.text",
       {},
       false,
       {},
       {},
       {},
       false,
       "ollama",
       R"({"provider":"ollama","title":"Ollama","ready":false,"reason":")" + notReady("ollama/", "analysis.text") +
           R"(","models":[],"local":true})"},
      {"the current provider's default, named after its default model",
       "analysis.text",
       {"openai-codex", ""},
       false,
       {},
       {{"openai-codex", "", true}},
       {},
       false,
       "openai-codex",
       R"({"provider":"openai-codex","title":"OpenAI Codex","ready":true,"reason":"","models":[)"
       R"({"id":"gpt-6-luna","name":"GPT-6 Luna","ready":false,"reason":")" +
           notReady("openai-codex/gpt-6-luna", "analysis.text") +
           R"j("},{"id":"","name":"Provider default (GPT-6 Luna)","ready":true,"reason":""}],"local":false})j"},
      {"the current provider's default without a default model",
       "chat.project",
       {"openai", ""},
       false,
       {},
       {{"openai", "gpt-6-luna", true}},
       {},
       false,
       "openai",
       R"({"provider":"openai","title":"OpenAI Platform","ready":true,"reason":"","models":[)"
       R"({"id":"gpt-6.1-sol","name":"GPT-6.1 Sol","ready":false,"reason":")" +
           notReady("openai/gpt-6.1-sol", "chat.project") +
           R"("},{"id":"gpt-6-luna","name":"GPT-6 Luna","ready":true,"reason":""},)"
           R"({"id":"","name":"Provider default","ready":false,"reason":")" +
           notReady("openai/", "chat.project") + R"("}],"local":false})"},
      {"a current provider not listed comes last",
       "analysis.text",
       {"nosuch", ""},
       false,
       {},
       {},
       {},
       false,
       "nosuch",
       R"({"provider":"nosuch","title":"nosuch","ready":false,"reason":")" + notReady("nosuch/", "analysis.text") +
           R"(","models":[{"id":"","name":"No model selected","ready":false,"reason":")" +
           notReady("nosuch/", "analysis.text") + R"("}],"local":false})",
       true},
      {"a current model already listed adds nothing; the first model's reason",
       "analysis.text",
       {"openai", "gpt-6-luna"},
       false,
       {},
       {},
       {},
       false,
       "openai",
       R"({"provider":"openai","title":"OpenAI Platform","ready":false,"reason":")" +
           notReady("openai/gpt-6.1-sol", "analysis.text") +
           R"(","models":[{"id":"gpt-6.1-sol","name":"GPT-6.1 Sol","ready":false,"reason":")" +
           notReady("openai/gpt-6.1-sol", "analysis.text") +
           R"("},{"id":"gpt-6-luna","name":"GPT-6 Luna","ready":false,"reason":")" +
           notReady("openai/gpt-6-luna", "analysis.text") + R"("}],"local":false})"},
      {"voice renderers A, B, A",
       "media.voice",
       {},
       false,
       {},
       {{"zarnu-synth", "", true}},
       {{"zarnu-synth", ""}, {"gemini-tts", "gemini-3.8-flash-tts"}, {"zarnu-synth", voice_model}},
       false,
       "",
       R"j([{"provider":"zarnu-synth","title":"Zarnu Synth (local)","ready":true,"reason":"","models":[)j"
       R"({"id":"","name":"Chosen per voice","ready":true,"reason":""},)"
       R"({"id":")" +
           voice_model + R"j(","name":"Qwen3-TTS 1.7B Base, voice cloning (MLX, 8-bit)","ready":false,"reason":")j" +
           notReady("zarnu-synth/" + voice_model, "media.voice") +
           R"("}],"local":true},{"provider":"gemini-tts","title":"Gemini TTS","ready":false,"reason":")" +
           notReady("gemini-tts/gemini-3.8-flash-tts", "media.voice") +
           R"(","models":[{"id":"gemini-3.8-flash-tts","name":"Gemini 3.8 Flash TTS","ready":false,"reason":")" +
           notReady("gemini-tts/gemini-3.8-flash-tts", "media.voice") + R"("}],"local":false}])"},
      {"Basic drops a current route that runs here",
       "analysis.text",
       {"ollama", "hermes3:8b"},
       true,
       {},
       {},
       {},
       false,
       "ollama",
       ""},
      {"no check for the task",
       "analysis.text",
       {},
       false,
       {},
       {},
       {},
       true,
       "deepseek",
       R"({"provider":"deepseek","title":"DeepSeek","ready":false,"reason":")" + unavailable +
           R"(","models":[{"id":"deepseek-flash","name":"DeepSeek V4.1 Flash","ready":false,"reason":")" + unavailable +
           R"("}],"local":false})"},
  };
  for (const Row& row : rows) {
    // The script and the cache are made anew for each row, so one row's answers and listings
    // cannot leak into the next.
    ScriptedRouting script;
    for (const Answer& a : row.answers) script.Answer(row.task, a.provider, a.model, a.ready);
    std::vector<std::string> tasks;
    // Gives the routing every routable task, minus the row's own when without_check is set. That
    // is how the last row reaches the "unavailable" reason.
    for (const std::string& t : RoutableCapabilities()) {
      if (!(row.without_check && t == row.task)) tasks.push_back(t);
    }
    modelsync::Cache cache;
    for (const auto& [id, models] : row.listed) cache.SetSuccess(id, models);
    std::vector<RouteOption> options = BuildRouteOptions(row.task, row.current.provider, row.current.model, row.basic,
                                                         script.Routing(tasks, row.renderers), cache);
    // Comparing the whole list pins the order and number of options too; comparing one option
    // leaves the other providers of the catalogue free to change.
    if (row.provider.empty()) {
      EXPECT_EQ(jsonx::Marshal(options).value(), row.want) << row.name;
      continue;
    }
    auto it =
        std::find_if(options.begin(), options.end(), [&](const RouteOption& o) { return o.Provider == row.provider; });
    // An empty want means the provider must be gone. As such a row is a Basic one, no other local
    // provider may remain either.
    if (row.want.empty()) {
      EXPECT_EQ(it, options.end()) << row.name;
      EXPECT_TRUE(std::none_of(options.begin(), options.end(), [](const RouteOption& o) { return o.Local; }))
          << row.name;
      continue;
    }
    // ASSERT rather than EXPECT, because the next line dereferences the iterator and must not do
    // so at end(). A failure here ends the test, so later rows do not run.
    ASSERT_NE(it, options.end()) << row.name;
    EXPECT_EQ(jsonx::Marshal(*it).value(), row.want) << row.name;
    // Checks that withCurrentRoute appends an unlisted provider after the listed ones instead of
    // putting it in front.
    if (row.last) {
      EXPECT_EQ(it + 1, options.end()) << row.name;
    }
  }
}

TEST(RouteOptionsTest, EveryCheckOfATaskRunsAtOnce) {
  // Ten models for one task: every check waits until all ten have arrived,
  // which a build that asks one after another never reaches.
  std::vector<modelsync::ModelDetail> ten;
  // Only these four ids are cached, and a listed model becomes a row only if the catalogue has it
  // too. They give at most four of the ten checks and the unknown current provider gives one, so
  // at least five come from other providers.
  for (const char* id :
       {"openai/gpt-oss-120b", "deepseek/deepseek-v4.1-flash", "qwen/qwen3.8-flash", "z-ai/glm-5.3-flash"}) {
    ten.push_back({id, "", "", {"analysis.text"}, {}, false});
  }
  modelsync::Cache cache;
  cache.SetSuccess("openrouter", ten);
  ScriptedRouting count;
  // This first run only counts. The provider "nosuch" with no model adds a row of its own, so an
  // unlisted current route is part of the count as well.
  size_t n = BuildRouteOptions("analysis.text", "nosuch", "", false, count.Routing(), cache).size();
  // More than one option is required so that the overlap is shown across providers, not just among
  // the models of a single one.
  ASSERT_GT(n, 1u);
  const size_t checks = count.Calls().size();
  ASSERT_EQ(checks, 10u);
  // The second routing blocks in each check. The mutex guards arrived and all, which the checks
  // change from their own threads.
  ScriptedRouting latch;
  std::mutex mu;
  std::condition_variable cv;
  size_t arrived = 0;
  bool all = true;
  latch.OnCall([&] {
    // wait_for releases this lock while it waits, which lets the other checks come in and count
    // themselves. The tenth arrival finds the condition already true and does not wait. If the
    // checks ran in turn, the first would time out with arrived at 1 and clear all; the remaining
    // nine would then pass straight through, so a failure costs one time limit instead of ten.
    std::unique_lock<std::mutex> hold(mu);
    ++arrived;
    cv.notify_all();
    // Once one check has waited in vain, the others need not wait too.
    if (all && !cv.wait_for(hold, base::ScaledBound(10s), [&] { return arrived >= checks; })) all = false;
  });
  // Uses the same arguments and cache as the counting run. With a different set of checks the
  // expected number might never arrive, and the test would fail for the wrong reason.
  BuildRouteOptions("analysis.text", "nosuch", "", false, latch.Routing(), cache);
  EXPECT_TRUE(all) << "only " << arrived << " of " << checks << " checks ran at once";
}

}  // namespace
}  // namespace zarnud::api
