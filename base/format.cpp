/*
 * Turns a format text and a list of type-erased arguments into a message, in one pass from left to
 * right. FormatImpl parses each placeholder into a Spec, takes the next argument and hands both to
 * FormatOne, which picks a text builder by the argument's kind and calls itself for lists and
 * records. The builders make a body without regard to width, and Pad then adds the fill.
 * Mismatches between verbs and arguments do not stop the pass: they show up in the output as "%!"
 * notes. Format and FormatError share this path and differ only in whether errors given to %w are
 * collected.
 */
#include "base/format.h"

#include <utf8proc.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/floatfmt.h"

namespace base {

// Copies by hand because str_ may view the object's own owned_. A memberwise copy would leave the
// new str_ pointing into the other Arg, which may be destroyed first. When owned_ is empty the
// text belongs to the caller, so the same view is taken over. The copy constructor runs through
// here as well, so a new field must be added to this list or copies lose it.
Arg& Arg::operator=(const Arg& other) {
  if (this == &other) return *this;
  kind_ = other.kind_;
  owned_ = other.owned_;
  debug_ = other.debug_;
  str_ = other.owned_.empty() ? other.str_ : std::string_view(owned_);
  int_ = other.int_;
  uint_ = other.uint_;
  float_ = other.float_;
  error_ = other.error_;
  list_ = other.list_;
  fields_ = other.fields_;
  return *this;
}

namespace {

// One parsed placeholder. A width or precision of -1 means none was given, which differs from an
// explicit 0: "%.0f" rounds to an integer, while "%f" falls back to six decimals.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int precision = -1;
  char verb = 'v';
};

bool IsPrintableRune(int32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Appends exactly the given number of lowercase hex digits, highest first, keeping leading zeros:
// 1 with two digits gives "01". Bits above those digits are dropped.
void AppendHex(std::string& out, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xf];
}

// True when the text can stand between backquotes, where no escapes exist. Invalid UTF-8, a
// backquote, U+FEFF and control characters other than tab rule it out; a newline counts as such a
// control character.
bool CanBackquote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t r;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &r);
    if (n <= 0) return false;
    if (r == '`' || r == 0xFEFF) return false;
    if (r != '\t' && (r < 0x20 || r == 0x7f)) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

// Appends body filled up to the width; a body that is already as wide or wider goes in whole,
// never cut. Left alignment wins over zero fill, and zero fill needs numeric, so text is filled
// with spaces.
void Pad(std::string& out, std::string_view body, const Spec& spec, bool numeric) {
  int len = static_cast<int>(utf8proc_ssize_t(0));
  // Width counts runes, as Go does.
  for (unsigned char c : body) {
    // UTF-8 continuation bytes have the top bits 10, so only the first byte of each rune counts:
    // "é" is two bytes but one column.
    if ((c & 0xC0) != 0x80) ++len;
  }
  int pad = spec.width > len ? spec.width - len : 0;
  if (pad == 0) {
    out += body;
  } else if (spec.minus) {
    out += body;
    out.append(static_cast<size_t>(pad), ' ');
  } else if (spec.zero && numeric) {
    // Zeros belong between the sign and the digits: -3 with %05d has length 2 and pad 3, giving
    // "-0003".
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(static_cast<size_t>(pad), '0');
    out += body.substr(sign);
  } else {
    out.append(static_cast<size_t>(pad), ' ');
    out += body;
  }
}

