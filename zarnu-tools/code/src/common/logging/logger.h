// Logger is the tool's levelled, structured logger: each record is a level, a
// message and key-value fields, written as one line in the text, JSON or
// logfmt format. One process-wide default logger exists from the start
// (standard error, info, timestamps on, caller off, text, no prefix); the
// command line replaces it with ConfigureDefault, and everyone else takes it
// with Default and keeps what they got for the duration of their work.
//
// A Logger is safe from several threads. Every record is formatted whole and
// handed to the writer in one Write, under a lock shared by the logger and
// the loggers made from it with With, so lines never mix.
//
// In the JSON format a record is one object with the keys "time" (when
// timestamps are on), "level" ("debug", "info", "warn", "error", "fatal"),
// "caller" (when caller reporting is on), "prefix" (when set), "msg", then the
// record's fields in order. Another program reads these lines; the keys and
// level words are fixed.
//
//   auto log = tools::logging::Default()->With({{"command", "analyze-scene"}});
//   log->Info("entity extraction plan", {{"total", 12}, {"to_extract", 9}});
#ifndef TOOLS_COMMON_LOGGING_LOGGER_H_
#define TOOLS_COMMON_LOGGING_LOGGER_H_

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::logging {

// Where a log call was made. std::source_location where the compiler has
// it; else the same three facts from the builtins that gcc and clang share
// (clang 14, which the fuzz build uses, has no std::source_location).
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    where.function_ = function;
    return where;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr uint_least32_t line() const { return static_cast<uint_least32_t>(line_); }
  constexpr const char* function_name() const { return function_; }

 private:
  const char* file_ = "";
  int line_ = 0;
  const char* function_ = "";
};
#endif

// Levels, lowest first; a logger drops records below its level.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8, kFatal = 12 };

// The line formats.
enum class Format { kText, kJSON, kLogfmt };

// "debug", "info", "warn", "error" or "fatal".
std::string_view LevelName(Level level);

// The level of a text: trimmed, lowered and matched against the five level
// words; an empty or unknown text gives info.
Level parseLevel(std::string_view text);
// The format of a text: trimmed and lowered, "json" gives JSON, "logfmt"
// logfmt, anything else text.
Format parseFormatter(std::string_view text);

// The value of one field: a text, a number, a truth value or a JSON text
// that the JSON format writes as it is (JSON below).
class Value {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kJSON };

  Value(std::string_view s) : kind_(Kind::kString), text_(s) {}      // NOLINT
  Value(const std::string& s) : kind_(Kind::kString), text_(s) {}    // NOLINT
  Value(const char* s) : kind_(Kind::kString), text_(s ? s : "") {}  // NOLINT
  Value(bool b) : kind_(Kind::kBool), int_(b) {}                     // NOLINT
  template <std::signed_integral T>
  Value(T v) : kind_(Kind::kInt), int_(v) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T v) : kind_(Kind::kUint), uint_(v) {}  // NOLINT
  Value(double v) : kind_(Kind::kFloat), float_(v) {}                            // NOLINT
  // An error as its text; no error as "<nil>".
  Value(const base::Error& err);  // NOLINT
  // A duration as base::FormatDuration writes it ("1.5s").
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : Value(durationText(std::chrono::duration_cast<std::chrono::nanoseconds>(d))) {}

  // A value already encoded as JSON; text and logfmt show the JSON text.
  static Value RawJSON(std::string json);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }

 private:
  static std::string durationText(std::chrono::nanoseconds d);

  Kind kind_ = Kind::kString;
  std::string text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
};

// A value encoded with the deterministic JSON encoding (records, lists); a
// value that cannot be encoded gives the encoder's error text instead.
template <class T>
Value JSON(const T& value) {
  base::Result<std::string> json = jsonx::Marshal(value);
  if (!json.ok()) return Value(json.error().message());
  return Value::RawJSON(std::move(*json));
}

// One field of a record.
struct Field {
  std::string key;
  Value value;
};

class Logger {
 public:
  // Everything a logger is made of. An absent writer means standard error;
  // an empty clock the system clock.
  struct Options {
    std::shared_ptr<Writer> out;
    Level level = Level::kInfo;
    Format format = Format::kText;
    std::string prefix;
    bool timestamp = true;
    bool caller = false;
    base::Clock clock;
  };

  explicit Logger(Options options);

  // Writes one record at level when the logger's level lets it through.
  void Log(Level level, std::string_view msg, const std::vector<Field>& fields = {},
           SourceLocation where = SourceLocation::current());
  void Debug(std::string_view msg, const std::vector<Field>& fields = {},
             SourceLocation where = SourceLocation::current()) {
    Log(Level::kDebug, msg, fields, where);
  }
  void Info(std::string_view msg, const std::vector<Field>& fields = {},
            SourceLocation where = SourceLocation::current()) {
    Log(Level::kInfo, msg, fields, where);
  }
  void Warn(std::string_view msg, const std::vector<Field>& fields = {},
            SourceLocation where = SourceLocation::current()) {
    Log(Level::kWarn, msg, fields, where);
  }
  void Error(std::string_view msg, const std::vector<Field>& fields = {},
             SourceLocation where = SourceLocation::current()) {
    Log(Level::kError, msg, fields, where);
  }
  // Writes at the fatal level; it does not end the process.
  void Fatal(std::string_view msg, const std::vector<Field>& fields = {},
             SourceLocation where = SourceLocation::current()) {
    Log(Level::kFatal, msg, fields, where);
  }

  // A new logger with these settings and fields, followed by fields, on
  // every record. Later changes to either logger do not reach the other.
  std::shared_ptr<Logger> With(const std::vector<Field>& fields) const;

  // Changes the level or the output of this logger alone (an absent writer
  // means standard error).
  void SetLevel(Level level);
  void SetOutput(std::shared_ptr<Writer> out);

  Level level() const;
  Format format() const;
  // The writer the records go to now.
  std::shared_ptr<Writer> output() const;

 private:
  struct Shared;  // the lock around writes, shared with loggers made by With
  Logger(Options options, std::vector<Field> fields, std::shared_ptr<Shared> shared);
  std::string formatRecord(const Options& o, Level level, std::string_view msg, const std::vector<Field>& fields,
                           const SourceLocation& where) const;

  mutable std::mutex mu_;  // guards options_
  Options options_;
  const std::vector<Field> fields_;
  const std::shared_ptr<Shared> shared_;
};

// A new logger: level from parseLevel, format from parseFormatter, an absent
// writer meaning standard error.
std::shared_ptr<Logger> New(std::shared_ptr<Writer> out, std::string_view level, std::string_view format,
                            std::string prefix, bool timestamp, bool caller);

// Builds a logger with New, makes it the default under the write lock and
// returns it. The logger it replaces is not flushed or closed, and loggers
// already handed out keep writing where they did.
std::shared_ptr<Logger> ConfigureDefault(std::shared_ptr<Writer> out, std::string_view level, std::string_view format,
                                         std::string prefix, bool timestamp, bool caller);

// The current default logger, read under the read lock.
std::shared_ptr<Logger> Default();

}  // namespace tools::logging

#endif  // TOOLS_COMMON_LOGGING_LOGGER_H_
