// StandIn plays the hosted PDF-to-text service on 127.0.0.1 (a free port)
// for tests: it answers POST /v1/text with the raw PDF body as the service
// does, running poppler's pdfinfo and `pdftotext -layout -enc UTF-8` on a
// temporary file through base's child runner. Success is 200 with the text
// and the headers "Zarnu-Pages" and "Zarnu-Poppler-Version"; refusals are
// {"error":{"code":...}}: NOT_A_PDF without "%PDF-" at the start, TOO_LARGE
// above 4 MiB, ENCRYPTED when pdfinfo answers "Incorrect password",
// TOO_MANY_PAGES above 300 pages, UNREADABLE_PDF when poppler cannot open
// the file. A scripted answer (a fixed status, headers and body, or a stall
// that sends nothing until the stand-in stops) replaces all of that for the
// client's status tests. Serves on threads of its own; its methods are safe
// from several threads; it stops when destroyed.
//
//   pdftext::StandIn service;
//   base::Result<pdftext::Conversion> c =
//       pdftext::ConvertAt(ctx, service.URL(), pdftext::SharedClient(), pdf);
//   service.Script({503, {}, "{}"});   // every later request gets 503
#ifndef TOOLS_PDFTEXT_STANDIN_TESTING_H_
#define TOOLS_PDFTEXT_STANDIN_TESTING_H_

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tools::pdftext {

class StandIn {
 public:
  // A fixed answer.
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Send nothing at all until the stand-in stops.
    bool stall = false;
  };

  // One request as it arrived.
  struct Request {
    std::string content_type;
    std::string user_agent;
    std::string authorization;
    size_t body_bytes = 0;
  };

  // Starts serving; a failure to listen or to run `pdftotext -v` ends the
  // test program.
  StandIn();
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // "http://127.0.0.1:<port>/v1/text".
  std::string URL() const;
  int port() const { return port_; }

  // Answers every later request with reply instead of converting.
  void Script(Reply reply);
  // Converts again.
  void Unscript();
  // Stops serving: later requests find no one listening. Idempotent.
  void Stop();

  // The requests seen so far, in order.
  std::vector<Request> Requests() const;
  // Waits up to timeout until n requests have arrived; whether they did.
  bool WaitRequests(size_t n, std::chrono::milliseconds timeout) const;
  // The version "pdftotext -v" reported.
  const std::string& poppler_version() const { return poppler_version_; }

  // The answer of the real service for a PDF (what a POST gets when no
  // reply is scripted).
  Reply Convert(const std::string& pdf) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string workdir_;
  std::string poppler_version_;

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  mutable std::condition_variable request_cv_;
  bool stopping_ = false;
  std::optional<Reply> script_;
  std::vector<Request> requests_;
};

}  // namespace tools::pdftext

#endif  // TOOLS_PDFTEXT_STANDIN_TESTING_H_
