// How the synthesis and voice endpoints answer: the coded refusal of a
// request (Rejection, carried inside a base::Error) with the status of its
// reason, the user sentences for engine refusals, the JSON view of a
// generation, the success writer of the synthesis routes (never wrapped in
// the versioned envelope), the waveform peaks of a recording and the
// answers given when there is no engine.
// The tables are built once; everything here is safe from any thread.
//
//   return Reject({"build_task", "INVALID_INPUT", "prompt is required"});
//   WriteGenerationError(w, ForFeature(req.kind, err));
#ifndef ZARNUD_INTERNAL_SYNTHD_ANSWERS_H_
#define ZARNUD_INTERNAL_SYNTHD_ANSWERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "synth/error.h"
#include "synth/record.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/api/voice_lock.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::synthd {

// A coded refusal of a synthesis request. step, profile_id and line never
// reach an answer.
struct Rejection {
  std::string step;    // "decode", "build_task", "select_voice", "read_story", "assemble", "validate", "accept"
  std::string reason;  // the answer's code
  std::string message;
  std::string profile_id;
  int64_t line = 0;  // 1-based line of a dialogue or table read; 0: none
  std::string element;
  std::string character;
  std::vector<api::UnlockedVoice> voices;
  std::string feature;  // "voices" or empty
  std::string cause;    // "unconfigured", "failing" or empty
};

// The message of a scene read's invalid input (sceneread::ErrInvalidInput)
// wherever it is answered.
inline constexpr char kSceneReadInvalidInput[] = "A valid scene read scope and exact approval are required.";

// The rejection as an error whose text is its message.
base::Error Reject(Rejection r);
// The rejection err carries, or null.
const Rejection* FindRejection(const base::Error& err);

// The status of a reason: 400, 404, 409, 422 or 500 (any reason not listed).
int RejectionStatus(const std::string& reason);

// The user sentence for an engine refusal: the control's sentence for
// "invalid_input", the missing model or package for "model_missing" and
// "provider_unavailable" (a detail that is already a sentence is the
// sentence itself); "" otherwise and for none.
std::string RefusalReason(const synth::Error* e);
// The sentence for a control an engine refuses, "" when not listed.
std::string UnsupportedControlMessage(const std::string& control);

// Whether requests of kind belong to the voices feature (speech, dialogue).
bool VoiceFeatureKind(const std::string& kind);
// A voices-feature rejection with a cause (or any SYNTH_REJECTED, then
// "failing") gains "feature": "voices"; anything else is returned as it is.
base::Error ForFeature(const std::string& kind, const base::Error& err);
// The rejection at a 1-based line ("line %d: %s"), or "line %d: %w".
base::Error AtLine(int64_t line, const base::Error& err);

// The generation's JSON form with "directions" and "reason" where they
// exist (then with its members in sorted order).
base::Result<std::string> PresentGeneration(const synth::Generation& g);

// Content-Type JSON, the status, json and a newline; never enveloped.
void WriteSynthJSON(server::ResponseWriter& w, int status, const std::string& json);
// 200 with the generation's view; 500 "SYNTH_ENCODE" when it cannot be made.
void WriteGeneration(server::ResponseWriter& w, const synth::Generation& g);
// A rejection with the status of its reason (VOICE_NOT_LOCKED through
// WriteVoiceNotLocked); any other error 500 "INTERNAL_ERROR".
void WriteGenerationError(server::ResponseWriter& w, const base::Error& err);
// 503 "SYNTH_UNAVAILABLE" "synthesis engine is unavailable".
void SynthUnavailable(server::ResponseWriter& w);
// The check of a route that needs what present points at: SynthUnavailable
// when it is null.
template <class T>
api::Check RequirePresent(std::shared_ptr<T> present) {
  return [present](server::ResponseWriter& w, server::Request&) {
    if (present) return true;
    SynthUnavailable(w);
    return false;
  };
}
// The same, with "feature": "voices", "cause": "unconfigured" for a POST
// whose body is a speech or dialogue request.
void GenerationUnavailable(server::ResponseWriter& w, const server::Request& r);
// 200 with the waveform peaks of a WAV clip; 422 "AUDIO_NOT_DECODABLE"
// when it is not one zarnud reads.
void ServePeaks(server::ResponseWriter& w, const std::string& wav);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_ANSWERS_H_