// Builds sign, prefix and digits from a separate sign and magnitude, so that the lowest int64_t
// and the highest uint64_t both fit. Verbs other than x, X, o and b give decimal.
std::string IntText(bool negative, uint64_t magnitude, const Spec& spec) {
  int base = 10;
  bool upper = false;
  switch (spec.verb) {
    case 'x':
      base = 16;
      break;
    case 'X':
      base = 16;
      upper = true;
      break;
    case 'o':
      base = 8;
      break;
    case 'b':
      base = 2;
      break;
    default:
      break;
  }
  // Base 2 needs up to 64 characters, the longest case here.
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  std::string digits(buf, res.ptr);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Precision is a minimum count of digits, apart from sign and prefix: 7 with %.3d gives "007".
  if (spec.precision >= 0 && static_cast<int>(digits.size()) < spec.precision) {
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  const char* prefix = "";
  if (spec.sharp) {
    if (base == 16) prefix = upper ? "0X" : "0x";
    // A leading zero already marks the number as octal, so zero itself or digits filled by the
    // precision get no second one.
    if (base == 8 && digits[0] != '0') prefix = "0";
    if (base == 2) prefix = "0b";
  }
  const char* sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  std::string out;
  out.reserve(digits.size() + 3);
  out.append(sign).append(prefix).append(digits);
  return out;
}

// Borrows the escapes of Quote by encoding the rune as text, quoting it and cutting off the double
// quotes at both ends. The single quote is handled apart because Quote leaves it bare.
std::string QuoteRune(int32_t r) {
  std::string out = "'";
  if (r == '\'') {
    out += "\\'";
  } else {
    std::string s;
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(r, buf);
    s.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    std::string q = Quote(s);
    out += q.substr(1, q.size() - 2);
  }
  out += "'";
  return out;
}

// Builds the text of a float without its width. With no precision, v, g and G take the shortest
// digits from FormatFloat; the remaining cases go through snprintf. NaN and the infinities are
// settled first, since FormatFloat's digit split and snprintf's own spelling are not wanted for
// them.
std::string FloatText(double v, const Spec& spec) {
  std::string body;
  char verb = spec.verb;
  if (std::isnan(v)) {
    body = "NaN";
  } else if (std::isinf(v)) {
    body = v > 0 ? (spec.plus ? "+Inf" : "+Inf") : "-Inf";
  } else if ((verb == 'v' || verb == 'g' || verb == 'G') && spec.precision < 0) {
    body = FormatFloat(v);
    if (verb == 'G') {
      for (char& c : body)
        if (c == 'e') c = 'E';
    }
  } else {
    // Assembles a printf format such as "%#.2f" at run time. Flags for sign and width stay out of
    // it, because the sign is added below and the width by Pad. printf has no v conversion, so v
    // becomes g.
    char fmtbuf[16];
    int prec = spec.precision >= 0 ? spec.precision : 6;
    char conv = verb == 'v' ? 'g' : verb;
    std::snprintf(fmtbuf, sizeof fmtbuf, "%%%s.%d%c", spec.sharp ? "#" : "", prec, conv);
    char buf[512];
    std::snprintf(buf, sizeof buf, fmtbuf, v);
    body = buf;
  }
  // A body that already starts with a sign, including "+Inf", must not get another.
  if (!body.empty() && body[0] != '-' && body[0] != '+') {
    if (spec.plus)
      body.insert(0, "+");
    else if (spec.space)
      body.insert(0, " ");
  }
  return body;
}

void FormatOne(std::string& out, const Arg& arg, const Spec& spec);

// Builds the note for a verb that does not suit the argument: "s" given to %d becomes
// "%!d(string=s)".
std::string BadVerb(const Spec& spec, std::string_view type, std::string_view value) {
  std::string s = "%!";
  s += spec.verb;
  s += "(";
  s += type;
  s += "=";
  s += value;
  s += ")";
  return s;
}

// Formats text for string arguments, and also for error messages and durations already turned into
// text, so those accept the same verbs.
void FormatString(std::string& out, std::string_view s, const Spec& spec) {
  std::string body;
  switch (spec.verb) {
    case 's':
    case 'v':
      body = spec.precision >= 0 ? std::string(s.substr(0, static_cast<size_t>(spec.precision))) : std::string(s);
      break;
    case 'q':
      body = spec.sharp && CanBackquote(s) ? "`" + std::string(s) + "`" : Quote(s);
      break;
    case 'x':
    case 'X':
      // Works on bytes, not runes, two digits each: "ab" gives 6162.
      for (unsigned char c : s) {
        size_t at = body.size();
        AppendHex(body, c, 2);
        if (spec.verb == 'X') {
          for (size_t i = at; i < body.size(); ++i) {
            body[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(body[i])));
          }
        }
      }
      break;
    default:
      body = BadVerb(spec, "string", s);
  }
  Pad(out, body, spec, false);
}

