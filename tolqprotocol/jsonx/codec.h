// How each C++ type maps to JSON. Supported: std::string, bool, the integer
// types, double, std::optional<T> (a pointer: absent is null), std::vector<T>,
// std::map<std::string, T>, RawValue and Number, records that describe their
// fields (a static JsonFields(), see fields.h), and own-form types, which
// write and read their JSON text themselves:
//
//   struct Premise {
//     base::Error MarshalJSON(std::string* out) const;
//     base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& o);
//     bool IsZero() const;  // optional: for omitted-when-zero
//   };
//
// Everything here is stateless; the per-type tables are immutable.
#ifndef TOLQPROTOCOL_JSONX_CODEC_H_
#define TOLQPROTOCOL_JSONX_CODEC_H_

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/jsonx/reader.h"
#include "tolqprotocol/jsonx/writer.h"

namespace jsonx {

// The return type must be exactly a const reference: a JsonFields() that returns its RecordDesc by
// value does not make T a Record.
template <class T>
concept Record = requires {
  { T::JsonFields() } -> std::same_as<const RecordDesc&>;
};

// Both members are needed, and MarshalJSON must be callable on a const object. A type with only
// one of them gets no Codec from this.
template <class T>
concept OwnForm = requires(const T& c, T& m, std::string* out, std::string_view text, const DecodeOptions& o) {
  { c.MarshalJSON(out) } -> std::same_as<base::Error>;
  { m.UnmarshalJSON(text, o) } -> std::same_as<base::Error>;
};

// A result merely convertible to bool does not count; the type is then treated as having no
// IsZero().
template <class T>
concept HasIsZero = requires(const T& c) {
  { c.IsZero() } -> std::same_as<bool>;
};

namespace internal {

// Shared, non-template pieces (codec.cpp).
void EncodeRecord(Writer& w, const RecordDesc& d, const void* record);
// Expects an object; null is dealt with by the caller, which resets the whole record.
void DecodeRecord(Reader& r, const RecordDesc& d, void* record);
bool RecordIsEmpty(const RecordDesc& d, const void* record, bool standard);
bool RecordIsZero(const RecordDesc& d, const void* record);
// Fails the reader with "cannot decode JSON <kind> into <what>".
void TypeMismatch(Reader& r, std::string_view what);
void DecodeString(Reader& r, std::string* out);
void DecodeBool(Reader& r, bool* out);
// Reads an integer lexeme into *out within [min, max]; false on a null.
bool DecodeInt(Reader& r, int64_t min, int64_t max, int64_t* out);
// Like DecodeInt, returns false for a failure as well as for a null, so callers check r.failed()
// before storing 0.
bool DecodeUint(Reader& r, uint64_t max, uint64_t* out);
void DecodeDouble(Reader& r, double* out);
void EncodeRaw(Writer& w, const RawValue& v);
void DecodeRaw(Reader& r, RawValue* v);
bool RawIsEmpty(const RawValue& v);
void EncodeNumber(Writer& w, const Number& v);
void DecodeNumber(Reader& r, Number* v);
void EncodeOwnForm(Writer& w, const base::Error& err, const std::string& text);
// Success is not returned: test r.failed() before using *text, which is a view and owns nothing.
void DecodeOwnForm(Reader& r, std::string_view* text);
bool TextIsEmpty(std::string_view text);

}  // namespace internal

// Codec<T> gives the encode, decode and emptiness tests of T.
template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
  static void Encode(Writer& w, const std::string& v) { w.String(v); }
  static void Decode(Reader& r, std::string* v) { internal::DecodeString(r, v); }
  static bool IsEmpty(const std::string& v, bool) { return v.empty(); }
  static bool IsZero(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static void Encode(Writer& w, const bool& v) { w.Bool(v); }
  static void Decode(Reader& r, bool* v) { internal::DecodeBool(r, v); }
  // Outside standard mode false is a value worth writing, so kOmitEmpty keeps it; kOmitZero drops
  // it in both modes. Integers and doubles follow the same rule.
  static bool IsEmpty(const bool& v, bool standard) { return standard && !v; }
  static bool IsZero(const bool& v) { return !v; }
};

// Character types such as char are integral too, so they are written as numbers.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Encode(Writer& w, const T& v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
  }
  static void Decode(Reader& r, T* v) {
    if constexpr (std::is_signed_v<T>) {
      int64_t x = 0;
      // The limits of T make the narrowing cast lossless: 200 for an int8_t is above 127 and fails
      // instead of wrapping. A null stores 0, and a failure leaves *v alone.
      if (internal::DecodeInt(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &x)) {
        *v = static_cast<T>(x);
      } else if (!r.failed()) {
        *v = 0;
      }
    } else {
      uint64_t x = 0;
      if (internal::DecodeUint(r, std::numeric_limits<T>::max(), &x)) {
        *v = static_cast<T>(x);
      } else if (!r.failed()) {
        *v = 0;
      }
    }
  }
  static bool IsEmpty(const T& v, bool standard) { return standard && v == 0; }
  static bool IsZero(const T& v) { return v == 0; }
};

