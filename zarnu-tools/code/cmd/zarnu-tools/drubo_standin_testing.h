// The drubo voice gateway, played on 127.0.0.1 for the tests of the
// provider conformance check: it serves the providers document
// ("/api/v1/providers.json"), the static voice catalogue
// ("/data/voices.json") and the live voice list ("/v1/voices"), each from a
// route a test sets (a document with a status, a stall, a redirect), answers
// "/v1/voices" with 401 unless it carries "Authorization: Bearer <key>", and
// records each request's path and headers. Runs on server threads of its
// own; safe from several threads; stops when destroyed.
//
//   DruboStandIn gw("secret");
//   gw.Set(DruboStandIn::kProviders, DruboStandIn::Document(R"([{"id":"aws-polly"}])"));
//   runProvidersConformance({"--providers-url", gw.URL(DruboStandIn::kProviders)}, ...);
#ifndef TOOLS_CMD_DRUBO_STANDIN_TESTING_H_
#define TOOLS_CMD_DRUBO_STANDIN_TESTING_H_

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tools::cmd {

class DruboStandIn {
 public:
  static constexpr const char* kProviders = "/api/v1/providers.json";
  static constexpr const char* kStaticVoices = "/data/voices.json";
  static constexpr const char* kLiveVoices = "/v1/voices";

  // How one path answers.
  struct Route {
    std::string body;
    int status = 200;
    // Wait this long before answering (cut short when the stand-in stops).
    std::chrono::milliseconds stall{0};
    // Answer 302 with this Location instead.
    std::string redirect;
  };
  // A document answered with status.
  static Route Document(std::string body, int status = 200);
  // A 200 answer given only after stall.
  static Route Stalled(std::chrono::milliseconds stall);
  // A 302 to location.
  static Route Redirect(std::string location);

  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names as sent
  };

  // key is the bearer "/v1/voices" wants.
  explicit DruboStandIn(std::string key = "drubo-test-key");
  ~DruboStandIn();
  DruboStandIn(const DruboStandIn&) = delete;
  DruboStandIn& operator=(const DruboStandIn&) = delete;

  // "http://127.0.0.1:<port>" and that followed by path.
  std::string BaseURL() const;
  std::string URL(const std::string& path) const { return BaseURL() + path; }

  // Sets the answer of path; a path without a route answers 404.
  void Set(const std::string& path, Route route);
  // The requests so far, in order.
  std::vector<Request> Requests() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::string key_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
};

}  // namespace tools::cmd

#endif  // TOOLS_CMD_DRUBO_STANDIN_TESTING_H_