// Chooses the text by kind first and verb second. Scalars end in one Pad call; lists and records
// write their brackets straight to out and recurse for the contents.
void FormatOne(std::string& out, const Arg& arg, const Spec& spec) {
  switch (arg.kind()) {
    case Arg::Kind::kNil:
      Pad(out, "<nil>", spec, false);
      return;
    case Arg::Kind::kString:
      // Only values with a nonempty DebugString() differ under %#v; other strings fall through to
      // the normal path.
      if (spec.sharp && spec.verb == 'v' && !arg.debug().empty()) {
        Pad(out, arg.debug(), spec, false);
        return;
      }
      FormatString(out, arg.str(), spec);
      return;
    case Arg::Kind::kInt:
    case Arg::Kind::kUint: {
      bool neg = arg.kind() == Arg::Kind::kInt && arg.int_value() < 0;
      // Negating in unsigned arithmetic is defined for the lowest int64_t too, whose magnitude
      // 9223372036854775808 has no signed form.
      uint64_t mag = arg.kind() == Arg::Kind::kUint ? arg.uint_value()
                     : neg                          ? static_cast<uint64_t>(0) - static_cast<uint64_t>(arg.int_value())
                                                    : static_cast<uint64_t>(arg.int_value());
      switch (spec.verb) {
        case 'd':
        case 'v':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
          Pad(out, IntText(neg, mag, spec), spec, true);
          return;
        case 'c': {
          utf8proc_uint8_t buf[4];
          auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(mag), buf);
          Pad(out, std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), spec, false);
          return;
        }
        case 'q':
          Pad(out, QuoteRune(static_cast<int32_t>(mag)), spec, false);
          return;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
        case 's':
        case 't':
        default: {
          // The note shows the value in plain decimal, so flags, width and precision must not leak
          // into it; the width still applies to the note as a whole.
          Spec plain;
          Pad(out, BadVerb(spec, "int", IntText(neg, mag, plain)), spec, false);
          return;
        }
      }
    }
    case Arg::Kind::kFloat:
      switch (spec.verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          Pad(out, FloatText(arg.float_value(), spec), spec, true);
          return;
        default: {
          Pad(out, BadVerb(spec, "float64", FormatFloat(arg.float_value())), spec, false);
          return;
        }
      }
    case Arg::Kind::kBool:
      if (spec.verb == 't' || spec.verb == 'v') {
        Pad(out, arg.int_value() ? "true" : "false", spec, false);
      } else {
        Pad(out, BadVerb(spec, "bool", arg.int_value() ? "true" : "false"), spec, false);
      }
      return;
    case Arg::Kind::kError: {
      const Error& e = *arg.error();
      // An empty Error has to be caught before message() is reached. It prints as "<nil>" for v
      // and s, and as a "%!" note for other verbs.
      if (!e) {
        Pad(out, spec.verb == 'v' || spec.verb == 's' ? "<nil>" : "%!" + std::string(1, spec.verb) + "(<nil>)", spec,
            false);
        return;
      }
      Spec s = spec;
      // FormatString does not know w, so an error under %w is written as under %v.
      if (s.verb == 'w') s.verb = 'v';
      FormatString(out, e.message(), s);
      return;
    }
    case Arg::Kind::kDuration:
      // %d gives the raw count of nanoseconds; other verbs act on text such as "1m30s".
      if (spec.verb == 'd') {
        Pad(out,
            IntText(arg.int_value() < 0,
                    arg.int_value() < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(arg.int_value())
                                        : static_cast<uint64_t>(arg.int_value()),
                    spec),
            spec, true);
      } else {
        FormatString(out, FormatDuration(std::chrono::nanoseconds(arg.int_value())), spec);
      }
      return;
    case Arg::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Arg& e : arg.list()) {
        if (!first) out += ' ';
        first = false;
        // The spec passes on unchanged, so the width applies to each element and not to the list:
        // 1 and 2 with %4d give "[   1    2]".
        FormatOne(out, e, spec);
      }
      out += ']';
      return;
    }
    case Arg::Kind::kRecord: {
      out += '{';
      bool first = true;
      for (const auto& [name, value] : arg.fields()) {
        if (!first) out += ' ';
        first = false;
        if (spec.plus && spec.verb == 'v') {
          out += name;
          out += ':';
        }
        // Fields keep the verb and flags but drop the width, unlike list elements.
        Spec inner = spec;
        inner.width = -1;
        FormatOne(out, value, inner);
      }
      out += '}';
      return;
    }
  }
}

