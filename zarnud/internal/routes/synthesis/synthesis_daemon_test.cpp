// The built zarnud with synthesis: a managed Kitten service that speaks
// through the local engine, a speech engine taken from its override, and
// a daemon that has no engine at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "base/process_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/daemontest/synth_daemon_testing.h"
#include "zarnud/internal/localservices/detect.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/localservices/ports_testing.h"
#include "zarnud/internal/synthd/wav.h"

namespace zarnud::cmd {
namespace {

using synthd::Clip;
using synthd::ReadWAV;

using ::testing::HasSubstr;

const std::string kEngineScript = std::string(ZARNU_SOURCE_DIR) + "/synth/engine/server.py";

// The generation id_json names (a JSON string) once it has finished.
std::string finished(const daemontest::Daemon& d, const std::string& id_json) {
  return FinishedGeneration(d, Unquote(id_json));
}

TEST(SynthDaemonTest, AKittenVoiceSpeaksThroughTheManagedService) {
  // The lock is declared before the daemon, so C++ destroys it after the daemon and it stays held
  // for as long as d exists.
  localservices::FixedPortsLock ports;
  // A listener already on this port could answer in place of the managed service, so the test
  // stops here instead of passing or failing on a stranger's replies.
  ASSERT_FALSE(localservices::PortOpen(8771)) << "port 8771 is taken on this machine";
  daemontest::Daemon d;
  // The setup goes into the daemon's home before Start, so the service is already in place when
  // the daemon comes up.
  SetUpKitten(d.home());
  ASSERT_TRUE(d.Start());
  EXPECT_EQ(d.Do("GET", "/api/synth/generations").body, "[]\n");

  const std::string body =
      R"({"kind":"speech","text":"The lamp is still burning.","voiceProfileId":"preset:kittentts:expr-voice-2-f"})";
  server::Reply accepted = d.Do("POST", "/api/synth/generations", body);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(Member(accepted.body, "state"), R"("queued")");
  // The body names no cost, and the accepted generation shows what that turns into: no ceiling,
  // with consent to unpriced work.
  EXPECT_EQ(Member(accepted.body, "cost"), R"({"Ceiling":null,"UnpricedConsent":true})");
  EXPECT_EQ(Member(accepted.body, "directions"), R"([""])");
  std::string id = Member(accepted.body, "id");
  // Posting the identical body again, without an idempotency key, must return the first
  // generation's id and not a new one.
  EXPECT_EQ(Member(d.Do("POST", "/api/synth/generations", body).body, "id"), id);

  std::string done = finished(d, id);
  EXPECT_EQ(Member(done, "state"), R"("succeeded")")
      << done << d.Stderr() << FileText(d.zarnu_dir() + "/logs/synth-kitten.log");
  // Member returns raw JSON text, so the id still has its quotes. For "abc" with quotes the size
  // is 5, and substr(1, 3) leaves abc for use in a path.
  std::string raw_id = id.substr(1, id.size() - 2);
  server::Reply audio = d.Do("GET", "/api/synth/generations/" + raw_id + "/artifact");
  ASSERT_EQ(audio.status, 200);
  EXPECT_EQ(audio.headers["content-type"], "audio/wav");
  std::string wav = d.dir() + "/line.wav";
  // Soxi reads from a path, so the reply body is written out first. The stream is a temporary that
  // closes at the end of this statement, which gets the bytes to the file before the checks below
  // open it.
  std::ofstream(wav, std::ios::binary) << audio.body;
  EXPECT_EQ(Soxi("-r", wav), "24000");
  EXPECT_EQ(Soxi("-c", wav), "1");
  EXPECT_EQ(Soxi("-b", wav), "16");
  EXPECT_GT(std::stod(Soxi("-D", wav)), 0.5);
  base::Result<Clip> clip = ReadWAV(audio.body);
  ASSERT_TRUE(clip.ok());
  server::Reply peaks = d.Do("GET", "/api/synth/generations/" + raw_id + "/peaks");
  ASSERT_EQ(peaks.status, 200);
  EXPECT_EQ(Member(peaks.body, "version"), "2");
  EXPECT_EQ(Member(peaks.body, "sample_rate"), "24000");
  EXPECT_EQ(Member(peaks.body, "samples_per_pixel"), "240");
  // The division rounds up, so a last partial pixel still counts. 24000 samples give 24239 / 240 =
  // 100 peaks, and 24001 give 24240 / 240 = 101.
  EXPECT_EQ(Member(peaks.body, "length"), std::to_string((clip->samples.size() + 239) / 240));

  // The same key with another text is the engine's conflict.
  std::string keyed =
      R"({"kind":"speech","text":"One.","voiceProfileId":"preset:kittentts:Bella","idempotency_key":"k"})";
  // Only acceptance matters here. The key is taken once this request is answered, so the test goes
  // on without waiting for the speech to finish.
  ASSERT_EQ(d.Do("POST", "/api/synth/generations", keyed).status, 200);
  server::Reply conflict = d.Do("POST", "/api/synth/generations",
                                R"({"kind":"speech","text":"Two.","voiceProfileId":"preset:kittentts:Bella",)"
                                R"("idempotency_key":"k"})");
  EXPECT_EQ(conflict.status, 400);
  EXPECT_EQ(conflict.body, R"({"error":{"cause":"failing","code":"SYNTH_REJECTED","feature":"voices",)"
                           R"("message":"synth: idempotency_conflict"}})"
                           "\n");

  // An engine never set up on this machine fails the run, and says so.
  server::Reply image = d.Do("POST", "/api/synth/generations", R"({"kind":"image","prompt":"a lighthouse"})");
  // The request is accepted even though no image engine is set up; the failure shows up on the
  // generation and not in this reply.
  ASSERT_EQ(image.status, 200) << image.body;
  std::string failed = finished(d, Member(image.body, "id"));
  EXPECT_EQ(Member(failed, "state"), R"("failed")");
  EXPECT_EQ(Member(failed, "error"),
            R"({"Category":"provider_unavailable","Detail":"Synth Image is not set up — set it up in Settings )"
            R"(\u003e On-device engines, then try again","NoProviderWork":true})");
  EXPECT_THAT(Member(failed, "reason"), HasSubstr("Synth Image is not set up"));

