// The built zarnud's voice library with the built zarnu-tools reading the
// registry in the temporary HOME: the voice list with the presets of a
// running speech engine, and the built-in voices, provider choices and
// write protocol without any hosted key.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/process_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/registry.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/localservices/ports_testing.h"

namespace zarnud::cmd {
namespace {

const std::string kEngineScript = std::string(ZARNU_SOURCE_DIR) + "/synth/engine/server.py";

// Writes a profile straight into the registry folder, without going through the daemon. A failure
// is recorded as a test failure and gives "", so the caller goes on and later comparisons fail as
// well.
std::string makeProfile(const std::string& voices, const std::string& name, const std::string& provider,
                        const std::string& voice_id) {
  voice::Profile p;
  p.name = name;
  p.provider = provider;
  p.provider_voice_id = voice_id;
  base::Result<voice::Profile> made = voice::CreateProfile(voices, p);
  EXPECT_TRUE(made.ok()) << made.error().message();
  return made.ok() ? made->id : "";
}

// Reduces a voice list to its ids in listed order, so that a test can compare both membership and
// order.
std::vector<std::string> ids(const std::string& body) {
  struct Entry {
    std::string id;
    static const jsonx::RecordDesc& JsonFields() {
      static const jsonx::RecordDesc d({jsonx::Field("id", &Entry::id)});
      return d;
    }
  };
  std::vector<Entry> entries;
  // Lenient, since Entry declares only "id" while the listed voices carry more members.
  EXPECT_FALSE(jsonx::Unmarshal(body, &entries, jsonx::Lenient())) << body;
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.id);
  return out;
}

TEST(VoiceLibraryDaemonTest, TheVoiceListJoinsTheRegistryAndTheRunningEnginesPresets) {
  // The Kitten engine's fixed port must stay quiet, or its presets would
  // join the list.
  localservices::FixedPortsLock ports;
  ASSERT_FALSE(localservices::PortOpen(8771)) << "port 8771 is taken on this machine";
  // SYNTH_PORT=0 leaves the port unknown beforehand, which is why it is taken from the first line
  // the engine prints.
  base::InteractiveChild engine({"/usr/bin/env", "SYNTH_MODE=speech", "SYNTH_PORT=0", "python3", kEngineScript});
  ASSERT_TRUE(engine.started());
  std::optional<std::string> line = engine.ReadLine(std::chrono::seconds(20));
  ASSERT_TRUE(line) << "the engine did not start";
  std::string port = line->substr(line->rfind(':') + 1);
  port = port.substr(0, port.find(' '));

  daemontest::DaemonOptions with;
  with.env = {"ZARNU_SYNTH_SPEECH_URL=http://127.0.0.1:" + port};
  daemontest::Daemon d(with);
  // The profiles go into the daemon's own temporary folder before it starts.
  const std::string voices = d.zarnu_dir() + "/voices";
  std::string voice_a = makeProfile(voices, "Voice A", "kittentts", "Bella");
  std::string viv = makeProfile(voices, "Viv", "voicebox", "Vivian");
  makeProfile(voices, "Elsewhere", "elevenlabs", "");
  ASSERT_TRUE(d.Start());
  server::Reply listed = d.Do("GET", "/api/synth/voices");
  ASSERT_EQ(listed.status, 200) << listed.body << d.Stderr();
  // Cuts the body just after the first "}", so only the opening bracket and the first voice are
  // compared. Were there no "}," at all, npos + 1 would wrap to 0 and the empty text would fail
  // the comparison.
  EXPECT_EQ(listed.body.substr(0, listed.body.find("},") + 1),
            R"([{"sceneReadReady":true,"id":")" + voice_a +
                R"(","name":"Voice A","kind":"preset","language":"en","engine":"Kitten TTS",)"
                R"("options":"kitten"})");
  // Registry voices come first, then the engine's presets. "Elsewhere", an elevenlabs profile with
  // no voice id, is not expected, and neither is a preset for Vivian, the voice that the profile
  // Viv already names.
  std::vector<std::string> want = {voice_a,
                                   viv,
                                   "preset:voicebox:serena",
                                   "preset:voicebox:uncle_fu",
                                   "preset:voicebox:dylan",
                                   "preset:voicebox:eric",
                                   "preset:voicebox:ryan",
                                   "preset:voicebox:aiden",
                                   "preset:voicebox:ono_anna",
                                   "preset:voicebox:sohee"};
  EXPECT_EQ(ids(listed.body), want);
  EXPECT_EQ(d.Stop(), 0);

  // With the speech engine down only the registry's voices are listed.
  daemontest::DaemonOptions down;
  down.env = {"ZARNU_SYNTH_SPEECH_URL=http://127.0.0.1:" + std::to_string(daemontest::ClosedLoopbackPort())};
  daemontest::Daemon plain(down);
  makeProfile(plain.zarnu_dir() + "/voices", "Voice A", "kittentts", "Bella");
  ASSERT_TRUE(plain.Start());
  listed = plain.Do("GET", "/api/synth/voices");
  EXPECT_EQ(listed.status, 200);
  // Counting is enough here: one profile was made, so any preset would raise the number above 1.
  EXPECT_EQ(ids(listed.body).size(), 1u) << listed.body;
  EXPECT_EQ(plain.Stop(), 0);
}

TEST(VoiceLibraryDaemonTest, BuiltInVoicesProviderChoicesAndTheProtocolWithoutAKey) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  EXPECT_EQ(d.Do("GET", "/api/synth/voices/builtin").body,
            R"({"voices":[],"ready":false,"reason":"Built-in voices need a Gemini API key."})"
            "\n");
  // The request names one voice but sends no count, so it is refused with 400 and the message
  // quotes the number that was expected.
  server::Reply uncounted =
      d.Do("POST", "/api/voices/builtin", R"({"voices":[{"provider":"gemini-tts","voiceId":"Kore"}]})");
  EXPECT_EQ(uncounted.status, 400);
  EXPECT_EQ(uncounted.body, R"({"error":{"code":"INVALID_REQUEST","message":"count must equal the number of voices )"
                            R"(named (1): each costs one audition line"}})"
                            "\n");
  EXPECT_EQ(d.Do("GET", "/api/voices/protocol").body, R"({"protocol":1})"
                                                      "\n");
  // The protocol route answers GET, so POST must give 405 and not 404.
  EXPECT_EQ(d.Do("POST", "/api/voices/protocol").status, 405);
  server::Reply choices = d.Do("GET", "/api/synth/voice-providers");
  ASSERT_EQ(choices.status, 200);
  const std::string clone = R"("cloneRequirements":{"consentStatement":"I am the owner of this voice)";
  size_t at = choices.body.find(clone);
  ASSERT_NE(at, std::string::npos) << choices.body;
  // Searching from the requirements onward ties the provider and operation checks to what follows
  // them; an earlier choice in the list cannot satisfy either one.
  std::string rest = choices.body.substr(at);
  EXPECT_NE(rest.find(R"("sampleRate":24000,"channels":1,"bitsPerSample":16},"provider":"gemini-tts")"),
            std::string::npos)
      << rest;
  EXPECT_NE(rest.find(R"("operation":"voice.clone")"), std::string::npos);
  EXPECT_EQ(d.Stop(), 0);
}

}  // namespace
}  // namespace zarnud::cmd
