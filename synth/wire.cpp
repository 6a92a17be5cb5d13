/*
 * Turns generation records into JSON and back, and hashes the digested part of a request, using
 * field tables that the jsonx record encoder and decoder walk. The functions in the internal
 * namespace shape the values that need more than a plain table: instants, bytes, errors, consent,
 * dialogue lines and the task variant. Failures are kept in the Writer or Reader rather than
 * returned, so the entry points test failed() after the record has been walked. Encoding and
 * digesting share standardEncoding(), so a change to how a task is written can move both the wire
 * bytes and the digests.
 */
#include "synth/wire.h"

#include "base/encoding.h"
#include "base/format.h"
#include "base/sha256.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace synth {

namespace internal {

void EncodeInstant(jsonx::Writer& w, const Instant& v) { w.String(base::FormatRFC3339Nano(v.time)); }

// Accepts null or an RFC 3339 string. Null resets *v to a default Instant, while a wrong token or
// an unparsable text fails the reader and leaves *v untouched.
void DecodeInstant(jsonx::Reader& r, Instant* v) {
  if (r.Peek() == jsonx::Token::kNull) {
    r.ReadNull();
    *v = Instant();
    return;
  }
  std::string text;
  if (r.Peek() != jsonx::Token::kString) return jsonx::internal::TypeMismatch(r, "an instant");
  if (!r.ReadString(&text)) return;
  base::Result<base::Time> t = base::ParseRFC3339(text);
  if (!t.ok()) return r.FailWith(t.error());
  *v = Instant(*t);
}

// Empty bytes are written as null, not as an empty string; DecodeBytes maps that null back to
// empty data, so the value survives a round trip.
void EncodeBytes(jsonx::Writer& w, const Bytes& v) {
  if (v.empty()) return w.Null();
  w.String(base::Base64Encode(v.data));
}

void DecodeBytes(jsonx::Reader& r, Bytes* v) {
  if (r.Peek() == jsonx::Token::kNull) {
    r.ReadNull();
    v->data.clear();
    return;
  }
  std::string text;
  // The token type is tested before reading so that a number or object is reported as a type
  // mismatch naming the expected value.
  if (r.Peek() != jsonx::Token::kString) return jsonx::internal::TypeMismatch(r, "bytes");
  if (!r.ReadString(&text)) return;
  base::Result<std::string> b = base::Base64Decode(text);
  if (!b.ok()) return r.FailWith(b.error());
  v->data = std::move(*b);
}

namespace {

struct ErrorFields {
  static const jsonx::RecordDesc& Desc() {
    // Allocated once on first use and never freed, so the table stays valid for code that runs
    // during static destruction. The other tables here follow the same pattern.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("Category", &Error::category),
        jsonx::Field("Detail", &Error::detail),
        jsonx::Field("NoProviderWork", &Error::no_provider_work),
    });
    return *d;
  }
};

// The task wire object: every kind's member, and the kind tag.
struct TaskWire {
  // The members are optional so that an absent or null one can be told from one that is present
  // but has default contents, such as "three_d":{}.
  std::optional<VoiceDesign> voice_design;
  std::optional<VoiceClone> voice_clone;
  std::string kind;
  std::optional<ImageGeneration> image;
  std::optional<SpeechSynthesis> speech;
  std::optional<Music> music;
  std::optional<ThreeD> three_d;
  std::optional<CharacterBody> body;
  std::optional<SoundEffect> sfx;
  std::optional<Dialogue> dialogue;

  static const jsonx::RecordDesc& JsonFields() {
    using jsonx::Field;
    using jsonx::kOmitEmpty;
    // Each kind's member is omitted when unset, but kind is written even when empty, so a record
    // without a task still encodes as {"kind":""}.
    static const auto* d = new jsonx::RecordDesc({
        Field("voice_design", &TaskWire::voice_design, kOmitEmpty),
        Field("voice_clone", &TaskWire::voice_clone, kOmitEmpty),
        Field("kind", &TaskWire::kind),
        Field("image", &TaskWire::image, kOmitEmpty),
        Field("speech", &TaskWire::speech, kOmitEmpty),
        Field("music", &TaskWire::music, kOmitEmpty),
        Field("three_d", &TaskWire::three_d, kOmitEmpty),
        Field("body", &TaskWire::body, kOmitEmpty),
        Field("sfx", &TaskWire::sfx, kOmitEmpty),
        Field("dialogue", &TaskWire::dialogue, kOmitEmpty),
    });
    return *d;
  }
};

