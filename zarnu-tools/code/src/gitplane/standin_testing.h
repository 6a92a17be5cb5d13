// StorageStandIn plays the hosted storage service on 127.0.0.1 (a free
// port) for tests. Every request must carry "Authorization: Bearer <key>"
// (else 401). Under /v1/git/<owner>/<repo> it serves the Git plane by
// running `git http-backend` as a CGI program through base's child runner,
// over bare repositories in a temporary folder that the test makes on
// demand, empty or seeded from a repository; REMOTE_USER is set, so pushes
// are received. POST /v1/projects/<owner>/<repo>/first-pass/manifest/rebuild
// answers with a scripted status and body (202 until scripted). Every
// request is recorded. Serves on threads of its own; its methods are safe
// from several threads; it stops when destroyed.
//
//   tools::gitplane::StorageStandIn storage("key_1");
//   storage.CreateEmpty("owner", "story");
//   // ZARNU_STORAGE_ENDPOINT=storage.URL(); clone storage.URL() + "/v1/git/owner/story"
//   std::vector<StorageStandIn::Request> seen = storage.Requests();
#ifndef TOOLS_GITPLANE_STANDIN_TESTING_H_
#define TOOLS_GITPLANE_STANDIN_TESTING_H_

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tools::common {
class LoopbackServe;
}

namespace tools::gitplane {

class StorageStandIn {
 public:
  // One request as it arrived.
  struct Request {
    std::string method;
    std::string path;    // without the query
    std::string target;  // the path with its query, as sent
    std::string authorization;
    std::map<std::string, std::string> headers;  // names lower-cased; the first value of each
    size_t body_bytes = 0;
  };

  // No git run on a test repository comes near this; it only keeps a
  // wedged child from holding a test for ever.
  static constexpr std::chrono::seconds kDefaultChildLimit{120};

  // Starts serving for key, each git run it makes ended past child_limit;
  // a failure to listen ends the test program.
  explicit StorageStandIn(std::string key, std::chrono::seconds child_limit = kDefaultChildLimit);
  ~StorageStandIn();
  StorageStandIn(const StorageStandIn&) = delete;
  StorageStandIn& operator=(const StorageStandIn&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;

  // The bare repository of owner/repo (repo may hold "/"), made empty; its
  // path.
  std::string CreateEmpty(const std::string& owner, const std::string& repo) const;
  // The same, a bare clone of the repository at source.
  std::string CreateSeeded(const std::string& owner, const std::string& repo, const std::string& source) const;
  // Where owner/repo's bare repository is (made or not).
  std::string BarePath(const std::string& owner, const std::string& repo) const;

  // The status and body of every later manifest rebuild.
  void ScriptRebuild(int status, std::string body);

  std::vector<Request> Requests() const;
  void ClearRequests();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void serveGit(const httplib::Request& req, const std::string& path_info, httplib::Response& res) const;

  std::string key_;
  std::chrono::seconds child_limit_;
  std::string root_;
  httplib::Server server_;
  std::unique_ptr<common::LoopbackServe> serve_;

  mutable std::mutex mu_;
  int rebuild_status_ = 202;
  std::string rebuild_body_;
  std::vector<Request> requests_;
};

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_STANDIN_TESTING_H_
