/*
 * Turns a message and its fields into one line of JSON, logfmt or plain text and hands it to a
 * Writer in one call. Log copies the options under the logger's own lock, formats with no lock
 * held, then writes under a lock shared by all loggers derived through With, so their lines do not
 * mix. The process-wide default logger sits behind a reader-writer lock and can be replaced while
 * others use it.
 */
#include "zarnu-tools/code/src/common/logging/logger.h"

#include <cmath>
#include <shared_mutex>
#include <utility>

#include "base/filepath.h"
#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/common/strings.h"

namespace tools::logging {

namespace {

std::string_view upperName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
    case Level::kFatal:
      return "FATAL";
  }
  return "INFO";
}

// Only ASCII letters are folded, which is enough for the fixed words it is compared with: " WARN "
// gives "warn".
std::string lowered(std::string_view text) {
  std::string out(base::TrimWhiteSpace(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The source file's last two path elements and the line: "ux/ux.cpp:12".
std::string callerText(const SourceLocation& where) {
  std::string file = where.file_name();
  std::string dir = base::filepath::Base(base::filepath::Dir(file));
  std::string name = base::filepath::Base(file);
  // A bare "ux.cpp" has the folder "." and "/ux.cpp" has "/"; neither says anything useful, so the
  // name stands alone.
  std::string shown = dir == "." || dir == "/" ? name : dir + "/" + name;
  return base::Sprintf("%s:%d", shown, static_cast<int64_t>(where.line()));
}

// A value's text for the text and logfmt formats.
std::string plainText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
    case Value::Kind::kJSON:
      return common::ReplaceInvalidUTF8(v.text());
    case Value::Kind::kInt:
      return base::Sprintf("%d", v.int_value());
    case Value::Kind::kUint:
      return base::Sprintf("%d", v.uint_value());
    case Value::Kind::kFloat:
      return base::FormatFloat(v.float_value());
    case Value::Kind::kBool:
      // A boolean is kept in the integer slot, with zero for false.
      return v.int_value() ? "true" : "false";
  }
  return "";
}

// Whether a text must be quoted to stand as one key=value item.
bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Bytes above 0x7f pass, so accented text stays readable without quotes, while a space, a
    // control byte, "=" or a quote would blur where an item ends.
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f) return true;
  }
  return false;
}

void appendPair(std::string& line, std::string_view key, std::string_view value) {
  if (!line.empty()) line.push_back(' ');
  line.append(key);
  line.push_back('=');
  line.append(needsQuotes(value) ? base::Quote(value) : std::string(value));
}

void writeJSONValue(jsonx::Writer& w, const Value& v, bool raw_as_text) {
  switch (v.kind()) {
    case Value::Kind::kString:
      w.String(common::ReplaceInvalidUTF8(v.text()));
      return;
    case Value::Kind::kInt:
      w.Int(v.int_value());
      return;
    case Value::Kind::kUint:
      w.Uint(v.uint_value());
      return;
    case Value::Kind::kFloat:
      // JSON has no number for NaN or the infinities, so they are written as strings.
      if (std::isfinite(v.float_value())) {
        w.Double(v.float_value());
      } else {
        w.String(base::FormatFloat(v.float_value()));
      }
      return;
    case Value::Kind::kBool:
      w.Bool(v.int_value() != 0);
      return;
    case Value::Kind::kJSON:
      if (raw_as_text) {
        w.String(common::ReplaceInvalidUTF8(v.text()));
      } else {
        // The text goes in as it stands. If it is not JSON the writer fails, and formatRecord then
        // makes a second pass with raw_as_text set.
        w.Raw(v.text());
      }
      return;
  }
}

// The process-wide default logger and its lock.
struct DefaultLogger {
  std::shared_mutex mu;
  // A logger with default options is there from the start, so Default() has one to return before
  // ConfigureDefault is called.
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(Logger::Options{});
};

DefaultLogger& defaultLogger() {
  // Allocated once and never freed, so code that runs during static destruction can still log.
  static auto* d = new DefaultLogger();
  return *d;
}

}  // namespace

