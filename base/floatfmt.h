// Shortest decimal digits of a double and the texts built from them: Go's %v
// form lives in format.h, ECMAScript's Number-to-String form here.
#ifndef BASE_FLOATFMT_H_
#define BASE_FLOATFMT_H_

#include <string>

namespace base {

// The shortest digits that read back to a finite value: the value is
// 0.<digits> times ten to the power point, with the sign apart.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading zeros, except "0" for zero
  int point = 0;
};

// The shortest round-tripping digits of a finite value.
ShortestDigits ShortestDecimal(double v);

// The digits in plain notation: "1200", "0.0012", "12.5", "-0".
std::string PlainDecimal(const ShortestDigits& d);

// A finite value as ECMAScript's Number::toString writes it (plain notation
// from 1e-6 up to below 1e21, else "1e+21", "1.5e-7"); minus zero is "-0".
std::string FormatECMAScript(double v);

}  // namespace base

#endif  // BASE_FLOATFMT_H_