// Shared core of Format and FormatError. next counts the arguments used so far and only moves
// forward. wrapped may be null; otherwise it receives a copy of each nonempty error given to %w,
// in order.
std::string FormatImpl(std::string_view format, const std::vector<Arg>& args, std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    // Copies the literal text up to the next percent sign in one piece.
    if (c != '%') {
      size_t j = format.find('%', i);
      if (j == std::string_view::npos) j = format.size();
      out.append(format.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    Spec spec;
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') {
        spec.minus = true;
        // Minus cancels zero whichever comes first: here when it follows the zero, and in the '0'
        // branch when it precedes it.
        spec.zero = false;
      } else if (f == '+')
        spec.plus = true;
      else if (f == '#')
        spec.sharp = true;
      else if (f == '0')
        spec.zero = !spec.minus;
      else if (f == ' ')
        spec.space = true;
      else
        break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[i] - '0');
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so "%.f" equals "%.0f".
      spec.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.precision = spec.precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    // The text ended inside a placeholder. Leaving the loop still reaches the check for unused
    // arguments below.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[i++];
    // A literal percent sign uses up no argument.
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& arg = args[next++];
    if (spec.verb == 'w') {
      // A nonempty error is collected and then printed below. An empty one is not collected, but
      // still falls through to FormatOne for its "<nil>" note.
      if (arg.kind() == Arg::Kind::kError && *arg.error()) {
        if (wrapped) wrapped->push_back(*arg.error());
      } else if (arg.kind() != Arg::Kind::kError) {
        // A value that is no error is shown inside a note, as "%!w(text)", and is not wrapped.
        Spec v = spec;
        v.verb = 'v';
        out += "%!w(";
        FormatOne(out, arg, v);
        out += ")";
        continue;
      }
    }
    FormatOne(out, arg, spec);
  }
  // Leftover arguments are listed with default formatting, so "x" with 1 gives "x%!(EXTRA 1)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      Spec v;
      FormatOne(out, args[k], v);
    }
    out += ")";
  }
  return out;
}

}  // namespace

std::string Format(std::string_view format, const std::vector<Arg>& args) { return FormatImpl(format, args, nullptr); }

// Formats first, filling wrapped on the way, then moves the message and the causes into the new
// error. Without a %w the list of causes is empty.
Error FormatError(std::string_view format, const std::vector<Arg>& args) {
  std::vector<Error> wrapped;
  std::string message = FormatImpl(format, args, &wrapped);
  return Error::Wrapping(std::move(message), std::move(wrapped));
}

// Walks the text byte by byte for ASCII and rune by rune above it. In the inner switch, continue
// resumes the outer loop, so a short escape skips the code after the switch.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        AppendHex(out, c, 2);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    utf8proc_int32_t r;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &r);
    // Invalid UTF-8 is shown one byte at a time and decoding restarts at the next byte, so the
    // valid text after it survives: a lone ff byte becomes \xff.
    if (n <= 0) {
      out += "\\x";
      AppendHex(out, c, 2);
      ++i;
      continue;
    }
    if (IsPrintableRune(r)) {
      out.append(s.substr(i, static_cast<size_t>(n)));
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, static_cast<uint32_t>(r), 4);
    } else {
      out += "\\U";
      AppendHex(out, static_cast<uint32_t>(r), 8);
    }
    i += static_cast<size_t>(n);
  }
  out += '"';
  return out;
}

// NaN and infinities return early because ShortestDecimal takes finite values only.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  ShortestDigits d = ShortestDecimal(v);
  int exp = d.point - 1;
  std::string out = d.negative ? "-" : "";
  // The first digit's exponent is point - 1. 1000000 has point 7 and exponent 6, giving "1e+06";
  // 123456.5 has exponent 5 and stays plain.
  if (exp < -4 || exp >= 6) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1, std::string::npos);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    // Exponents have at least two digits here, unlike in FormatECMAScript.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  return PlainDecimal(d);
}

// Below one second a single unit is chosen, ns, µs or ms; from one second on the text is made of
// hours, minutes and seconds. The work is done on an unsigned magnitude and the minus is put in
// front at the end, so the lowest count is handled too.
std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  uint64_t u = neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  auto frac = [](uint64_t v, int prec, std::string& digits) {
    // Writes v's last prec digits as a fraction with trailing zeros trimmed.
    std::string f;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      // Digits come off the right end, so each goes in front of the earlier ones. For 1500 with
      // prec 3 the two zeros are skipped, 5 is kept, and 1 is returned as the whole part.
      if (print) f.insert(f.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) digits = "." + f;
    return v;
  };
  std::string out;
  if (u < 1000000000ULL) {
    std::string fraction;
    uint64_t whole;
    const char* unit;
    if (u < 1000ULL) {
      whole = u;
      unit = "ns";
    } else if (u < 1000000ULL) {
      whole = frac(u, 3, fraction);
      unit = "µs";
    } else {
      whole = frac(u, 6, fraction);
      unit = "ms";
    }
    out = std::to_string(whole) + fraction + unit;
  } else {
    std::string fraction;
    uint64_t secs = frac(u, 9, fraction);
    uint64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
    if (h > 0) out += std::to_string(h) + "h";
    // Once hours are shown, zero minutes are shown as well: 7200 seconds gives "2h0m0s".
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += std::to_string(s) + fraction + "s";
  }
  return neg ? "-" + out : out;
}

}  // namespace base
