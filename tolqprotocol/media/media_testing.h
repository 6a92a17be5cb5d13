// Test support of the media folder: the library's document types and this
// folder's bound once with its checks installed, the draft's two-scene
// package, and recordings of voice takes on its events.
//
//   mediatest::BindTypes();
//   drafttest::TwoScenePackage pkg;
//   auto t = tolq::RecordVoiceTake(ctx, pkg.root(), mediatest::Recording(pkg.story().action1, 1, "RIFF..."));
#ifndef TOLQPROTOCOL_MEDIA_MEDIA_TESTING_H_
#define TOLQPROTOCOL_MEDIA_MEDIA_TESTING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/media/voice_take.h"

namespace mediatest {

// Binds the library's test types and this folder's, and installs the media
// checks; once per process.
void BindTypes();

// A change template for an authored edit numbered n.
tolq::LedgerChange Edit(uint64_t n);

// A recording of take n (media n) of event_id with the given audio: text
// "line <n>", voice "voice_a", generation "gen_<n>", format "wav".
tolq::VoiceTakeRecording Recording(std::string_view event_id, uint64_t n, std::string_view audio);

// A small WAV file whose samples depend on seed.
std::string Wav(int seed);

}  // namespace mediatest

#endif  // TOLQPROTOCOL_MEDIA_MEDIA_TESTING_H_
