// A cast-voice lister scripted per test: it answers from a map of voices
// (or fails when told to) and records the ids each call asked for.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_CAST_VOICES_TESTING_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_CAST_VOICES_TESTING_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zarnud/internal/routes/voices/cast_voices.h"

namespace zarnud::api {

class ScriptedLister {
 public:
  // Entries for the ids it knows; the others are absent from its answers.
  void Set(std::map<std::string, CastVoice> voices);
  // Every later call fails with "list voice profiles: registry unreadable".
  void Fail(bool fail);
  // The lister; it refers to this object, which must outlive it.
  CastVoices lister();
  // The ids of each call so far.
  std::vector<std::vector<std::string>> asked() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, CastVoice> voices_;
  bool fail_ = false;
  std::vector<std::vector<std::string>> asked_;
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_CAST_VOICES_TESTING_H_
