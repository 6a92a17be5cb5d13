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
#include "tolqprotocol/media/visual_reference.h"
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

// An RGB image of width × height written by libpng's own encoder.
std::string PNG(int width, int height);
// An RGB image written by libjpeg's own encoder, progressive when asked.
std::string JPEG(int width, int height, bool progressive = false);

// An uploaded reference of subject (kind, id) whose image is bytes of
// mime_type at the reference's own address; id is visual_reference_<n>.
tolq::VisualReference Reference(std::string_view kind, std::string_view subject_id, uint64_t n,
                                std::string_view mime_type, std::string_view bytes, int width, int height);

}  // namespace mediatest

#endif  // TOLQPROTOCOL_MEDIA_MEDIA_TESTING_H_
