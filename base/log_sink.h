// LogSink is where one package writes its log lines: a function set once
// by the program (the daemon sets its standard log), the error stream until
// then. Set and Write are safe from several threads at once.
//
//   base::LogSink& sink() { static auto* s = new base::LogSink; return *s; }
//   sink().Set(StdLog);
//   sink().Write("dashboard: ...");
#ifndef BASE_LOG_SINK_H_
#define BASE_LOG_SINK_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace base {

class LogSink {
 public:
  using Func = std::function<void(const std::string& line)>;

  // Sends later lines to log; an empty function restores the error stream.
  void Set(Func log);
  // Writes one line: to the function set, else to the error stream with a
  // line feed.
  void Write(const std::string& line) const;

 private:
  std::atomic<std::shared_ptr<const Func>> log_;
};

}  // namespace base

#endif  // BASE_LOG_SINK_H_
