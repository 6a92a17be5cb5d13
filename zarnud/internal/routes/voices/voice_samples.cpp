/*
 * Keeps reference recordings on disk and reports how many a profile has. Saving makes a new id,
 * builds the path, creates the folder, writes the file and then lists the folder again, so the
 * count comes from the disk and no counter has to be kept in step. A failure at any step before
 * the count ends the save with that step's error.
 */
#include "zarnud/internal/routes/voices/voice_samples.h"

#include <sys/stat.h>

#include <vector>

#include "base/format.h"
#include "base/fsys.h"
#include "base/mkdirall.h"
#include "base/ulid.h"
#include "tolqprotocol/store/atomic.h"

namespace zarnud::api {

std::string ProfileSampleDir(const std::string& voices, const std::string& profile_id) {
  return voices + "/samples/" + profile_id;
}

std::string ProfileSamplePath(const std::string& voices, const std::string& profile_id, const std::string& sample_id) {
  return ProfileSampleDir(voices, profile_id) + "/" + sample_id + ".wav";
}

base::Result<SavedSample> SaveProfileSample(const std::string& voices, const std::string& profile_id,
                                            std::string_view bytes) {
  base::Result<std::string> id = base::GenerateULID();
  if (!id.ok()) return id.error();
  std::string dir = ProfileSampleDir(voices, profile_id);
  // The folder has to exist first, because the temporary file is made inside it.
  if (base::Error err = base::MkdirAll(dir, 0755)) return err;
  // The temporary file beside the target is ".tolq-tmp-<n>": never counted.
  if (base::Error err = tolq::atomicWrite(ProfileSamplePath(voices, profile_id, *id), bytes)) return err;
  // Counted after the write, so a profile's first sample gives 1.
  return SavedSample{*id, CountProfileSamples(voices, profile_id)};
}

int CountProfileSamples(const std::string& voices, const std::string& profile_id) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(ProfileSampleDir(voices, profile_id));
  if (!entries.ok()) return 0;
  int n = 0;
  for (const base::DirEntry& e : *entries) {
    if (e.type != S_IFDIR && e.name.ends_with(".wav")) n++;
  }
  return n;
}

std::string SampleCountPatch(int count) { return base::Sprintf("{\"sampleCount\":%d}", count); }

}  // namespace zarnud::api