// One of these belongs to a logger and its With descendants. Loggers built separately have
// separate write locks, even over the same Writer.
struct Logger::Shared {
  std::mutex write_mu;
};

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kFatal:
      return "fatal";
  }
  return "info";
}

Level parseLevel(std::string_view text) {
  std::string word = lowered(text);
  // Comparing with LevelName keeps reading and printing in step. Only its exact words match, so
  // "error" gives kError while "warning" falls through to kInfo.
  for (Level level : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError, Level::kFatal}) {
    if (word == LevelName(level)) return level;
  }
  return Level::kInfo;
}

Format parseFormatter(std::string_view text) {
  std::string word = lowered(text);
  if (word == "json") return Format::kJSON;
  if (word == "logfmt") return Format::kLogfmt;
  return Format::kText;
}

// The absence of an error is logged as "<nil>", so the field still shows in the record.
Value::Value(const base::Error& err) : kind_(Kind::kString), text_(err ? err.message() : "<nil>") {}

Value Value::RawJSON(std::string json) {
  // Built as an empty string and then switched to JSON. The text is not checked here; bad JSON
  // comes to light when a record is formatted.
  Value v(std::string_view{});
  v.kind_ = Kind::kJSON;
  v.text_ = std::move(json);
  return v;
}

std::string Value::durationText(std::chrono::nanoseconds d) { return base::FormatDuration(d); }

Logger::Logger(Options options) : Logger(std::move(options), {}, std::make_shared<Shared>()) {}

Logger::Logger(Options options, std::vector<Field> fields, std::shared_ptr<Shared> shared)
    : options_(std::move(options)), fields_(std::move(fields)), shared_(std::move(shared)) {
  // Filling in a missing writer here lets Log write without a null test.
  if (!options_.out) options_.out = Stderr();
}

void Logger::Log(Level level, std::string_view msg, const std::vector<Field>& fields, SourceLocation where) {
  Options o;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Records below the threshold leave before any formatting is done. The test relies on the
    // numeric order of the levels. kFatal has no special effect here: the record is written and
    // the call returns.
    if (static_cast<int>(level) < static_cast<int>(options_.level)) return;
    // The copy shares ownership of the writer, so a SetOutput on another thread cannot destroy it
    // before the write below.
    o = options_;
  }
  std::string line = formatRecord(o, level, msg, fields, where);
  std::lock_guard<std::mutex> lock(shared_->write_mu);
  // Write errors of the logger are not reported.
  (void)o.out->Write(line);
}