// Moves the member that the kind tag names into *out. If that member is missing, the reader fails
// with "task_" plus the tag, for example "task_speech", and *out is not assigned.
template <class T>
void take(std::optional<T>& member, std::string_view tag, bool no_provider_work, jsonx::Reader& r,
          std::optional<Task>* out) {
  if (!member) return r.FailWith(Fail(kInvalidInput, "task_" + std::string(tag), no_provider_work));
  *out = Task(std::move(*member));
}

}  // namespace

void EncodeError(jsonx::Writer& w, const Error& v) { jsonx::internal::EncodeRecord(w, ErrorFields::Desc(), &v); }

// Resets *v first, so members absent from the input hold their defaults instead of values left
// from an earlier use, and null yields a default Error.
void DecodeError(jsonx::Reader& r, Error* v) {
  *v = Error{};
  if (r.Peek() == jsonx::Token::kNull) {
    r.ReadNull();
    return;
  }
  jsonx::internal::DecodeRecord(r, ErrorFields::Desc(), v);
}

// Written by hand because empty AllowedUses and an unset ExpiresAt must appear as explicit nulls.
// The order of the calls is the order of the members in the output, so moving one changes the
// bytes.
void EncodeConsent(jsonx::Writer& w, const VoiceConsent& v) {
  w.BeginObject();
  w.Key("AdultHuman");
  w.Bool(v.adult_human);
  w.Key("SubjectOrAuthority");
  w.String(v.subject_or_authority);
  w.Key("AllowedUses");
  if (v.allowed_uses.empty()) {
    w.Null();
  } else {
    jsonx::Codec<std::vector<std::string>>::Encode(w, v.allowed_uses);
  }
  w.Key("CapturedAt");
  EncodeInstant(w, v.captured_at);
  w.Key("Source");
  w.String(v.source);
  w.Key("ExpiresAt");
  if (v.expires_at) {
    EncodeInstant(w, *v.expires_at);
  } else {
    w.Null();
  }
  w.Key("AttestedAt");
  EncodeInstant(w, v.attested_at);
  w.Key("Attested");
  w.Bool(v.attested);
  w.EndObject();
}

// An empty list is written as null, not as [].
void EncodeLines(jsonx::Writer& w, const std::vector<DialogueLine>& v) {
  if (v.empty()) return w.Null();
  w.BeginArray();
  for (const DialogueLine& line : v) {
    jsonx::internal::EncodeRecord(w, DialogueLine::JsonFields(), &line);
    // Stops at the first line that fails to encode; EndArray still runs, which keeps it paired
    // with BeginArray.
    if (w.failed()) break;
  }
  w.EndArray();
}

// Copies the active alternative into the matching TaskWire member and sets kind from KindOf. With
// no task nothing is set, and the result is an object with an empty kind.
void EncodeTask(jsonx::Writer& w, const std::optional<Task>& v) {
  TaskWire t;
  if (v) {
    t.kind = std::string(KindOf(*v));
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          // One branch per alternative: a type without a branch would compile, yet be written with
          // its kind tag and no member, which DecodeTask cannot read back.
          if constexpr (std::is_same_v<K, VoiceDesign>) t.voice_design = k;
          if constexpr (std::is_same_v<K, VoiceClone>) t.voice_clone = k;
          if constexpr (std::is_same_v<K, ImageGeneration>) t.image = k;
          if constexpr (std::is_same_v<K, SpeechSynthesis>) t.speech = k;
          if constexpr (std::is_same_v<K, Music>) t.music = k;
          if constexpr (std::is_same_v<K, ThreeD>) t.three_d = k;
          if constexpr (std::is_same_v<K, CharacterBody>) t.body = k;
          if constexpr (std::is_same_v<K, SoundEffect>) t.sfx = k;
          if constexpr (std::is_same_v<K, Dialogue>) t.dialogue = k;
        },
        *v);
  }
  jsonx::internal::EncodeRecord(w, TaskWire::JsonFields(), &t);
}

