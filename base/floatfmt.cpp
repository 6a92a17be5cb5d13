/*
 * Splits a finite double into its sign, shortest digits and decimal point position, then writes
 * those parts back as text. ShortestDecimal does the split, and PlainDecimal and FormatECMAScript
 * work from its result, so no digit is rounded a second time.
 */
#include "base/floatfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace base {

ShortestDigits ShortestDecimal(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  ShortestDigits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  const char* e = p;
  while (e < res.ptr && *e != 'e') ++e;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') d.digits += *q;
  }
  int exp = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over. 1200 arrives as 1.2e+03,
  // giving digits 12 and point 4.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exp);
  d.point = exp + 1;
  return d;
}

std::string PlainDecimal(const ShortestDigits& d) {
  std::string out = d.negative ? "-" : "";
  int nd = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    // For 0.0012 point is -2, so two zeros go before 12.
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= nd) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - nd), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<size_t>(d.point), std::string::npos);
  }
  return out;
}

std::string FormatECMAScript(double v) {
  ShortestDigits d = ShortestDecimal(v);
  double a = std::fabs(v);
  // Zero is below 1e-6 too, but must stay in plain notation.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1, std::string::npos);
    }
    int exp = d.point - 1;
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
    return out;
  }
  return PlainDecimal(d);
}

}  // namespace base