  // With the trailing slash and nothing after it, the path counts as one generation with its id
  // missing, not as the listing served without the slash.
  EXPECT_EQ(d.Do("GET", "/api/synth/generations/").body,
            R"({"error":{"code":"NOT_FOUND","message":"missing generation id"}})"
            "\n");
  EXPECT_EQ(d.Do("POST", "/api/synth/generations/" + raw_id + "/artifact").status, 405);
  EXPECT_EQ(d.Stop(), 0);
}

TEST(SynthDaemonTest, ASpeechEngineFromItsOverrideIsUsedAsItIs) {
  // The local engine in speech mode on a port of its own.
  base::InteractiveChild engine({"/usr/bin/env", "SYNTH_MODE=speech", "SYNTH_PORT=0", "python3", kEngineScript});
  ASSERT_TRUE(engine.started());
  // The engine's first line carries the port it listens on, so reading it both waits for startup
  // and tells the test where to connect.
  std::optional<std::string> line = engine.ReadLine(std::chrono::seconds(20));
  ASSERT_TRUE(line) << "the engine did not start";
  std::string port = line->substr(line->rfind(':') + 1);
  port = port.substr(0, port.find(' '));
  const std::string body = R"({"kind":"speech","text":"Keep the light burning.","voice":"vivian"})";

  daemontest::DaemonOptions with;
  with.env = {"ZARNU_SYNTH_SPEECH_URL=http://127.0.0.1:" + port};
  daemontest::Daemon overridden(with);
  ASSERT_TRUE(overridden.Start());
  server::Reply r = overridden.Do("POST", "/api/synth/generations", body);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string done = finished(overridden, Member(r.body, "id"));
  EXPECT_EQ(Member(done, "state"), R"("succeeded")") << done;
  EXPECT_EQ(overridden.Stop(), 0);

  // The second daemon gets the same body without the override while the engine is still running,
  // so the override alone accounts for the different outcome.
  daemontest::Daemon plain;
  ASSERT_TRUE(plain.Start());
  r = plain.Do("POST", "/api/synth/generations", body);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string failed = finished(plain, Member(r.body, "id"));
  EXPECT_EQ(Member(failed, "state"), R"("failed")");
  EXPECT_THAT(Member(failed, "error"), HasSubstr(R"("Detail":"Riruz Evazaz is not set up)"));
  EXPECT_EQ(plain.Stop(), 0);
}

TEST(SynthDaemonTest, WithoutDefinitionsThereIsNoEngine) {
  daemontest::DaemonOptions none;
  none.install_definitions = false;
  daemontest::Daemon d(none);
  // Start must succeed without definitions: a missing engine disables the synthesis routes, not
  // the daemon.
  ASSERT_TRUE(d.Start());
  const std::string unavailable =
      R"({"error":{"code":"SYNTH_UNAVAILABLE","message":"synthesis engine is unavailable"}})"
      "\n";
  EXPECT_EQ(d.Do("GET", "/api/synth/generations").status, 503);
  EXPECT_EQ(d.Do("GET", "/api/synth/generations").body, unavailable);
  // The id does not exist, yet the answer is the unavailable one and not a missing generation, so
  // the engine check comes before any lookup.
  EXPECT_EQ(d.Do("GET", "/api/synth/generations/any-id").body, unavailable);
  EXPECT_EQ(d.Do("POST", "/api/synth/generations", R"({"kind":"image","prompt":"p"})").body, unavailable);
  // Speech gets a longer error than the other requests, with a cause and the feature it belongs
  // to.
  EXPECT_EQ(d.Do("POST", "/api/synth/generations", R"({"kind":"speech","text":"Hi"})").body,
            R"({"error":{"cause":"unconfigured","code":"SYNTH_UNAVAILABLE","feature":"voices",)"
            R"("message":"synthesis engine is unavailable"}})"
            "\n");
  EXPECT_EQ(d.Stop(), 0);
  std::string log = d.Stderr();
  // Five requests were refused above, but the reason may be logged only once. The second search
  // starts one character past the first match and must find nothing.
  size_t first = log.find("synth: engine unavailable: ");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("synth: engine unavailable: ", first + 1), std::string::npos);
}

}  // namespace
}  // namespace zarnud::cmd
