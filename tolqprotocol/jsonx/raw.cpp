/*
 * Turns the text of a JSON number into an integer or a double, with std::from_chars doing the
 * conversion and the code around it sorting failures into "not an integer", "out of range" and
 * "invalid". The three parsers are free functions without shared state, and the Number methods
 * pass their stored text to them. A lexeme must be consumed to its last character to count as
 * valid.
 */
#include "tolqprotocol/jsonx/raw.h"

#include <charconv>
#include <cmath>

#include "base/format.h"

namespace jsonx {

base::Result<int64_t> ParseInt(std::string_view lexeme, int64_t min, int64_t max) {
  // Tested on the spelling, not the value: "1.0" and "1e2" are refused although they are whole
  // numbers.
  if (lexeme.find_first_of(".eE") != std::string_view::npos) {
    return base::Error::New(base::Sprintf("jsonx: number %s is not an integer", lexeme));
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
  // Covers both a number too big for 64 bits and one that fits but breaks the caller's bounds,
  // such as 300 with max 127.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && (v < min || v > max))) {
    return base::Error::New(base::Sprintf("jsonx: number %s is out of range", lexeme));
  }
  // Catches empty text and leftovers: "12x" converts to 12 but stops before the x.
  if (ec != std::errc() || ptr != lexeme.data() + lexeme.size()) {
    return base::Error::New(base::Sprintf("jsonx: invalid number %q", lexeme));
  }
  return v;
}

base::Result<uint64_t> ParseUint(std::string_view lexeme, uint64_t max) {
  if (lexeme.find_first_of(".eE") != std::string_view::npos) {
    return base::Error::New(base::Sprintf("jsonx: number %s is not an integer", lexeme));
  }
  // from_chars takes no minus sign for unsigned types, so negatives are settled here; "-0" is the
  // one that has a value.
  if (!lexeme.empty() && lexeme[0] == '-') {
    if (lexeme == "-0") return uint64_t{0};
    return base::Error::New(base::Sprintf("jsonx: number %s is out of range", lexeme));
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && v > max)) {
    return base::Error::New(base::Sprintf("jsonx: number %s is out of range", lexeme));
  }
  if (ec != std::errc() || ptr != lexeme.data() + lexeme.size()) {
    return base::Error::New(base::Sprintf("jsonx: invalid number %q", lexeme));
  }
  return v;
}

base::Result<double> ParseFloat(std::string_view lexeme) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
  // from_chars reports this same code for numbers too large and too small, and leaves v unset.
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first
    // significant digit.
    bool negative = !lexeme.empty() && lexeme[0] == '-';
    std::string_view body = lexeme.substr(negative ? 1 : 0);
    size_t e = body.find_first_of("eE");
    std::string_view mantissa = body.substr(0, e);
    long long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view ex = body.substr(e + 1);
      // from_chars accepts a minus sign but no plus sign.
      if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
      auto r = std::from_chars(ex.data(), ex.data() + ex.size(), exp);
      // An exponent too long for long long is replaced by 2^40 or its negative: huge, yet with
      // room to add the magnitude without overflow.
      if (r.ec == std::errc::result_out_of_range) exp = (ex[0] == '-') ? -(1LL << 40) : (1LL << 40);
    }
    size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    long long magnitude;
    size_t nz = whole.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      // The magnitude m places the mantissa between 10^(m-1) and 10^m: "123" gives 3, "0.001"
      // gives -2. An all-zero mantissa gets a huge negative one, so it ends as zero.
      magnitude = static_cast<long long>(whole.size() - nz);
    } else {
      std::string_view frac = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
      size_t first = frac.find_first_not_of('0');
      magnitude = first == std::string_view::npos ? -(1LL << 40) : -static_cast<long long>(first);
    }
    // "1e400" gives 1 + 400, an overflow; "0.001e-400" gives -2 - 400, which becomes zero with its
    // sign kept.
    if (magnitude + exp > 0) {
      return base::Error::New(base::Sprintf("jsonx: number %s is out of range", lexeme));
    }
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != lexeme.data() + lexeme.size()) {
    return base::Error::New(base::Sprintf("jsonx: invalid number %q", lexeme));
  }
  return v;
}

base::Result<int64_t> Number::Int64() const { return ParseInt(text, INT64_MIN, INT64_MAX); }

base::Result<double> Number::Float64() const { return ParseFloat(text); }

}  // namespace jsonx
