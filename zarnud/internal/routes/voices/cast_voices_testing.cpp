/*
 * Stands in for the cast-voice lister in tests, with one mutex guarding the scripted voices, the
 * failure switch and the record of calls.
 */
#include "zarnud/internal/routes/voices/cast_voices_testing.h"

#include <utility>

namespace zarnud::api {

void ScriptedLister::Set(std::map<std::string, CastVoice> voices) {
  std::lock_guard<std::mutex> lock(mu_);
  voices_ = std::move(voices);
}

void ScriptedLister::Fail(bool fail) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_ = fail;
}

CastVoices ScriptedLister::lister() {
  // Voices and failure switch are read at call time, so Set and Fail also affect listers handed
  // out earlier.
  return [this](const base::Context&,
                const std::vector<std::string>& ids) -> base::Result<std::map<std::string, CastVoice>> {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the failure check, so failing calls appear in asked() too.
    asked_.push_back(ids);
    if (fail_) return base::Error::New("list voice profiles: registry unreadable");
    std::map<std::string, CastVoice> out;
    for (const std::string& id : ids) {
      if (auto it = voices_.find(id); it != voices_.end()) out[id] = it->second;
    }
    return out;
  };
}

std::vector<std::vector<std::string>> ScriptedLister::asked() const {
  std::lock_guard<std::mutex> lock(mu_);
  return asked_;
}

}  // namespace zarnud::api