template <>
struct Codec<double> {
  static void Encode(Writer& w, const double& v) { w.Double(v); }
  static void Decode(Reader& r, double* v) { internal::DecodeDouble(r, v); }
  static bool IsEmpty(const double& v, bool standard) { return standard && v == 0; }
  // Negative zero is not zero here, so kOmitZero keeps its sign in the output, though IsEmpty in
  // standard mode does count it as empty.
  static bool IsZero(const double& v) { return v == 0 && !std::signbit(v); }
};

template <>
struct Codec<RawValue> {
  static void Encode(Writer& w, const RawValue& v) { internal::EncodeRaw(w, v); }
  static void Decode(Reader& r, RawValue* v) { internal::DecodeRaw(r, v); }
  // Judged by the JSON text in both modes: "null", "{}" and "[]" are empty, yet not zero, since
  // IsZero asks for no text at all.
  static bool IsEmpty(const RawValue& v, bool) { return internal::RawIsEmpty(v); }
  static bool IsZero(const RawValue& v) { return v.text.empty(); }
};

template <>
struct Codec<Number> {
  static void Encode(Writer& w, const Number& v) { internal::EncodeNumber(w, v); }
  static void Decode(Reader& r, Number* v) { internal::DecodeNumber(r, v); }
  // kOmitEmpty never drops a Number. One without text would reach EncodeNumber and fail the
  // writer, so a field that may be unset needs kOmitZero.
  static bool IsEmpty(const Number&, bool) { return false; }
  static bool IsZero(const Number& v) { return v.text.empty(); }
};

// Tells the optional codec which absent values are written as [] or {} instead of null.
template <class T>
struct IsContainer : std::false_type {};
template <class T>
struct IsContainer<std::vector<T>> : std::true_type {};
template <class T>
struct IsContainer<std::map<std::string, T>> : std::true_type {};

template <class T>
struct Codec<std::optional<T>> {
  static void Encode(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Encode(w, *v);
    } else if constexpr (IsContainer<T>::value) {
      // An absent list or map is written as an empty one.
      if (w.standard()) {
        w.Null();
      } else {
        Codec<T>::Encode(w, T{});
      }
    } else {
      w.Null();
    }
  }
  static void Decode(Reader& r, std::optional<T>* v) {
    // Null is taken here, before the inner codec sees it: the string codec, for one, would turn it
    // into "" and leave the optional set.
    if (r.Peek() == Token::kNull) {
      r.ReadNull();
      v->reset();
      return;
    }
    // A value already present is decoded into, not replaced, so an optional record keeps the
    // fields that the JSON leaves out.
    if (!*v) v->emplace();
    Codec<T>::Decode(r, &**v);
  }
  // In standard mode only absence is empty. Otherwise the held value decides: an optional holding
  // "" is empty, while one holding false is not, because bool is empty only in standard mode.
  static bool IsEmpty(const std::optional<T>& v, bool standard) {
    if (!v) return true;
    return !standard && Codec<T>::IsEmpty(*v, standard);
  }
  static bool IsZero(const std::optional<T>& v) { return !v; }
};

template <class T>
struct Codec<std::vector<T>> {
  static void Encode(Writer& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const T& e : v) {
      Codec<T>::Encode(w, e);
      if (w.failed()) break;
    }
    w.EndArray();
  }
  // The list is cleared before the token is looked at, so null gives an empty list and old
  // elements are gone even after a mismatch.
  static void Decode(Reader& r, std::vector<T>* v) {
    v->clear();
    Token t = r.Peek();
    if (t == Token::kNull) {
      r.ReadNull();
      return;
    }
    if (t != Token::kArray) return internal::TypeMismatch(r, "a list");
    if (!r.BeginArray()) return;
    while (r.NextElement()) {
      // The element is built in place; if its decoding fails it stays in the list partly filled,
      // so the result counts only when the reader has not failed.
      v->emplace_back();
      Codec<T>::Decode(r, &v->back());
      if (r.failed()) return;
    }
  }
  static bool IsEmpty(const std::vector<T>& v, bool) { return v.empty(); }
  static bool IsZero(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static void Encode(Writer& w, const std::map<std::string, T>& v) {
    // std::map orders keys by unsigned byte value: the UTF-8 byte order.
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Codec<T>::Encode(w, e);
      if (w.failed()) break;
    }
    w.EndObject();
  }
  static void Decode(Reader& r, std::map<std::string, T>* v) {
    v->clear();
    Token t = r.Peek();
    if (t == Token::kNull) {
      r.ReadNull();
      return;
    }
    if (t != Token::kObject) return internal::TypeMismatch(r, "a map");
    if (!r.BeginObject()) return;
    std::string key;
    while (r.NextMember(&key)) {
      T& slot = (*v)[key];
      // Should a key come twice, the later value starts afresh; without this a record value would
      // merge with the earlier one.
      slot = T{};
      Codec<T>::Decode(r, &slot);
      if (r.failed()) return;
    }
  }
  static bool IsEmpty(const std::map<std::string, T>& v, bool) { return v.empty(); }
  static bool IsZero(const std::map<std::string, T>& v) { return v.empty(); }
};

