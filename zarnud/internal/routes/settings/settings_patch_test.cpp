/*
 * Sends settings requests to a running test daemon and compares both the answer and the
 * configuration file left on disk. Each test first writes the file it needs, so the daemon meets a
 * known stored state. Refusals must leave that file as it was, down to the byte, while accepted
 * patches must merge into it and keep unknown keys. The last two tests turn to the update lock:
 * one has another process hold it, the other lets two clients write at once.
 */
#include "zarnud/internal/routes/settings/settings_patch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/process_testing.h"
#include "base/timescale_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What normalising an empty configuration adds to the answer. It has no outer braces, so a test
// can put it inside an object.
const char kNormalDefaults[] =
    R"("provider_profiles":{"decision.presence":{"provider":"openrouter","model":"typesafe/jev-1.13"},)"
    R"("decision.same_entity":{"provider":"openrouter","model":"typesafe/jev-1.13"}})";

class SettingsPatchEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no request goes to a daemon
    // that did not start.
    ASSERT_TRUE(d_.Start());
    config_ = d_.zarnu_dir() + "/config.json";
  }
  // A file that cannot be read gives no value. The optional has the same type as a row's stored
  // text, so the two compare directly.
  std::optional<std::string> file() const {
    base::Result<std::string> t = base::ReadFile(config_);
    return t.ok() ? std::optional<std::string>(*t) : std::nullopt;
  }
  // Removes the file first; with no text it stays missing, which is how a test starts without any
  // configuration.
  void store(const std::optional<std::string>& text) {
    ::unlink(config_.c_str());
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before the next request is sent.
    if (text) std::ofstream(config_) << *text;
  }
  daemontest::Daemon d_;
  std::string config_;
};

