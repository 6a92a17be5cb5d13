// The voice samples of the profiles: reference recordings kept as
// "<voices folder>/samples/<profile id>/<sample id>.wav" beside the tool's
// registry. A sample is written whole or not at all (a temporary file whose
// name does not end ".wav", synced and renamed), so a crash never leaves a
// cut recording that the count includes. Safe from any thread: every
// sample gets a new ULID, so writers never collide.
//
//   base::Result<SavedSample> s = SaveProfileSample(voices, "vp_1", wav);
//   if (s.ok()) runner->VoiceUpdate(ctx, "vp_1", SampleCountPatch(s->count));
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_SAMPLES_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_SAMPLES_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace zarnud::api {

// A sample just written and the profile's sample count after it.
struct SavedSample {
  std::string id;  // a new ULID, 26 characters
  int count = 0;
};

// The folder of a profile's samples: voices + "/samples/" + profile_id.
std::string ProfileSampleDir(const std::string& voices, const std::string& profile_id);

// The file of one sample: its folder, "/", sample_id and ".wav".
std::string ProfileSamplePath(const std::string& voices, const std::string& profile_id, const std::string& sample_id);

// Writes bytes as a new sample of the profile (folder made with mode 0755,
// file 0644, bytes exactly as given) and counts the profile's samples.
base::Result<SavedSample> SaveProfileSample(const std::string& voices, const std::string& profile_id,
                                            std::string_view bytes);

// The entries of the profile's sample folder that are not folders and whose
// names end ".wav"; 0 when the folder is missing or unreadable.
int CountProfileSamples(const std::string& voices, const std::string& profile_id);

// {"sampleCount":count}: the patch that pushes a count into the registry.
std::string SampleCountPatch(int count);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_SAMPLES_H_
