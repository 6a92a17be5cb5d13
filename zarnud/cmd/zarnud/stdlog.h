// The daemon's standard logger: each line goes to the error stream with a
// "yyyy/mm/dd hh:mm:ss " prefix and, once the daemon log is open, into it as
// a JSON line whose level comes from the text ("warning:" or "WARNING" is
// warn; "error:", "ERROR" or "fatal:" is error; else info). Safe from
// several threads; calls are serialised.
#ifndef ZARNUD_CMD_ZARNUD_STDLOG_H_
#define ZARNUD_CMD_ZARNUD_STDLOG_H_

#include <memory>
#include <string>

#include "zarnud/internal/logging/logging.h"

namespace zarnud::cmd {

// Sends later lines to fw as well (null: the error stream only).
void SetStdLogFile(std::shared_ptr<logging::FileWriter> fw);

// Logs one line.
void StdLog(const std::string& text);

// The sink's handling of one already-prefixed line: writes it to the error
// stream and, when fw is set, files it without its prefix.
void StderrAndFile(logging::FileWriter* fw, const std::string& line);

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_STDLOG_H_