TEST_F(SettingsPatchEndpointTest, RefusalsLeaveTheFileAsItWas) {
  // The stored route has model "m". The row that sends just the provider would drop the model, so
  // it counts as a changed route, although the provider is the same.
  const std::string basic =
      R"({"provider_profiles":{"analysis.text":{"provider":"openrouter","model":"m"}},"setup":{"path":"basic"}})";
  const std::string basic_reason =
      "Analysis follows your configuration in Basic — choose another configuration, or switch to Advanced in "
      "Settings to set it yourself";
  struct Row {
    const char* name;
    // The last two rows store a broken file and send an empty patch. The stored text must still be
    // decoded, so they fail with 500, an error of the file and not of the request.
    std::optional<std::string> stored;
    std::string body;
    long status;
    std::string reply;  // the whole answer, or its start when prefix
    // Set where the rest of the message is not fixed by this test, such as a decoder's own text or
    // the reason a route is not ready.
    bool prefix = false;
  } rows[] = {
      {"a null at the top", "{}", R"({"projects_root":null})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"\"projects_root\" cannot be null: omit a field to leave it )"
       R"(unchanged"}})"},
      {"names match exactly", "{}", R"({"Projects_root":"/x"})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"unknown settings key \"Projects_root\": accepted keys are )"
       R"(the settings fields only"}})"},
      {"not an object", "{}", "null", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body: want a JSON object"}})"},
      {"a locked feature", "{}", R"({"features":{"analyse":false}})", 422,
       R"({"error":{"code":"FEATURE_LOCKED","feature":"analyse","message":"Analyse my scripts is always on and )"
       R"(cannot be turned off"}})"},
      {"a null switch", "{}", R"({"features":{"voices":null}})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"features.voices must be true or false"}})"},
      {"a switch of the wrong type", "{}", R"({"features":{"voices":"yes"}})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"invalid settings value: )", true},
      {"a null preference", "{}", R"({"inference":{"preference":null}})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"inference.preference must be \"cloud\", \"local\" or )"
       R"(\"hybrid\""}})"},
      {"an unknown engine", "{}", R"({"start_engines":{"synth-nope":true}})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"unknown on-device engine \"synth-nope\""}})"},
      {"Basic runs in the cloud", basic, R"({"inference":{"preference":"local"}})", 422,
       R"({"error":{"capability":"","code":"ADVANCED_ONLY","message":"Running AI on this Mac is part of Advanced )"
       R"(— switch to Advanced in Settings to choose it","reason":"Running AI on this Mac is part of Advanced — )"
       R"(switch to Advanced in Settings to choose it"}})"},
      {"Basic: a changed route", basic, R"({"provider_profiles":{"analysis.text":{"provider":"openrouter"}}})", 422,
       R"({"error":{"capability":"analysis.text","code":"ADVANCED_ONLY","message":")" + basic_reason +
           R"(","reason":")" + basic_reason + R"("}})"},
      {"Basic: a removed route", basic, R"({"provider_profiles":{"analysis.text":null}})", 422,
       R"({"error":{"capability":"analysis.text","code":"ADVANCED_ONLY","message":")" + basic_reason + "\"", true},
      {"engines without a path", "{}", R"({"start_engines":{"synth-speech":true}})", 422,
       R"({"error":{"capability":"","code":"ADVANCED_ONLY","message":"On-device engines are part of Advanced — )"
       R"(switch to Advanced in Settings to choose which start with Zarnu",)",
       true},
      {"history without Advanced", R"({"setup":{"path":"basic"}})", R"({"advanced_features":{"history":true}})", 422,
       R"({"error":{"capability":"","code":"ADVANCED_ONLY","message":"Saving versions of a project is part of )"
       R"(Advanced — switch to Advanced in Settings to turn it on",)",
       true},
      {"a changed route that is not ready", R"({"setup":{"path":"advanced"}})",
       R"({"provider_profiles":{"analysis.text":{"provider":"openai","model":"gpt-6-luna"}}})", 422,
       R"({"error":{"capability":"analysis.text","code":"ROUTE_NOT_READY","message":"Analysis route not saved: )",
       true},
      {"a stored file that is not JSON", "{bad", "{}", 500,
       R"({"error":{"code":"CONFIG_UNREADABLE","message":"config )" + config_ +
           R"( is unreadable, and is left unchanged: )",
       true},
      {"a stored file that does not fit", R"({"features":"x"})", "{}", 500,
       R"({"error":{"code":"INTERNAL_ERROR","message":"stored settings are not valid: )", true},
  };
  for (const Row& row : rows) {
    // One daemon serves the whole table, so each row depends on the file being read again for its
    // request.
    store(row.stored);
    server::Reply r = d_.Do("PUT", "/api/settings", row.body);
    EXPECT_EQ(r.status, row.status) << row.name;
    if (row.prefix) {
      EXPECT_THAT(r.body, StartsWith(row.reply)) << row.name;
    } else {
      // A whole answer ends with a newline, which the rows leave out.
      EXPECT_EQ(r.body, row.reply + "\n") << row.name;
    }
    // Compares exact text, so even rewriting the same settings in another layout would fail.
    // Several rows are refused after the patch was merged in memory, and this shows that the merge
    // was not written.
    EXPECT_EQ(file(), row.stored) << row.name;
  }
  // A not-ready route's answer carries the check's reason in its fields.
  store(R"({"setup":{"path":"advanced"}})");
  server::Reply refused = d_.Do(
      "PUT", "/api/settings", R"({"provider_profiles":{"analysis.text":{"provider":"openai","model":"gpt-6-luna"}}})");
  // Describes the part of the answer that the checks below need. The nested type mirrors the JSON,
  // where the fields sit inside "error".
  struct Refusal {
    struct Body {
      std::string message, capability, reason;
      static const jsonx::RecordDesc& JsonFields() {
        static const auto* d = new jsonx::RecordDesc({jsonx::Field("message", &Body::message),
                                                      jsonx::Field("capability", &Body::capability),
                                                      jsonx::Field("reason", &Body::reason)});
        return *d;
      }
    } error;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("error", &Refusal::error)});
      return *d;
    }
  } parsed;
  // Unmarshal returns an error, so false means that the answer was decoded.
  ASSERT_FALSE(jsonx::Unmarshal(refused.body, &parsed)) << refused.body;
  EXPECT_EQ(parsed.error.capability, "analysis.text");
  EXPECT_FALSE(parsed.error.reason.empty());
  // The reason depends on the readiness check, so the expected message is built around the one
  // received rather than spelled out.
  EXPECT_EQ(parsed.error.message, "Analysis route not saved: " + parsed.error.reason +
                                      " (choose a ready route in Settings > Routing > Analysis)");
}

