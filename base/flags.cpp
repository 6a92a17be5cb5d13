/*
 * Command-line text is turned into values in variables that the caller owns. Each defining method
 * records a flag's kind and an untyped pointer to its target in a map sorted by name; Parse looks
 * flags up there and hands their text to setValue, which casts the pointer back by kind. Failures
 * pass through fail, so the usage function runs before the caller sees the error. Flags must be
 * defined before Parse, and their targets must still exist when it runs.
 */
#include "base/flags.h"

#include <cerrno>
#include <cstdlib>

#include "base/format.h"

namespace base {

const Error& ErrHelp() {
  // Made once on first use and never destroyed, so the reference stays valid even while the
  // program shuts down.
  static const Error* err = new Error(Error::New("flag: help requested"));
  return *err;
}

namespace {

// Only these exact spellings count: "yes" or "tRUE" is an error, and *out is then left alone.
Error parseBool(const std::string& v, bool* out) {
  static const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) {
    if (v == t) {
      *out = true;
      return {};
    }
  }
  for (const char* f : kFalse) {
    if (v == f) {
      *out = false;
      return {};
    }
  }
  return Error::New("invalid syntax");
}

Error parseInt(const std::string& v, int64_t* out) {
  if (v.empty()) return Error::New("invalid syntax");
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10.
  long long n = std::strtoll(v.c_str(), &end, 0);
  // Text left over after the number is refused, and this is tested first, so a number that is both
  // too long and followed by letters reports bad syntax.
  if (*end != '\0') return Error::New("invalid syntax");
  if (errno == ERANGE) return Error::New("value out of range");
  *out = n;
  return {};
}

Error parseFloat(const std::string& v, double* out) {
  if (v.empty()) return Error::New("invalid syntax");
  char* end = nullptr;
  // strtod also takes exponents, hexadecimal floats, "inf" and "nan".
  double d = std::strtod(v.c_str(), &end);
  if (*end != '\0') return Error::New("invalid syntax");
  *out = d;
  return {};
}

// A duration in the notation "1h2m3.5s", "850ms", "0".
Error parseDuration(const std::string& v, std::chrono::nanoseconds* out) {
  // Zero is the one number allowed without a unit, and only in this exact form; "+0" goes on to
  // the loop and fails for its missing unit.
  if (v == "0") {
    *out = std::chrono::nanoseconds(0);
    return {};
  }
  size_t i = 0;
  bool neg = false;
  // The index moves past either sign, but only "-" sets neg. The sign covers the whole duration,
  // not just its first part.
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  if (i >= v.size()) return Error::New("invalid duration " + Quote(v));
  long double total = 0;
  // Each round reads one number and its unit. "1h2m3.5s" adds 3600e9, 120e9 and 3.5e9, giving
  // 3723.5e9 nanoseconds.
  while (i < v.size()) {
    size_t start = i;
    while (i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) i++;
    if (start == i) return Error::New("invalid duration " + Quote(v));
    long double n = std::strtold(v.substr(start, i - start).c_str(), nullptr);
    size_t ustart = i;
    while (i < v.size() && !((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) i++;
    // The unit runs up to the next digit or dot, so "ms" is read whole and never as "m" followed
    // by "s".
    std::string unit = v.substr(ustart, i - ustart);
    long double scale = 0;
    if (unit == "ns")
      scale = 1;
    else if (unit == "us" || unit == "\xc2\xb5s")
      scale = 1e3;
    else if (unit == "ms")
      scale = 1e6;
    else if (unit == "s")
      scale = 1e9;
    else if (unit == "m")
      scale = 60e9;
    else if (unit == "h")
      scale = 3600e9;
    else
      return Error::New("invalid duration " + Quote(v));
    total += n * scale;
  }
  *out = std::chrono::nanoseconds(static_cast<int64_t>(neg ? -total : total));
  return {};
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::define(std::string name, Kind kind, void* target, std::string def_text, std::string usage) {
  // Defining a name again replaces the earlier entry, and the new one starts as not set.
  flags_[std::move(name)] = Flag{kind, std::move(usage), std::move(def_text), target};
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string usage) {
  *target = def;
  define(std::move(name), Kind::kBool, target, def ? "true" : "", std::move(usage));
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string usage) {
  // The text is made before def is moved into the target, after which def can no longer be relied
  // on.
  std::string text = def.empty() ? "" : Quote(def);
  *target = std::move(def);
  define(std::move(name), Kind::kString, target, std::move(text), std::move(usage));
}

void FlagSet::Int(std::string name, int64_t* target, int64_t def, std::string usage) {
  *target = def;
  define(std::move(name), Kind::kInt, target, def ? std::to_string(def) : "", std::move(usage));
}

void FlagSet::Float(std::string name, double* target, double def, std::string usage) {
  *target = def;
  define(std::move(name), Kind::kFloat, target, def != 0 ? Sprintf("%v", def) : "", std::move(usage));
}

void FlagSet::Duration(std::string name, std::chrono::nanoseconds* target, std::chrono::nanoseconds def,
                       std::string usage) {
  *target = def;
  define(std::move(name), Kind::kDuration, target, def.count() ? FormatDuration(def) : "", std::move(usage));
}

void FlagSet::Var(std::string name, FlagValue* value, std::string usage) {
  // String() is read once, here, so the listing shows the value as it stood at definition; later
  // calls to Set do not change it.
  define(std::move(name), Kind::kValue, value, value->String(), std::move(usage));
}

bool FlagSet::IsSet(std::string_view name) const {
  auto it = flags_.find(std::string(name));
  return it != flags_.end() && it->second.set;
}

Error FlagSet::fail(Error err) {
  // The usage function is optional, and calling an empty std::function would throw.
  if (usage_) usage_();
  return err;
}

Error FlagSet::setValue(const std::string& name, Flag& flag, const std::string& value) {
  Error err;
  switch (flag.kind) {
    case Kind::kBool: {
      bool b = false;
      err = parseBool(value, &b);
      // A switch has its own wording and returns here, so the general message below is not wrapped
      // around it.
      if (err) return fail(Errorf("invalid boolean value %q for -%s: %v", value, name, err));
      *static_cast<bool*>(flag.target) = b;
      break;
    }
    case Kind::kString:
      *static_cast<std::string*>(flag.target) = value;
      break;
    case Kind::kInt:
      // The parsers write to the target only on success, so a refused value leaves the earlier one
      // in place.
      err = parseInt(value, static_cast<int64_t*>(flag.target));
      break;
    case Kind::kFloat:
      err = parseFloat(value, static_cast<double*>(flag.target));
      break;
    case Kind::kDuration:
      err = parseDuration(value, static_cast<std::chrono::nanoseconds*>(flag.target));
      break;
    case Kind::kValue:
      err = static_cast<FlagValue*>(flag.target)->Set(value);
      break;
  }
  if (err) return fail(Errorf("invalid value %q for flag -%s: %v", value, name, err));
  // Reached only after a successful conversion. Parse never clears the mark, so it carries over to
  // a later Parse on the same set.
  flag.set = true;
  return {};
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  // Cleared first and filled only at the end, so Args() is empty after a failed Parse.
  rest_.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-flag or a lone "-"
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        i++;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(Errorf("bad flag syntax: %s", arg));
    }
    i++;
    bool has_value = false;
    std::string value;
    // The split is at the first "=", so "--host=a=b" gives "a=b". "--host=" counts as having a
    // value, an empty one, and does not take the next argument.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Asked only after the lookup fails, which lets a set define its own "h" or "help".
      if (name == "h" || name == "help") return fail(ErrHelp());
      return fail(Errorf("flag provided but not defined: -%s", name));
    }
    Flag& flag = it->second;
    if (flag.kind == Kind::kBool) {
      if (!has_value) value = "true";
    } else if (!has_value) {
      if (i >= args.size()) return fail(Errorf("flag needs an argument: -%s", name));
      value = args[i++];
    }
    // Parsing stops at the first bad value; flags before it have already been stored in their
    // targets.
    if (Error err = setValue(name, flag, value)) return err;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::string FlagSet::Defaults() const {
  std::string out;
  // The map's order makes the listing alphabetical, whatever the order of definition.
  for (const auto& [name, flag] : flags_) {
    out += "  -" + name;
    switch (flag.kind) {
      case Kind::kBool:
        break;
      case Kind::kString:
        out += " string";
        break;
      case Kind::kInt:
        out += " int";
        break;
      case Kind::kFloat:
        out += " float";
        break;
      case Kind::kDuration:
        out += " duration";
        break;
      case Kind::kValue:
        out += " value";
        break;
    }
    out += "\n    \t" + flag.usage;
    if (!flag.def_text.empty()) out += " (default " + flag.def_text + ")";
    out += "\n";
  }
  return out;
}

}  // namespace base