std::string Logger::formatRecord(const Options& o, Level level, std::string_view msg, const std::vector<Field>& fields,
                                 const SourceLocation& where) const {
  // Pointers avoid copying the values; both vectors outlive the call. The logger's own fields come
  // first, and a key present in both is written twice. fields_ is read without a lock because
  // nothing here changes it after construction.
  std::vector<const Field*> all;
  all.reserve(fields_.size() + fields.size());
  for (const Field& f : fields_) all.push_back(&f);
  for (const Field& f : fields) all.push_back(&f);
  const std::string time = o.timestamp ? base::FormatRFC3339(base::Now(o.clock)) : std::string();
  const std::string caller = o.caller ? callerText(where) : std::string();
  const std::string message = common::ReplaceInvalidUTF8(msg);

  std::string line;
  switch (o.format) {
    case Format::kJSON: {
      const jsonx::EncodeOptions compact;  // the writer keeps a reference
      // The first pass writes raw JSON fields as they are; the second runs only if that failed. A
      // field given as the raw text {bad fails the first pass and comes out as the string "{bad"
      // in the second, where the record's other raw fields become strings too.
      for (bool raw_as_text : {false, true}) {
        // Drops what a failed first pass left behind.
        line.clear();
        jsonx::Writer w(&line, compact);
        w.BeginObject();
        if (o.timestamp) {
          w.Key("time");
          w.String(time);
        }
        w.Key("level");
        w.String(LevelName(level));
        if (o.caller) {
          w.Key("caller");
          w.String(caller);
        }
        if (!o.prefix.empty()) {
          w.Key("prefix");
          w.String(common::ReplaceInvalidUTF8(o.prefix));
        }
        w.Key("msg");
        w.String(message);
        for (const Field* f : all) {
          w.Key(common::ReplaceInvalidUTF8(f->key));
          writeJSONValue(w, f->value, raw_as_text);
        }
        w.EndObject();
        // A field given as JSON that is not JSON is written as text instead.
        if (!w.failed()) break;
      }
      break;
    }
    case Format::kLogfmt:
      if (o.timestamp) appendPair(line, "time", time);
      appendPair(line, "level", LevelName(level));
      if (o.caller) appendPair(line, "caller", caller);
      if (!o.prefix.empty()) appendPair(line, "prefix", common::ReplaceInvalidUTF8(o.prefix));
      appendPair(line, "msg", message);
      // Raw JSON such as {"a":1} contains quotes, so it is quoted and escaped to stay one item.
      for (const Field* f : all) appendPair(line, common::ReplaceInvalidUTF8(f->key), plainText(f->value));
      break;
    case Format::kText:
      // With caller on, the prefix "tool", the message "started" and a field n of 3, a line reads:
      // INFO <ux/ux.cpp:12> tool: started n=3. An empty message adds nothing here, while logfmt
      // still writes its msg item.
      if (o.timestamp) line += time + " ";
      line += upperName(level);
      if (o.caller) line += " <" + caller + ">";
      if (!o.prefix.empty()) line += " " + common::ReplaceInvalidUTF8(o.prefix) + ":";
      if (!message.empty()) line += " " + message;
      for (const Field* f : all) {
        std::string value = plainText(f->value);
        line += " " + common::ReplaceInvalidUTF8(f->key) + "=" + (needsQuotes(value) ? base::Quote(value) : value);
      }
      break;
  }
  line.push_back('\n');
  return line;
}

std::shared_ptr<Logger> Logger::With(const std::vector<Field>& fields) const {
  Options o;
  {
    std::lock_guard<std::mutex> lock(mu_);
    o = options_;
  }
  std::vector<Field> all = fields_;
  all.insert(all.end(), fields.begin(), fields.end());
  // Passing shared_ on keeps the new logger under the same write lock. The options are a copy, so
  // a later SetLevel or SetOutput on either logger leaves the other as it was.
  return std::shared_ptr<Logger>(new Logger(std::move(o), std::move(all), shared_));
}

void Logger::SetLevel(Level level) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.level = level;
}

void Logger::SetOutput(std::shared_ptr<Writer> out) {
  std::lock_guard<std::mutex> lock(mu_);
  // A null writer puts the output back to standard error, so options_.out is never null.
  options_.out = out ? std::move(out) : Stderr();
}

Level Logger::level() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_.level;
}

Format Logger::format() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_.format;
}

std::shared_ptr<Writer> Logger::output() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_.out;
}

std::shared_ptr<Logger> New(std::shared_ptr<Writer> out, std::string_view level, std::string_view format,
                            std::string prefix, bool timestamp, bool caller) {
  Logger::Options o;
  o.out = std::move(out);
  o.level = parseLevel(level);
  o.format = parseFormatter(format);
  o.prefix = std::move(prefix);
  o.timestamp = timestamp;
  o.caller = caller;
  return std::make_shared<Logger>(std::move(o));
}

std::shared_ptr<Logger> ConfigureDefault(std::shared_ptr<Writer> out, std::string_view level, std::string_view format,
                                         std::string prefix, bool timestamp, bool caller) {
  // Built before the lock is taken, so readers wait only for the pointer to be replaced.
  std::shared_ptr<Logger> logger = New(std::move(out), level, format, std::move(prefix), timestamp, caller);
  DefaultLogger& d = defaultLogger();
  std::unique_lock<std::shared_mutex> lock(d.mu);
  d.logger = logger;
  return logger;
}

std::shared_ptr<Logger> Default() {
  DefaultLogger& d = defaultLogger();
  std::shared_lock<std::shared_mutex> lock(d.mu);
  // The caller gets shared ownership, so a logger obtained here keeps working after
  // ConfigureDefault replaces it, but with its old settings.
  return d.logger;
}

}  // namespace tools::logging
