#include "tolqprotocol/media/media_testing.h"

#include <mutex>

#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/media/media_library.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace mediatest {

using tolq::storetest::TestID;

void BindTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    entitytest::BindTypes();
    tolq::BindMediaDocumentTypes();
    tolq::InstallMediaChecks();
  });
}

tolq::LedgerChange Edit(uint64_t n) {
  tolq::LedgerChange c = drafttest::Change(n, "whatever");
  c.at = "2026-01-03T00:00:00Z";
  return c;
}

tolq::VoiceTakeRecording Recording(std::string_view event_id, uint64_t n, std::string_view audio) {
  tolq::VoiceTakeRecording r;
  r.take.id = TestID("take_", n);
  r.take.event_id = std::string(event_id);
  r.take.media_asset_id = TestID("media_", n);
  r.take.voice_profile_id = "voice_a";
  r.take.text = "line " + std::to_string(n);
  r.take.created_at = "2026-01-03T00:00:00Z";
  r.take.generation_id = "gen_" + std::to_string(n);
  r.audio = std::string(audio);
  r.media.type = "voice";
  r.media.format = "wav";
  r.media.created_at = "2026-01-03T00:00:00Z";
  r.media.provider = "local";
  r.change = Edit(n + 1);
  return r;
}

std::string Wav(int seed) {
  std::string w = "RIFF\x24\x00\x00\x00WAVEfmt ";
  w.append(16, '\0');
  w += "data";
  for (int i = 0; i < 64; ++i) w.push_back(static_cast<char>((seed * 31 + i) & 0x7f));
  return w;
}

}  // namespace mediatest
