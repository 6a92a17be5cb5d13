// FlagSet parses a program's or a subcommand's flags in one convention: one
// or two leading dashes; a value flag takes its value after "=" or as the
// next argument, whatever that argument looks like; a switch is set by its
// name alone or takes a truth word after "=" (1 t T true TRUE True, 0 f F
// false FALSE False) and never takes the next argument; parsing stops at the
// first argument that is not a flag, at a lone "-", or at "--", which it
// consumes. "-h", "-help" (one or two dashes) are a help request unless the
// set defines such a flag. Errors are returned, never printed, and the usage
// function (when set) is called first on a help request and on every error.
// A FlagSet is used by one thread at a time.
//
//   base::FlagSet fs("zarnud");
//   bool version = false;
//   fs.Bool("version", &version, false, "Print version and exit");
//   base::Error err = fs.Parse(args);
//   if (base::Is(err, base::ErrHelp())) ...
#ifndef BASE_FLAGS_H_
#define BASE_FLAGS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// "flag: help requested": Parse met -h or -help.
const Error& ErrHelp();

// A flag value of the caller's own kind (a repeatable declaration, say).
// Set parses one occurrence, in command-line order; its error becomes the
// cause of "invalid value %q for flag -%s: %v". String gives the value's
// text, which the listing shows as the default when it is not empty.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual Error Set(const std::string& value) = 0;
  virtual std::string String() const = 0;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name);

  // Defines a switch, a text, an integer, a number or a duration flag whose
  // value lands in *target; *target is set to the default at once.
  void Bool(std::string name, bool* target, bool def, std::string usage);
  void String(std::string name, std::string* target, std::string def, std::string usage);
  void Int(std::string name, int64_t* target, int64_t def, std::string usage);
  void Float(std::string name, double* target, double def, std::string usage);
  void Duration(std::string name, std::chrono::nanoseconds* target, std::chrono::nanoseconds def, std::string usage);
  // Defines a flag of the caller's own kind, listed as "value"; the set
  // keeps the pointer, which must outlive it.
  void Var(std::string name, FlagValue* value, std::string usage);

  // Called on a help request and before every parse error is returned.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses args (without the program name). Errors: ErrHelp(), or one of
  // "flag provided but not defined: -%s", "flag needs an argument: -%s",
  // "invalid value %q for flag -%s: %v", "invalid boolean value %q for -%s: %v",
  // "bad flag syntax: %s".
  Error Parse(const std::vector<std::string>& args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // Whether the named flag was given on the command line.
  bool IsSet(std::string_view name) const;

  // The alphabetical listing: "  -name kind" then "    \t" and the usage with
  // " (default ...)" when the default is not the zero value; one line each.
  std::string Defaults() const;

  const std::string& name() const { return name_; }

 private:
  enum class Kind { kBool, kString, kInt, kFloat, kDuration, kValue };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string def_text;  // the default as text; empty for the zero value
    void* target;
    bool set = false;
  };
  void define(std::string name, Kind kind, void* target, std::string def_text, std::string usage);
  Error setValue(const std::string& name, Flag& flag, const std::string& value);
  Error fail(Error err);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::function<void()> usage_;
};

}  // namespace base

#endif  // BASE_FLAGS_H_
