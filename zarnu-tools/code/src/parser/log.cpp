/*
 * Passes log lines through nested function objects: Log is the guarded call, WithParserFields puts
 * two fields in front of a line's own, and ToolLog converts levels and fields for the tool's
 * logger.
 */
#include "zarnu-tools/code/src/parser/log.h"

#include <utility>

#include "zarnu-tools/code/src/common/logging/logger.h"

namespace tools::parser {

void Log(const LogFunc& log, LogLevel level, std::string_view message, std::vector<LogField> fields) {
  if (log) log(level, message, fields);
}

LogFunc WithParserFields(LogFunc log, std::string source_file) {
  // An empty function must stay empty: a wrapper around it would pass the check in Log and then
  // throw std::bad_function_call.
  if (!log) return {};
  // The closure owns the function and the path, so it may outlive the caller's options.
  return [log = std::move(log), source_file = std::move(source_file)](LogLevel level, std::string_view message,
                                                                      const std::vector<LogField>& fields) {
    std::vector<LogField> all;
    all.reserve(fields.size() + 2);
    all.push_back({"component", std::string("parser")});
    all.push_back({"source_file", source_file});
    all.insert(all.end(), fields.begin(), fields.end());
    log(level, message, all);
  };
}

LogFunc ToolLog() {
  return [](LogLevel level, std::string_view message, const std::vector<LogField>& fields) {
    std::vector<logging::Field> out;
    out.reserve(fields.size());
    for (const LogField& f : fields) {
      std::visit([&](const auto& v) { out.push_back({f.key, logging::Value(v)}); }, f.value);
    }
    // Whatever is neither debug nor info is written as a warning.
    logging::Level lv = level == LogLevel::kDebug  ? logging::Level::kDebug
                        : level == LogLevel::kInfo ? logging::Level::kInfo
                                                   : logging::Level::kWarn;
    logging::Default()->Log(lv, message, out);
  };
}

}  // namespace tools::parser
