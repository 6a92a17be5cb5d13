// MachineStandIn plays the hosted machine service on 127.0.0.1 (a free
// port) for tests. Every request must carry "Authorization: Bearer <key>"
// (else 401). It serves GET /v1/me with a settable owner (empty: the
// account is not provisioned), GET and POST /v1/git/repos over an
// in-memory list (a POST adds {owner, name, "private"} and answers with it
// and the written files), DELETE /v1/git/repos/<owner>/<repo> (the repo may
// hold "/") and POST .../maintenance/repack. Any route (by method and
// path, or "*" for all) can be given a fixed status and body, or a stall
// that answers nothing until the stand-in stops. Every request is
// recorded. Serves on threads of its own; its methods are safe from
// several threads; it stops when destroyed.
//
//   tools::cmd::MachineStandIn machine("zmk_live_abc");
//   machine.SetOwner("owner_1");
//   machine.Script("GET /v1/git/repos", {404, std::string(1000, 'x')});
#ifndef TOOLS_CMD_MACHINE_STANDIN_TESTING_H_
#define TOOLS_CMD_MACHINE_STANDIN_TESTING_H_

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/common/loopback_testing.h"

namespace tools::cmd {

class MachineStandIn {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool stall = false;
  };
  struct Request {
    std::string method;
    std::string path;                            // percent-decoded
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string target;  // the path and query exactly as sent
  };
  struct Repo {
    std::string owner, repo, updated_at;
  };

  // Starts serving for key; a failure to listen ends the test program.
  explicit MachineStandIn(std::string key);
  ~MachineStandIn();
  MachineStandIn(const MachineStandIn&) = delete;
  MachineStandIn& operator=(const MachineStandIn&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  void SetOwner(std::string owner);
  void AddRepo(Repo repo);
  // The reply of route ("GET /v1/me", "*" for every route) from now on.
  void Script(const std::string& route, Reply reply);
  std::vector<Request> Requests() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::string key_;
  httplib::Server server_;
  std::unique_ptr<common::LoopbackServe> serve_;

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::string owner_ = "owner_1";
  std::vector<Repo> repos_;
  std::map<std::string, Reply> scripts_;
  std::vector<Request> requests_;
};

}  // namespace tools::cmd

#endif  // TOOLS_CMD_MACHINE_STANDIN_TESTING_H_
