// The runtime logger of one command and its refusal line. A command that
// takes logging flags rebuilds the process default logger from them once,
// before its work starts; under the JSON log format a refused operation also
// writes one machine-readable refusal line on the error stream, which the
// daemon reads to report the refusal's code and message. Main thread only.
//
//   RuntimeLogOptions options;
//   options.log_format = "json";
//   base::Result<std::function<void()>> close = configureRuntimeLogger(options, io);
//   ...
//   writeRefusalEvent(*io.err, "json", err);
//   (*close)();
#ifndef TOOLS_CMD_RUNTIMELOG_H_
#define TOOLS_CMD_RUNTIMELOG_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::cmd {

// The logging flags of a command line.
struct RuntimeLogOptions {
  std::string log_level;   // debug, info, warn, error, fatal; empty: debug with verbose, else info
  std::string log_format;  // json, logfmt, anything else text; empty: text
  std::string log_file;    // also append the records to this file; empty: none
  bool verbose = false;    // debug level when no level is given; report the caller's position
};

// Makes the process default logger from options: the tool's name as
// prefix, time stamps on, the error stream and the log file (opened for
// appending, created 0644) as outputs. Returns the function that closes the
// log file (it ignores close errors), or "failed to open log file %s: %w".
base::Result<std::function<void()>> configureRuntimeLogger(const RuntimeLogOptions& options, const IO& io);

// When log_format is exactly "json" and an error in err's chain carries a
// refusal (a PDF conversion error of pdftext, the not-ready refusal of the
// analyses, or any other tools::ux::Refusal), writes it as one compact JSON
// line {"type":"refusal","code":…,"message":…} on w; otherwise writes
// nothing.
void writeRefusalEvent(logging::Writer& w, std::string_view log_format, const base::Error& err);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_RUNTIMELOG_H_
