// The seam through which the screenplay reader logs until the tool's logger
// exists: a function object that receives a level, a message and fields.
// An empty LogFunc discards everything. Safe from several threads when the
// function given is.
//
//   options.log = [](LogLevel level, std::string_view msg, const std::vector<LogField>& f) { ... };
//   Log(options.log, LogLevel::kDebug, "Detected input format", {{"format", "fdx"}});
#ifndef TOOLS_PARSER_LOG_H_
#define TOOLS_PARSER_LOG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tools::parser {

enum class LogLevel { kDebug, kInfo, kWarn };

// One field of a log line: a key and a text, integer or real value.
struct LogField {
  std::string key;
  std::variant<std::string, int64_t, double> value;
};

using LogFunc = std::function<void(LogLevel level, std::string_view message, const std::vector<LogField>& fields)>;

// Calls log when it is set.
void Log(const LogFunc& log, LogLevel level, std::string_view message, std::vector<LogField> fields = {});

// A LogFunc that adds "component" = "parser" and "source_file" = source_file
// to every line before passing it to log.
LogFunc WithParserFields(LogFunc log, std::string source_file);

// A LogFunc that writes through the tool's default logger, taken when each
// line is logged.
LogFunc ToolLog();

}  // namespace tools::parser

#endif  // TOOLS_PARSER_LOG_H_
