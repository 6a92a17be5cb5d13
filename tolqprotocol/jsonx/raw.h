// Values that keep their JSON text: RawValue keeps any value exactly as it was
// read (or as it is to be written), Number keeps a number's digits. Plain data;
// safe to copy and share.
#ifndef TOLQPROTOCOL_JSONX_RAW_H_
#define TOLQPROTOCOL_JSONX_RAW_H_

#include <cstdint>
#include <string>

#include "base/result.h"

namespace jsonx {

// A JSON value held as its text. Empty text means absent and is written as
// null; when written, the text is validated and laid out like its
// surroundings, keeping its member order.
struct RawValue {
  std::string text;

  bool empty() const { return text.empty(); }
  bool operator==(const RawValue&) const = default;
};

// A JSON number held as its text, so that no digit is lost.
struct Number {
  std::string text;

  // The number as a signed 64-bit integer; fails for fractions, exponents and
  // values out of range.
  base::Result<int64_t> Int64() const;
  // The number as the nearest double; fails when it overflows.
  base::Result<double> Float64() const;
  bool operator==(const Number&) const = default;
};

// Parses an integer lexeme of the JSON grammar ("-12"), refusing fractions,
// exponents and values out of [min, max].
base::Result<int64_t> ParseInt(std::string_view lexeme, int64_t min, int64_t max);
// Parses an unsigned integer lexeme, refusing values above max.
base::Result<uint64_t> ParseUint(std::string_view lexeme, uint64_t max);
// Parses a number lexeme as a double; overflow fails, underflow gives zero.
base::Result<double> ParseFloat(std::string_view lexeme);

}  // namespace jsonx

#endif  // TOLQPROTOCOL_JSONX_RAW_H_
