// jsonx: the one JSON encoding of the system. Every story-package document
// and every text that is digested or compared byte for byte is written by
// Marshal or MarshalIndent, so equal values always give equal bytes: there is
// no separate "deterministic" encoder. Record members in declaration order,
// map keys in UTF-8 byte order, an absent list as [] and an absent map as {},
// only the escapes JSON requires, numbers in ECMAScript's shortest form.
// Decoding is strict: exact member names, no repeated member at any depth,
// valid UTF-8, no byte-order mark, nothing after the value (see reader.h for
// the other modes). All functions are safe from several threads; an Encoder
// or Decoder is used by one thread at a time.
//
//   auto bytes = jsonx::MarshalIndent(doc, "  ");
//   if (!bytes.ok()) return bytes.error();
//   Scene scene;
//   if (base::Error err = jsonx::Unmarshal(text, &scene)) return err;
#ifndef TOLQPROTOCOL_JSONX_JSONX_H_
#define TOLQPROTOCOL_JSONX_JSONX_H_

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tolqprotocol/jsonx/codec.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/jsonx/reader.h"
#include "tolqprotocol/jsonx/writer.h"

namespace jsonx {

// Encodes through a type's table; the typed functions below call it.
base::Result<std::string> MarshalOps(const TypeOps& ops, const void* value, const EncodeOptions& options);
// Decodes exactly one value through a type's table.
base::Error UnmarshalOps(std::string_view data, const TypeOps& ops, void* out, const DecodeOptions& options);

// The compact deterministic encoding, without a trailing newline; it serves
// compact records, digests and equality tests of values.
template <class T>
base::Result<std::string> Marshal(const T& value) {
  return MarshalOps(OpsFor<T>(), &value, EncodeOptions{});
}

// The same operation as Marshal under the name that digest and ledger code
// uses, so a reader sees at the call that the bytes feed a digest.
template <class T>
base::Result<std::string> MarshalDeterministic(const T& value) {
  return Marshal(value);
}

// The multiline deterministic encoding, indent repeated once per nesting
// level, without a trailing newline; no line prefix is ever written.
// Documents use the indent "  ".
template <class T>
base::Result<std::string> MarshalIndent(const T& value, std::string_view indent) {
  EncodeOptions o;
  o.indent = std::string(indent);
  return MarshalOps(OpsFor<T>(), &value, o);
}

// The encoding with explicit options (the standard encoding, say).
template <class T>
base::Result<std::string> MarshalWith(const T& value, const EncodeOptions& options) {
  return MarshalOps(OpsFor<T>(), &value, options);
}

// Decodes data, which must hold exactly one JSON value, into *out.
template <class T>
base::Error Unmarshal(std::string_view data, T* out, const DecodeOptions& options = Strict()) {
  return UnmarshalOps(data, OpsFor<T>(), out, options);
}

// Writes values one after another, each followed by a newline.
class Encoder {
 public:
  explicit Encoder(std::ostream& out) : out_(out) {}
  // Sets the indent text; empty (the default) means compact.
  void SetIndent(std::string_view indent) { options_.indent = std::string(indent); }
  // Encodes value and a newline; on an encoding failure nothing is written.
  template <class T>
  base::Error Encode(const T& value) {
    return EncodeOps(OpsFor<T>(), &value);
  }

 private:
  base::Error EncodeOps(const TypeOps& ops, const void* value);
  std::ostream& out_;
  EncodeOptions options_;
};

// "EOF": Decode found no further value in its stream.
const base::Error& ErrEndOfStream();

// Reads consecutive JSON values from a stream, leaving the rest for the next
// call; values may be separated by white space.
class Decoder {
 public:
  explicit Decoder(std::istream& in, const DecodeOptions& options = Strict()) : in_(in), options_(options) {}
  // Decodes the next value into *out; ErrEndOfStream() when only white space
  // is left.
  template <class T>
  base::Error Decode(T* out) {
    return DecodeOps(OpsFor<T>(), out);
  }

 private:
  base::Error DecodeOps(const TypeOps& ops, void* out);
  bool Fill();
  std::istream& in_;
  DecodeOptions options_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool started_ = false;
};

}  // namespace jsonx

#endif  // TOLQPROTOCOL_JSONX_JSONX_H_
