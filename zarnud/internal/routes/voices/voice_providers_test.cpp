#include "zarnud/internal/routes/voices/voice_providers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "credentials/resolver.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
namespace fs = std::filesystem;

// Derives the expected ids from the catalogue itself, so adding a speech provider does not break
// the list test, while a change of order in the reply does.
std::vector<std::string> speechProviderIDs() {
  std::vector<std::string> out;
  for (const settings::Provider& p : settings::ListProviders()) {
    for (const std::string& c : p.Capabilities) {
      if (c == "media.voice") out.push_back(p.ID);
    }
  }
  return out;
}

class VoiceProvidersTest : public testing::Test {
 protected:
  // Names a file that does not exist, so edge-tts starts out as not found. A test makes it
  // available by creating a file and pointing the variable at it.
  void SetUp() override { env_.Set("ZARNU_EDGE_TTS_BIN", dir_.path() + "/no-edge-tts"); }
  std::string zarnu() { return dir_.path() + "/.zarnu"; }
  std::string file() { return zarnu() + "/voice-providers.json"; }
  // Sends a new GET on each call, so the row shows the file and the live state of that moment. An
  // unknown id is recorded as a failure and gives an empty value, on which a following at()
  // throws.
  tolq::JsonValue row(const std::string& id) {
    for (const tolq::JsonValue& r : ParseJSON(srv_.Do("GET", "/api/voices/providers").body).array) {
      if (r.object.at("id").string == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  childenv::ScopedEnv env_;
  base::ScopedTempDir dir_;
  localservices::Manager services_{dir_.path() + "/.zarnu", dir_.path() + "/scripts"};
  // The list path and the paths below it get separate endpoints over the same folder. They need
  // not share an object, because the write lock belongs to the process.
  TestServer srv_{{{"/api/voices/providers", VoiceProviderHandlerWithServices(zarnu(), &services_)},
                   {"/api/voices/providers/", VoiceProviderHandlerWithServices(zarnu(), &services_)}}};
};

TEST_F(VoiceProvidersTest, ListsTheCatalogueSpeechProvidersWithTheirLiveState) {
  server::Reply list = srv_.Do("GET", "/api/voices/providers");
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> ids;
  for (const tolq::JsonValue& r : ParseJSON(list.body).array) {
    ids.push_back(r.object.at("id").string);
    EXPECT_FALSE(r.object.at("configured").boolean) << ids.back();
    EXPECT_EQ(r.object.count("endpoint"), 0u) << ids.back();
  }
  EXPECT_EQ(ids, speechProviderIDs());
  EXPECT_THAT(list.body, HasSubstr(R"({"id":"edge-tts","name":"Edge TTS","configured":false,"connected":false,)"
                                   R"("service_state":"cli","ready_to_use":false})"));
  tolq::JsonValue kitten = row("kittentts");
  // Compared with what the manager itself reports, so the test does not rely on a particular state
  // name.
  EXPECT_EQ(kitten.object.at("service_state").string, services_.Status("synth-kitten").State);
  EXPECT_FALSE(kitten.object.at("ready_to_use").boolean);
  // A local server without a service has no live state.
  EXPECT_EQ(row("voicebox").object.count("service_state"), 0u);

  // The row turns to connected within the same server, so the lookup is repeated for each request.
  // The file gets no execute bit here, which shows that its existence is enough for the lookup.
  std::ofstream(dir_.path() + "/edge-tts") << "#!/bin/sh\n";
  env_.Set("ZARNU_EDGE_TTS_BIN", dir_.path() + "/edge-tts");
  EXPECT_TRUE(row("edge-tts").object.at("connected").boolean);
}

TEST_F(VoiceProvidersTest, PutStoresOneEntryAndKeepsTheOthers) {
  server::Reply put = srv_.Do("PUT", "/api/voices/providers/azure", R"({"enabled":true,"endpoint":"https://e.test"})");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body, "{\"configured\":true,\"provider\":\"azure\"}\n");
  // Fixes the exact bytes of the file: two spaces of indentation and no newline at the end.
  EXPECT_EQ(base::ReadFile(file()).value(),
            "{\n  \"azure\": {\n    \"enabled\": true,\n    \"endpoint\": \"https://e.test\"\n  }\n}");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms(0644));
  tolq::JsonValue azure = row("azure");
  EXPECT_TRUE(azure.object.at("configured").boolean);
  EXPECT_EQ(azure.object.at("endpoint").string, "https://e.test");

  // Further segments are ignored; enabled false keeps the entry.
  EXPECT_EQ(srv_.Do("PUT", "/api/voices/providers/polly/extra", R"({"enabled":false})").status, 200);
  EXPECT_EQ(LoadVoiceProviders(zarnu()).value(),
            (std::map<std::string, TTSProviderConfig>{{"azure", {true, "https://e.test"}}, {"polly", {false, ""}}}));
  EXPECT_FALSE(row("polly").object.at("configured").boolean);

  ExpectExchanges(
      srv_,
      {
          {"POST", "/api/voices/providers", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
          {"GET", "/api/voices/providers/azure", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT"}})"},
          {"PUT", "/api/voices/providers/azure", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON"}})"},
      });
  // Valid JSON with a value of the wrong type is refused too; "yes" is not taken for true.
  EXPECT_EQ(srv_.Do("PUT", "/api/voices/providers/azure", R"({"enabled":"yes"})").status, 400);
}

TEST_F(VoiceProvidersTest, AnUnreadableFileFailsBothAndIsLeftAlone) {
  fs::create_directories(zarnu());
  std::ofstream(file()) << "{not json";
  EXPECT_EQ(srv_.Do("GET", "/api/voices/providers").status, 500);
  server::Reply put = srv_.Do("PUT", "/api/voices/providers/azure", R"({"enabled":true})");
  EXPECT_EQ(put.status, 500);
  EXPECT_THAT(put.body, HasSubstr("INTERNAL_ERROR"));
  // The PUT must not "repair" the file by writing a new one, as that would lose entries the user
  // might still recover by hand.
  EXPECT_EQ(base::ReadFile(file()).value(), "{not json");
}

// Each thread stores a different id. If load and save were not one locked step, two requests could
// start from the same entries and the later save would drop the other's, leaving fewer than 32.
TEST_F(VoiceProvidersTest, ConcurrentPutsLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; i++) {
    threads.emplace_back([this, i] {
      EXPECT_EQ(srv_.Do("PUT", "/api/voices/providers/p" + std::to_string(i), R"({"enabled":true})").status, 200);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(LoadVoiceProviders(zarnu()).value().size(), 32u);
  // Only the file is left: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(zarnu()), fs::directory_iterator()), 1);
}

TEST(CheckTTSProviderAvailability, DecidesByConnectionType) {
  std::vector<std::string> probed;
  TTSAvailabilityProbes probes;
  // Covers the ways a credential can count or not: azure is expired but still held, drubo is
  // present, groq is not defined, and gemini-tts says present but carries an error, so it must be
  // missing from the result.
  probes.credential = [](const std::string& provider) {
    CredentialState st;
    st.defined = provider != "groq";
    st.status.state = provider == "azure" ? "expired" : provider == "drubo" ? "present" : "absent";
    if (provider == "gemini-tts") {
      st.status.state = "present";
      st.err = base::Error::New("store unreadable");
    }
    return st;
  };
  probes.edge_tts = [] { return std::string("/bin/edge-tts"); };
  // Records each URL before answering. Port 8000 answers, which brings in voicebox; 8771 is asked
  // and does not; 8765 would answer, yet must not appear in the record.
  probes.probe = [&probed](const std::string& url) {
    probed.push_back(url);
    return url == "http://localhost:8000" || url == "http://localhost:8765";
  };
  std::map<std::string, bool> got = CheckTTSProviderAvailability(probes);
  EXPECT_EQ(got,
            (std::map<std::string, bool>{{"azure", true}, {"drubo", true}, {"edge-tts", true}, {"voicebox", true}}));
  // zarnu-synth is never probed; each local server is, once.
  EXPECT_THAT(probed, testing::UnorderedElementsAre("http://localhost:8000", "http://localhost:8771"));
  probes.edge_tts = [] { return std::string(); };
  EXPECT_EQ(CheckTTSProviderAvailability(probes).count("edge-tts"), 0u);
}

// Runs the check with its default lookups, so it covers the wiring that the test above replaces.
TEST(CheckTTSProviderAvailability, ReadsTheCustodyStoreAndTheEdgeCommand) {
  childenv::InstalledStore store;
  childenv::ScopedEnv env;
  base::ScopedTempDir dir;
  env.Set("ZARNU_EDGE_TTS_BIN", dir.path() + "/edge-tts");
  base::Result<custody::Custody> c = credentials::Open();
  ASSERT_TRUE(c.ok()) << c.error().message();
  // Set returns an error value that is false on success, hence ASSERT_FALSE. Only azure gets a
  // credential, so polly, looked up in the same store, shows the opposite case.
  ASSERT_FALSE(c->Set(base::Background(), "azure", {{"key", custody::Secret("k")}}));
  std::map<std::string, bool> got = CheckTTSProviderAvailability();
  EXPECT_EQ(got.count("azure"), 1u);
  EXPECT_EQ(got.count("polly"), 0u);
  EXPECT_EQ(got.count("edge-tts"), 0u);
  EXPECT_EQ(got.count("zarnu-synth"), 0u);
  // Creating the file is enough to change the answer of the next call, so an earlier "not found"
  // is not remembered.
  std::ofstream(dir.path() + "/edge-tts") << "#!/bin/sh\n";
  EXPECT_EQ(CheckTTSProviderAvailability().count("edge-tts"), 1u);
}

}  // namespace
}  // namespace zarnud::api
