/*
 * Shapes what the synthesis endpoints send back, for failures and successes alike. A refusal
 * travels as a Rejection inside a base::Error, may be enriched on the way by AtLine or ForFeature,
 * and is turned into a status and fields only in WriteGenerationError. Engine errors take another
 * path: RefusalReason turns their category and detail into a sentence, which PresentGeneration
 * adds to the view of a failed generation. The lookup tables are read-only after their first use,
 * so no locking is needed to read them.
 */
#include "zarnud/internal/synthd/answers.h"

#include <map>

#include "base/format.h"
#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/request.h"
#include "zarnud/internal/synthd/wav.h"

namespace zarnud::synthd {

namespace {

// Allocated on first use and never freed, so a thread still answering while the program's statics
// are destroyed can go on reading it. controlTable works the same way.
const std::map<std::string, int>& statusTable() {
  static const auto* t = new std::map<std::string, int>{
      {"VOICE_CANDIDATE_CONFLICT", 409},  {"INVALID_INPUT", 400},
      {"AMBIGUOUS_VOICE", 400},           {"UNKNOWN_VOICE_PROFILE", 400},
      {"UNSUPPORTED_VOICE_PROFILE", 400}, {"SYNTH_REJECTED", 400},
      {"INVALID_VOICE_PROFILE", 422},     {"VOICE_RESOLVE_FAILED", 500},
      {"SCENE_NOT_FOUND", 404},           {"EVENT_NOT_FOUND", 404},
      {"UNCAST_CHARACTER", 422},          {"UNATTRIBUTED_DIALOGUE", 422},
      {"NO_NARRATOR_VOICE", 422},         {"VOICE_NOT_LOCKED", 422},
      {"STORY_READ_FAILED", 500},
  };
  return *t;
}

const std::map<std::string, std::string>& controlTable() {
  static const auto* t = new std::map<std::string, std::string>{
      {"speed", "This voice's engine cannot change speaking speed. Only Kitten voices take speed."},
      {"sampling", "This voice's engine takes no sampling settings (temperature, top_k, top_p)."},
      {"repetition_penalty", "This voice's engine takes no repetition_penalty."},
      {"direction", "This voice's engine takes no direction."},
      {"instruct", "This voice's engine takes no voice description."},
      {"voice", "This voice's engine does not know that voice."},
      {"lang", "This voice's engine does not speak that language."},
      {"steps", "Music steps must be between 1 and 30."},
      {"duration", "The requested duration is outside what this engine can make (music: up to 360 seconds)."},
  };
  return *t;
}

}  // namespace

base::Error Reject(Rejection r) {
  // The message is copied before r is moved from. Both are arguments of one call and their order
  // of evaluation is unspecified, so reading r.message inside the call could find it already
  // emptied.
  std::string message = r.message;
  return base::Error::WithPayload(std::move(message), std::move(r));
}

const Rejection* FindRejection(const base::Error& err) { return base::As<Rejection>(err); }

int RejectionStatus(const std::string& reason) {
  auto it = statusTable().find(reason);
  return it == statusTable().end() ? 500 : it->second;
}

std::string UnsupportedControlMessage(const std::string& control) {
  auto it = controlTable().find(control);
  return it == controlTable().end() ? "" : it->second;
}

std::string RefusalReason(const synth::Error* e) {
  if (e == nullptr) return "";
  // This comes before the check for an empty detail because the lookup already yields "" for any
  // detail it does not list.
  if (e->category == synth::kInvalidInput) return UnsupportedControlMessage(e->detail);
  if (e->detail.empty()) return "";
  if (e->category == synth::kModelMissing) {
    return base::Sprintf("The model %s is not installed. Download it in Settings > Models.", e->detail);
  }
  if (e->category == synth::kProviderUnavailable) {
    // A start refusal already says what to do; a package name does not.
    if (e->detail.find(' ') != std::string::npos) return e->detail;
    // Reached only for a detail without a space, which is taken for a package name: "foo" gives
    // "This engine is missing its foo package. ...", while "run setup first" would have been
    // returned as it stands.
    return base::Sprintf("This engine is missing its %s package. Run its setup again in Settings > On-device Engines.",
                         e->detail);
  }
  return "";
}

bool VoiceFeatureKind(const std::string& kind) { return kind == "speech" || kind == "dialogue"; }

base::Error ForFeature(const std::string& kind, const base::Error& err) {
  const Rejection* r = FindRejection(err);
  if (!VoiceFeatureKind(kind) || r == nullptr) return err;
  std::string cause = r->cause;
  // For speech, SYNTH_REJECTED without a cause becomes "failing", and INVALID_INPUT with cause
  // "unconfigured" keeps that cause; both gain the feature. INVALID_INPUT without a cause is
  // returned unchanged.
  if (cause.empty() && r->reason == "SYNTH_REJECTED") cause = "failing";
  if (cause.empty()) return err;
  Rejection copy = *r;
  copy.feature = "voices";
  copy.cause = cause;
  return Reject(std::move(copy));
}

base::Error AtLine(int64_t line, const base::Error& err) {
  if (const Rejection* r = FindRejection(err)) {
    Rejection copy = *r;
    copy.line = line;
    copy.message = base::Sprintf("line %d: %s", line, r->message);
    return Reject(std::move(copy));
  }
  return base::Errorf("line %d: %w", line, err);
}

base::Result<std::string> PresentGeneration(const synth::Generation& g) {
  base::Result<std::string> wire = synth::EncodeGeneration(g);
  if (!wire.ok()) return wire.error();
  std::vector<std::string> directions = g.Directions();
  std::string reason = RefusalReason(g.error ? &*g.error : nullptr);
  // With nothing to add, the encoder's own bytes are returned and the decoding below is skipped.
  if (directions.empty() && reason.empty()) return wire;
  // Values stay raw JSON, so the members that are not touched are carried over without being
  // interpreted. Assigning by key also replaces a member of the same name instead of writing it
  // twice.
  std::map<std::string, jsonx::RawValue> members;
  if (base::Error err = jsonx::Unmarshal(*wire, &members)) return err;
  jsonx::EncodeOptions standard;
  standard.standard = true;
  if (!directions.empty()) {
    base::Result<std::string> list = jsonx::MarshalWith(directions, standard);
    if (!list.ok()) return list.error();
    members["directions"] = jsonx::RawValue{*list};
  }
  if (!reason.empty()) {
    base::Result<std::string> text = jsonx::MarshalWith(reason, standard);
    if (!text.ok()) return text.error();
    members["reason"] = jsonx::RawValue{*text};
  }
  return jsonx::MarshalWith(members, standard);
}

void WriteSynthJSON(server::ResponseWriter& w, int status, const std::string& json) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(json + "\n");
}