// Reads the whole object before looking at kind, so the tag may come before or after its member.
// Null and an empty kind both mean no task. Members belonging to other kinds are parsed and then
// dropped.
void DecodeTask(jsonx::Reader& r, std::optional<Task>* out) {
  if (r.Peek() == jsonx::Token::kNull) {
    r.ReadNull();
    out->reset();
    return;
  }
  TaskWire t;
  jsonx::internal::DecodeRecord(r, TaskWire::JsonFields(), &t);
  // A malformed object must stop here, or the half-filled kind would add a second, misleading
  // failure.
  if (r.failed()) return;
  const std::string& k = t.kind;
  if (k.empty()) {
    out->reset();
  } else if (k == "image") {
    take(t.image, k, false, r, out);
  } else if (k == "speech") {
    take(t.speech, k, false, r, out);
  } else if (k == "dialogue") {
    take(t.dialogue, k, false, r, out);
  } else if (k == "music") {
    take(t.music, k, false, r, out);
  } else if (k == "sfx") {
    take(t.sfx, k, false, r, out);
  } else if (k == "three_d") {
    take(t.three_d, k, false, r, out);
  } else if (k == "body") {
    take(t.body, k, false, r, out);
  } else if (k == "voice_design") {
    // The two voice creation kinds pass true, so a missing member is reported with
    // no_provider_work set; the other kinds pass false.
    take(t.voice_design, k, true, r, out);
  } else if (k == "voice_clone") {
    take(t.voice_clone, k, true, r, out);
  } else {
    // The tag is compared exactly, so "Speech" ends here although member names are matched without
    // regard to case.
    r.FailWith(Fail(kInvalidInput, "task_kind"));
  }
}

}  // namespace internal

namespace {

using jsonx::Field;
using jsonx::kOmitEmpty;

// The table for both directions: EncodeGeneration and DecodeGeneration use it, so a field added
// here is written and read together.
const jsonx::RecordDesc& generationFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("inputArtifacts", &Generation::input_artifacts, kOmitEmpty),
      Field("voice", &Generation::voice, kOmitEmpty),
      Field("directionOutcomes", &Generation::direction_outcomes, kOmitEmpty),
      Field("id", &Generation::id),
      Field("state", &Generation::state),
      Field("task", &Generation::task),
      Field("provider", &Generation::provider),
      Field("createdAt", &Generation::created_at),
      Field("startedAt", &Generation::started_at, kOmitEmpty),
      Field("completedAt", &Generation::completed_at, kOmitEmpty),
      Field("artifacts", &Generation::artifacts, kOmitEmpty),
      Field("error", &Generation::error, kOmitEmpty),
      Field("cancellation", &Generation::cancellation, kOmitEmpty),
      Field("recordExpiresAt", &Generation::record_expires_at),
      Field("labels", &Generation::labels, kOmitEmpty),
      Field("cost", &Generation::cost),
  });
  return *d;
}

// The digested part of a request.
struct DigestInput {
  // The idempotency key is left out on purpose of comparison: two requests that differ in nothing
  // but the key get equal digests. The map keeps labels sorted, so insertion order does not matter
  // either.
  std::optional<Task> task;
  ProviderRef provider;
  CostPolicy cost;
  std::map<std::string, std::string> labels;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("task", &DigestInput::task),
        Field("provider", &DigestInput::provider),
        Field("cost", &DigestInput::cost),
        Field("labels", &DigestInput::labels, kOmitEmpty),
    });
    return *d;
  }
};

jsonx::EncodeOptions standardEncoding() {
  jsonx::EncodeOptions o;
  o.standard = true;
  return o;
}

}  // namespace

base::Result<std::string> EncodeGeneration(const Generation& g) {
  std::string out;
  jsonx::EncodeOptions o = standardEncoding();
  jsonx::Writer w(&out, o);
  jsonx::internal::EncodeRecord(w, generationFields(), &g);
  if (w.failed()) return w.error();
  return out;
}

base::Error DecodeGeneration(std::string_view bytes, Generation* out) {
  // Decoding goes into a local record that is moved to *out at the end, which keeps *out unchanged
  // on any failure.
  Generation g;
  jsonx::Reader r(bytes, jsonx::Lenient());
  jsonx::internal::DecodeRecord(r, generationFields(), &g);
  // Rejects input that continues after the record; it is skipped after a failure so that the first
  // error is the one returned.
  if (!r.failed()) r.ExpectEnd();
  if (r.failed()) {
    // A task error raised inside the reader is returned as the engine's own Error, so callers can
    // read its category and detail; other failures go out as the reader reported them.
    if (const Error* e = Find(r.error())) return AsError(*e);
    return r.error();
  }
  *out = std::move(g);
  return {};
}

base::Result<std::string> Digest(const Request& request) {
  // Positional initialisation: the order must match the member order of DigestInput.
  DigestInput in{request.task, request.provider, request.cost, request.labels};
  base::Result<std::string> bytes = jsonx::MarshalWith(in, standardEncoding());
  if (!bytes.ok()) return bytes.error();
  return "sha256:" + base::Sha256Hex(*bytes);
}

}  // namespace synth
