/*
 * Runs a loopback HTTP server on its own thread and answers GET requests from a table of routes
 * that a test may change while it runs. One mutex guards the routes, the recorded requests and the
 * stop flag; a handler copies its route under it and builds the answer after letting go.
 * Destruction sets the flag and wakes stalled handlers before it stops the server and joins the
 * thread.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/drubo_standin_testing.h"

#include "base/format.h"

namespace tools::cmd {

DruboStandIn::DruboStandIn(std::string key) : key_(std::move(key)) {
  // Eight workers, so that one stalled answer does not hold up requests on other connections.
  server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (port_ > 0 && !server_.is_running()) std::this_thread::yield();
}

DruboStandIn::~DruboStandIn() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  // Without this wake-up, stopping would have to wait out each stall still running.
  cv_.notify_all();
  server_.stop();
  thread_.join();
}

DruboStandIn::Route DruboStandIn::Document(std::string body, int status) {
  Route r;
  r.body = std::move(body);
  r.status = status;
  return r;
}

DruboStandIn::Route DruboStandIn::Stalled(std::chrono::milliseconds stall) {
  Route r;
  r.stall = stall;
  return r;
}

DruboStandIn::Route DruboStandIn::Redirect(std::string location) {
  Route r;
  r.redirect = std::move(location);
  return r;
}

std::string DruboStandIn::BaseURL() const { return base::Sprintf("http://127.0.0.1:%d", port_); }

void DruboStandIn::Set(const std::string& path, Route route) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(route);
}

std::vector<DruboStandIn::Request> DruboStandIn::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void DruboStandIn::handle(const httplib::Request& req, httplib::Response& res) {
  Route route;
  bool known = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Recorded before the stall, so a test can see a request that is still unanswered.
    Request seen{req.path, {}};
    for (const auto& [name, value] : req.headers) seen.headers[name] = value;
    requests_.push_back(std::move(seen));
    auto it = routes_.find(req.path);
    if (it != routes_.end()) {
      route = it->second;
      known = true;
    }
    // The wait releases mu_, so Set and Requests go on working during a stall.
    if (known && route.stall.count() > 0) cv_.wait_for(lock, route.stall, [this] { return stopping_; });
  }
  if (!known) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  // A live voices path without a route has already answered 404 by here, whatever its key.
  if (req.path == kLiveVoices && req.get_header_value("Authorization") != "Bearer " + key_) {
    res.status = 401;
    res.set_content(R"({"error":"unauthorized"})", "application/json");
    return;
  }
  if (!route.redirect.empty()) {
    res.status = 302;
    res.set_header("Location", route.redirect);
    return;
  }
  res.status = route.status;
  res.set_content(route.body, "application/json");
}

}  // namespace tools::cmd
