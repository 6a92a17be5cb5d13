/*
 * Maps the JSON keys of a generation request to struct members and decodes a posted body through
 * those tables. DecodeGenerationRequest reads the bytes under a size limit and passes them to
 * ParseGenerationRequest, which fills the structs by their JsonFields() tables. RowsJSON goes the
 * other way and writes dialogue rows back to text with the same row table.
 */
#include "zarnud/internal/synthd/request.h"

#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"

namespace zarnud::synthd {

using jsonx::Field;
using jsonx::kOmitEmpty;

const jsonx::RecordDesc& ImageLoRA::JsonFields() {
  // Built on the first call, with thread-safe initialisation, and never deleted, so the reference
  // stays valid even while the program exits. The other tables here work the same way.
  static const auto* d = new jsonx::RecordDesc({Field("id", &ImageLoRA::id), Field("scale", &ImageLoRA::scale)});
  return *d;
}

const jsonx::RecordDesc& DialogueRow::JsonFields() {
  // The first six keys are written even when empty, the last four are not. Changing that changes
  // the text RowsJSON returns for the same rows, and so the dialogue's key.
  static const auto* d = new jsonx::RecordDesc({
      Field("role", &DialogueRow::role),
      Field("text", &DialogueRow::text),
      Field("instruct", &DialogueRow::instruct),
      Field("voice", &DialogueRow::voice),
      Field("ref_audio_b64", &DialogueRow::ref_audio_b64),
      Field("ref_text", &DialogueRow::ref_text),
      Field("clone_model", &DialogueRow::clone_model, kOmitEmpty),
      Field("voiceProfileId", &DialogueRow::voice_profile_id, kOmitEmpty),
      Field("lang", &DialogueRow::lang, kOmitEmpty),
      Field("direction", &DialogueRow::direction, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& GenerationCeiling::JsonFields() {
  static const auto* d =
      new jsonx::RecordDesc({Field("amount", &GenerationCeiling::amount), Field("unit", &GenerationCeiling::unit)});
  return *d;
}

const jsonx::RecordDesc& GenerationCost::JsonFields() {
  static const auto* d = new jsonx::RecordDesc(
      {Field("unpriced_consent", &GenerationCost::unpriced_consent), Field("ceiling", &GenerationCost::ceiling)});
  return *d;
}

const jsonx::RecordDesc& GenerationRequest::JsonFields() {
  using R = GenerationRequest;
  // A member without an entry here is never filled, because its key counts as unknown and is
  // ignored. Most keys are in snake case, but "voiceProfileId" and "eventId" are not.
  static const auto* d = new jsonx::RecordDesc({
      Field("kind", &R::kind),
      Field("prompt", &R::prompt),
      Field("model", &R::model),
      Field("steps", &R::steps),
      Field("seed", &R::seed),
      Field("width", &R::width),
      Field("height", &R::height),
      Field("guidance", &R::guidance),
      Field("loras", &R::loras),
      Field("duration_seconds", &R::duration_seconds),
      Field("caption", &R::caption),
      Field("lyrics", &R::lyrics),
      Field("instrumental", &R::instrumental),
      Field("duration", &R::duration),
      Field("text", &R::text),
      Field("instruct", &R::instruct),
      Field("voice", &R::voice),
      Field("ref_audio_b64", &R::ref_audio_b64),
      Field("ref_text", &R::ref_text),
      Field("clone_model", &R::clone_model),
      Field("direction", &R::direction),
      Field("lang", &R::lang),
      Field("temperature", &R::temperature),
      Field("top_p", &R::top_p),
      Field("repetition_penalty", &R::repetition_penalty),
      Field("top_k", &R::top_k),
      Field("speed", &R::speed),
      Field("voiceProfileId", &R::voice_profile_id),
      Field("lines", &R::lines),
      Field("pause_seconds", &R::pause_seconds),
      Field("project", &R::project),
      Field("eventId", &R::event_id),
      Field("idempotency_key", &R::idempotency_key),
      Field("cost", &R::cost),
      Field("provider", &R::provider),
      Field("description", &R::description),
      Field("input_generation_id", &R::input_generation_id),
      Field("source_artifact_id", &R::source_artifact_id),
      Field("consent_artifact_id", &R::consent_artifact_id),
      Field("source_sha256", &R::source_sha256),
      Field("consent_sha256", &R::consent_sha256),
      Field("consent", &R::consent),
  });
  return *d;
}

base::Result<GenerationRequest> ParseGenerationRequest(std::string_view body) {
  // Absent keys leave the defaults in place. A missing "steps" and "steps": 0 therefore look
  // alike, while a missing "seed" stays unset and differs from "seed": 0.
  GenerationRequest req;
  if (base::Error err = jsonx::Unmarshal(body, &req, jsonx::Lenient())) return err;
  return req;
}

base::Result<GenerationRequest> DecodeGenerationRequest(const server::Request& r) {
  // The limit is 67108864 bytes. A 32 MiB clip takes 44739244 characters in base64, which leaves
  // about 21 MiB for the rest of the body.
  base::Result<std::string> body = api::RequestBytes(r, {.limit = kMaxGenerationBody});
  if (!body.ok()) return body.error();
  return ParseGenerationRequest(*body);
}

base::Result<std::string> RowsJSON(const std::vector<DialogueRow>& rows) {
  // Keep these options fixed: the text goes into the dialogue's key, so another spelling of equal
  // rows would give another key.
  jsonx::EncodeOptions standard;
  standard.standard = true;
  return jsonx::MarshalWith(rows, standard);
}

}  // namespace zarnud::synthd