void WriteGeneration(server::ResponseWriter& w, const synth::Generation& g) {
  base::Result<std::string> view = PresentGeneration(g);
  if (!view.ok()) {
    server::WriteError(w, 500, "SYNTH_ENCODE", "could not encode the generation");
    return;
  }
  WriteSynthJSON(w, 200, *view);
}

void WriteGenerationError(server::ResponseWriter& w, const base::Error& err) {
  const Rejection* r = FindRejection(err);
  if (r == nullptr) {
    server::WriteError(w, 500, "INTERNAL_ERROR", "could not accept generation");
    return;
  }
  // Answered apart because this refusal carries a list of voices, which the flat string fields
  // below cannot hold.
  if (r->reason == "VOICE_NOT_LOCKED") {
    api::WriteVoiceNotLocked(w, r->voices);
    return;
  }
  // Empty values are left out, so a field that is present has something to say.
  std::map<std::string, std::string> fields;
  if (!r->element.empty()) fields["element"] = r->element;
  if (!r->character.empty()) fields["character"] = r->character;
  if (!r->feature.empty()) fields["feature"] = r->feature;
  if (!r->cause.empty()) fields["cause"] = r->cause;
  server::WriteErrorWithFields(w, RejectionStatus(r->reason), r->reason, r->message, fields);
}

void SynthUnavailable(server::ResponseWriter& w) {
  server::WriteError(w, 503, "SYNTH_UNAVAILABLE", "synthesis engine is unavailable");
}

void GenerationUnavailable(server::ResponseWriter& w, const server::Request& r) {
  if (r.method == "POST") {
    base::Result<GenerationRequest> req = DecodeGenerationRequest(r);
    // A body that does not decode is no error of its own here: it falls through to the plain 503,
    // as do other kinds and methods.
    if (req.ok() && VoiceFeatureKind(req->kind)) {
      server::WriteErrorWithFields(w, 503, "SYNTH_UNAVAILABLE", "synthesis engine is unavailable",
                                   {{"feature", "voices"}, {"cause", "unconfigured"}});
      return;
    }
  }
  SynthUnavailable(w);
}

void ServePeaks(server::ResponseWriter& w, const std::string& wav) {
  base::Result<Clip> clip = ReadWAV(wav);
  if (!clip.ok()) {
    server::WriteError(w, 422, "AUDIO_NOT_DECODABLE",
                       "the recording is not audio zarnud can draw: " + clip.error().message());
    return;
  }
  base::Result<std::string> json = jsonx::Marshal(WaveformPeaks(clip->sample_rate, clip->samples));
  WriteSynthJSON(w, 200, json.ok() ? *json : "null");
}

}  // namespace zarnud::synthd
