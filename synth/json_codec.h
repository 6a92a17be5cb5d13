// How the engine's own value types read and write JSON inside jsonx: an
// instant as RFC 3339 text (the zero instant "0001-01-01T00:00:00Z",
// fractional seconds as needed), bytes as base64 (null when empty), the error
// record, the consent record (its list of uses null when empty), dialogue
// lines (null when empty) and the task wire object. Include it wherever a
// record of your own holds one of these types, so that jsonx finds their
// codecs; the functions in synth::internal serve the codecs only.
#ifndef SYNTH_JSON_CODEC_H_
#define SYNTH_JSON_CODEC_H_

#include <optional>
#include <string>
#include <vector>

#include "synth/error.h"
#include "synth/record.h"
#include "tolqprotocol/jsonx/codec.h"

namespace synth::internal {
void EncodeInstant(jsonx::Writer& w, const Instant& v);
void DecodeInstant(jsonx::Reader& r, Instant* v);
void EncodeBytes(jsonx::Writer& w, const Bytes& v);
void DecodeBytes(jsonx::Reader& r, Bytes* v);
void EncodeError(jsonx::Writer& w, const Error& v);
void DecodeError(jsonx::Reader& r, Error* v);
void EncodeConsent(jsonx::Writer& w, const VoiceConsent& v);
void EncodeLines(jsonx::Writer& w, const std::vector<DialogueLine>& v);
void EncodeTask(jsonx::Writer& w, const std::optional<Task>& v);
void DecodeTask(jsonx::Reader& r, std::optional<Task>* v);
}  // namespace synth::internal

namespace jsonx {

template <>
struct Codec<synth::Instant> {
  static void Encode(Writer& w, const synth::Instant& v) { synth::internal::EncodeInstant(w, v); }
  static void Decode(Reader& r, synth::Instant* v) { synth::internal::DecodeInstant(r, v); }
  static bool IsEmpty(const synth::Instant&, bool) { return false; }
  static bool IsZero(const synth::Instant& v) { return v.IsZero(); }
};

template <>
struct Codec<synth::Bytes> {
  static void Encode(Writer& w, const synth::Bytes& v) { synth::internal::EncodeBytes(w, v); }
  static void Decode(Reader& r, synth::Bytes* v) { synth::internal::DecodeBytes(r, v); }
  static bool IsEmpty(const synth::Bytes& v, bool) { return v.empty(); }
  static bool IsZero(const synth::Bytes& v) { return v.empty(); }
};

template <>
struct Codec<synth::Error> {
  static void Encode(Writer& w, const synth::Error& v) { synth::internal::EncodeError(w, v); }
  static void Decode(Reader& r, synth::Error* v) { synth::internal::DecodeError(r, v); }
  static bool IsEmpty(const synth::Error&, bool) { return false; }
  static bool IsZero(const synth::Error& v) { return v == synth::Error{}; }
};

template <>
struct Codec<synth::VoiceConsent> {
  static void Encode(Writer& w, const synth::VoiceConsent& v) { synth::internal::EncodeConsent(w, v); }
  static void Decode(Reader& r, synth::VoiceConsent* v) {
    *v = synth::VoiceConsent{};
    if (r.Peek() == Token::kNull) {
      r.ReadNull();
      return;
    }
    internal::DecodeRecord(r, synth::VoiceConsent::JsonFields(), v);
  }
  static bool IsEmpty(const synth::VoiceConsent&, bool) { return false; }
  static bool IsZero(const synth::VoiceConsent& v) { return v == synth::VoiceConsent{}; }
};

template <>
struct Codec<std::vector<synth::DialogueLine>> {
  static void Encode(Writer& w, const std::vector<synth::DialogueLine>& v) { synth::internal::EncodeLines(w, v); }
  static void Decode(Reader& r, std::vector<synth::DialogueLine>* v) {
    v->clear();
    if (r.Peek() == Token::kNull) {
      r.ReadNull();
      return;
    }
    if (r.Peek() != Token::kArray) return internal::TypeMismatch(r, "a list");
    if (!r.BeginArray()) return;
    while (r.NextElement()) {
      v->emplace_back();
      internal::DecodeRecord(r, synth::DialogueLine::JsonFields(), &v->back());
      if (r.failed()) return;
    }
  }
  static bool IsEmpty(const std::vector<synth::DialogueLine>& v, bool) { return v.empty(); }
  static bool IsZero(const std::vector<synth::DialogueLine>& v) { return v.empty(); }
};

template <>
struct Codec<std::optional<synth::Task>> {
  static void Encode(Writer& w, const std::optional<synth::Task>& v) { synth::internal::EncodeTask(w, v); }
  static void Decode(Reader& r, std::optional<synth::Task>* v) { synth::internal::DecodeTask(r, v); }
  static bool IsEmpty(const std::optional<synth::Task>&, bool) { return false; }
  static bool IsZero(const std::optional<synth::Task>& v) { return !v; }
};

}  // namespace jsonx

#endif  // SYNTH_JSON_CODEC_H_
