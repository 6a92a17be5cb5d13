#include "zarnu-tools/code/src/parser/log.h"

#include <utility>

namespace tools::parser {

void Log(const LogFunc& log, LogLevel level, std::string_view message, std::vector<LogField> fields) {
  if (log) log(level, message, fields);
}

LogFunc WithParserFields(LogFunc log, std::string source_file) {
  if (!log) return {};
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

}  // namespace tools::parser
