/*
 * Runs one pair of voices through the message builder and then through a test server, comparing
 * whole texts so that field order, quoting and left-out fields are all pinned.
 */
#include "zarnud/internal/api/voice_lock.h"

#include <gtest/gtest.h>

#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

TEST(VoiceLockTest, NamesEveryBlockingVoiceAndListsThem) {
  std::vector<UnlockedVoice> voices = {
      {"voice_profile_1", "Ada \"the keeper\"", {"character_ada", "character_bo"}, false},
      {"voice_profile_2", "", {}, true},
  };
  EXPECT_EQ(
      VoiceNotLockedMessage(voices),
      R"(designed voice "Ada \"the keeper\"", "voice_profile_2" is not locked to a take; keep a take of it first)");
  TestServer srv({{"/x", [&](server::ResponseWriter& w, server::Request&) { WriteVoiceNotLocked(w, voices); }}});
  server::Reply r = srv.Do("GET", "/x");
  EXPECT_EQ(r.status, 422);
  // Quotes in the name are escaped twice in the message, by %q and then by JSON, but once in
  // voiceName. The second voice's empty name and character list are left out.
  EXPECT_EQ(
      r.body,
      R"({"error":{"code":"VOICE_NOT_LOCKED","message":"designed voice \"Ada \\\"the keeper\\\"\", )"
      R"(\"voice_profile_2\" is not locked to a take; keep a take of it first","voices":[)"
      R"({"voiceProfileId":"voice_profile_1","voiceName":"Ada \"the keeper\"",)"
      R"("characterIds":["character_ada","character_bo"]},{"voiceProfileId":"voice_profile_2","narrator":true}]}})"
      "\n");
}

}  // namespace
}  // namespace zarnud::api