template <Record T>
struct Codec<T> {
  static void Encode(Writer& w, const T& v) { internal::EncodeRecord(w, T::JsonFields(), &v); }
  static void Decode(Reader& r, T* v) {
    if (r.Peek() == Token::kNull) {
      r.ReadNull();
      *v = T{};
      return;
    }
    internal::DecodeRecord(r, T::JsonFields(), v);
  }
  // A record is never empty in standard mode. Otherwise it is empty when each of its fields would
  // be omitted, so a parent's kOmitEmpty avoids writing a bare {}.
  static bool IsEmpty(const T& v, bool standard) {
    return !standard && internal::RecordIsEmpty(T::JsonFields(), &v, standard);
  }
  static bool IsZero(const T& v) {
    // The type's own IsZero() takes precedence over the field-by-field test, which ignores the
    // omit marks.
    if constexpr (HasIsZero<T>) {
      return v.IsZero();
    } else {
      return internal::RecordIsZero(T::JsonFields(), &v);
    }
  }
};

// The requires clause keeps the two specializations apart: a type with both JsonFields() and its
// own form is encoded as a record.
template <OwnForm T>
requires(!Record<T>) struct Codec<T> {
  static void Encode(Writer& w, const T& v) {
    std::string text;
    base::Error err = v.MarshalJSON(&text);
    internal::EncodeOwnForm(w, err, text);
  }
  static void Decode(Reader& r, T* v) {
    std::string_view text;
    // Null gets no special treatment here: its text goes to UnmarshalJSON like any other, and the
    // type decides what it means. Inside an optional it does not get this far.
    internal::DecodeOwnForm(r, &text);
    if (r.failed()) return;
    base::Error err = v->UnmarshalJSON(text, r.options());
    if (err) r.FailWith(err);
  }
  static bool IsEmpty(const T& v, bool) {
    std::string text;
    // A value that cannot be marshalled counts as non-empty, so that Encode still runs and reports
    // the error. The test costs one extra MarshalJSON call per field.
    if (v.MarshalJSON(&text)) return false;
    return internal::TextIsEmpty(text);
  }
  static bool IsZero(const T& v) {
    if constexpr (HasIsZero<T>) {
      return v.IsZero();
    } else {
      // Without an IsZero() nothing is known to be zero, so kOmitZero has no effect on such a
      // type.
      return false;
    }
  }
};

namespace internal {
template <class T>
const RecordDesc& RecordOf() {
  return T::JsonFields();
}
}  // namespace internal

// The per-type table that field descriptions point to.
template <class T>
const TypeOps& OpsFor() {
  // Built once, on first use, and kept for the rest of the program, so its address can be stored.
  // The casts are unchecked: each void pointer must address a T.
  static const TypeOps ops = [] {
    TypeOps o;
    o.encode = [](Writer& w, const void* v) { Codec<T>::Encode(w, *static_cast<const T*>(v)); };
    o.decode = [](Reader& r, void* v) { Codec<T>::Decode(r, static_cast<T*>(v)); };
    o.is_empty = [](const void* v, bool standard) { return Codec<T>::IsEmpty(*static_cast<const T*>(v), standard); };
    o.is_zero = [](const void* v) { return Codec<T>::IsZero(*static_cast<const T*>(v)); };
    if constexpr (Record<T>) {
      // The function's address is stored, not its result, so building the table does not call
      // JsonFields().
      o.record = &internal::RecordOf<T>;
    } else {
      o.record = nullptr;
    }
    return o;
  }();
  return ops;
}

}  // namespace jsonx

#endif  // TOLQPROTOCOL_JSONX_CODEC_H_