// Starts with no file at all, then applies a row of patches to one file and checks the final text.
// Keys the daemon does not know, here tui_theme, must come through each rewrite.
TEST_F(SettingsPatchEndpointTest, ChangesMergeAndKeepWhatTheDaemonDoesNotKnow) {
  store(std::nullopt);
  server::Reply empty = d_.Do("PUT", "/api/settings", "{}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, std::string("{") + kNormalDefaults + "}\n");
  // An empty patch on a missing file creates an empty object. The defaults seen in the answer are
  // not saved.
  EXPECT_EQ(file(), "{}");
  store(R"({"tui_theme":{"accent":"teal"},"features":{"voices":false},"setup":{"path":"advanced"},)"
        R"("provider_profiles":{"analysis.text":{"provider":"openrouter","model":"m"}}})");
  // Each step works on the file the one before it left, so their order matters. The second needs
  // no readiness check, because the on-device speech route is exempt. The third removes
  // analysis.text and leaves media.voice as the one stored route.
  struct Step {
    const char* name;
    std::string body;
  } steps[] = {
      {"a switch among others", R"({"features":{"ask":true}})"},
      {"the on-device speech route, unasked", R"({"provider_profiles":{"media.voice":{"provider":"zarnu-synth"}}})"},
      {"a route removed", R"({"provider_profiles":{"analysis.text":null}})"},
      {"engines on Advanced", R"({"start_engines":{"synth-speech":true},"projects_root":"/p"})"},
  };
  for (const Step& s : steps) {
    server::Reply r = d_.Do("PUT", "/api/settings", s.body);
    EXPECT_EQ(r.status, 200) << s.name << ": " << r.body;
  }
  // Features now holds the stored voices and the added ask, which shows a merge by member. The
  // compact input comes back indented and with its keys in alphabetical order.
  EXPECT_EQ(file(),
            "{\n"
            "  \"features\": {\n    \"ask\": true,\n    \"voices\": false\n  },\n"
            "  \"projects_root\": \"/p\",\n"
            "  \"provider_profiles\": {\n    \"media.voice\": {\n      \"provider\": \"zarnu-synth\"\n    }\n  },\n"
            "  \"setup\": {\n    \"path\": \"advanced\"\n  },\n"
            "  \"start_engines\": {\n    \"synth-speech\": true\n  },\n"
            "  \"tui_theme\": {\n    \"accent\": \"teal\"\n  }\n"
            "}");
  // Engines are refused without a path, accepted in the same body that
  // chooses Advanced; Basic may repeat a stored route.
  store("{}");
  // The stored file has no path, and an engine alone would be refused. It is accepted because the
  // path is judged after the whole body is merged.
  EXPECT_EQ(
      d_.Do("PUT", "/api/settings", R"({"setup":{"path":"advanced"},"start_engines":{"synth-kitten":true}})").status,
      200);
  store(R"({"setup":{"path":"basic"},"provider_profiles":{"analysis.text":{"provider":"openrouter","model":"m"}}})");
  // The route equals the stored one, so the Basic rule lets it pass and the readiness check skips
  // it as unchanged.
  EXPECT_EQ(
      d_.Do("PUT", "/api/settings", R"({"provider_profiles":{"analysis.text":{"provider":"openrouter","model":"m"}}})")
          .status,
      200);
}

// An update that cannot get the lock must report an error and leave the file alone, neither
// waiting for ever nor writing without the lock.
TEST_F(SettingsPatchEndpointTest, AHeldLockFailsThePatch) {
  store(R"({"projects_root":"/a"})");
  // Another process holds the lock until the test lets it go: it says
  // "held" once it has the lock, then waits for its input to end.
  base::InteractiveChild holder({"/usr/bin/flock", config_ + ".lock", "/bin/sh", "-c", "echo held; exec cat"});
  ASSERT_TRUE(holder.started());
  // Waiting for this line makes sure the lock is taken before the request goes out; otherwise the
  // daemon could win the race and the patch would succeed.
  ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "held");
  server::Reply r = d_.Do("PUT", "/api/settings", R"({"projects_root":"/b"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, StartsWith(R"({"error":{"code":"INTERNAL_ERROR","message":"lock )"));
  EXPECT_EQ(file(), R"({"projects_root":"/a"})");
  // Ends the input of cat, so the holder exits normally and gives up the lock. The request has
  // already been answered by then, so the refusal came while the lock was held.
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
}

// Each client changes its own key 50 times while the other does the same. If reading, merging and
// writing were not one step under the lock, a client could write back an old copy and undo the
// other's change.
TEST_F(SettingsPatchEndpointTest, TwoClientsNeverLoseEachOthersKeys) {
  store("{}");
  auto flip = [&](int client) {
    for (int i = 0; i < 50; i++) {
      // The last round has i = 49, which is odd, so client 0 ends on true. Client 1 ends on
      // "/p49".
      std::string body = client == 0 ? base::Sprintf(R"({"features":{"ask":%s}})", i % 2 == 0 ? "false" : "true")
                                     : base::Sprintf(R"({"projects_root":"/p%d"})", i);
      server::Reply r = d_.Do("PUT", "/api/settings", body);
      // Each request must succeed, so having to wait for the other client's update may not turn
      // into a lock error here.
      EXPECT_EQ(r.status, 200) << r.body;
    }
  };
  std::thread a(flip, 0), b(flip, 1);
  // Both must finish before the file is read, since the expected values are those of each client's
  // last round.
  a.join();
  b.join();
  std::string after = file().value_or("");
  EXPECT_THAT(after, HasSubstr("\"ask\": true"));
  EXPECT_THAT(after, HasSubstr("\"projects_root\": \"/p49\""));
}

}  // namespace
}  // namespace zarnud::api
