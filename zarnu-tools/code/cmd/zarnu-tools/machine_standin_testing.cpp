/*
 * Answers HTTP requests from memory, so that a client can be run against known replies and its
 * requests inspected afterwards. One handler takes the GET, POST and DELETE requests of every
 * path: it records the request, checks the bearer, looks for a scripted reply and only then falls
 * through to the built-in routes. The test's calls and the server's threads meet in the owner, the
 * repositories, the scripts and the record, which mu_ guards. A scripted stall waits until the
 * destructor sets stopping_, so shutting down has to wake the waiters first.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/machine_standin_testing.h"

#include <cctype>
#include <memory>

namespace tools::cmd {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A JSON string literal of s (the stand-in's answers hold plain names).
std::string jsonQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string repoJSON(const MachineStandIn::Repo& r) {
  return "{\"owner\":" + jsonQuoted(r.owner) + ",\"repo\":" + jsonQuoted(r.repo) +
         ",\"visibility\":\"private\",\"status\":\"ready\",\"default_branch\":\"main\",\"created_at\":" +
         jsonQuoted(r.updated_at) + ",\"updated_at\":" + jsonQuoted(r.updated_at) +
         ",\"clone_url\":" + jsonQuoted("https://git.example/" + r.owner + "/" + r.repo + ".git") + ",\"extra\":1}";
}

// The "name" member of a create body, read plainly.
std::string nameOf(const std::string& body) {
  const std::string key = "\"name\":\"";
  // Matches only this exact spelling, without a space after the colon. In {"name":"pilot"} the key
  // is found at 1, the value starts at 9 and the next quote is at 14, which gives 5 characters.
  size_t at = body.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return body.substr(at, body.find('"', at) - at);
}

}  // namespace

MachineStandIn::MachineStandIn(std::string key) : key_(std::move(key)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Delete(".*", handler);
  // Comes after the routes, so that no request can arrive before its handler is registered.
  serve_ = std::make_unique<common::LoopbackServe>(&server_, "machine stand-in");
}

MachineStandIn::~MachineStandIn() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that a stalled handler can't miss it between testing the flag and going to
    // sleep; one left asleep would never return its thread to the server being stopped.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  serve_->Stop();
}

std::string MachineStandIn::URL() const { return "http://127.0.0.1:" + std::to_string(serve_->port()); }

void MachineStandIn::SetOwner(std::string owner) {
  std::lock_guard<std::mutex> lock(mu_);
  owner_ = std::move(owner);
}

void MachineStandIn::AddRepo(Repo repo) {
  std::lock_guard<std::mutex> lock(mu_);
  repos_.push_back(std::move(repo));
}

void MachineStandIn::Script(const std::string& route, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[route] = std::move(reply);
}

std::vector<MachineStandIn::Request> MachineStandIn::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void MachineStandIn::handle(const httplib::Request& req, httplib::Response& res) {
  Request seen{req.method, req.path, {}, req.body, req.target};
  for (const auto& [name, value] : req.headers) seen.headers.emplace(lower(name), value);
  std::unique_lock<std::mutex> lock(mu_);
  // Recorded ahead of the key check, so refused requests show up in Requests() too.
  requests_.push_back(seen);
  if (req.get_header_value("Authorization") != "Bearer " + key_) {
    res.status = 401;
    res.set_content("{\"error\":\"unauthorized\"}", "application/json");
    return;
  }
  auto script = scripts_.find(req.method + " " + req.path);
  if (script == scripts_.end()) script = scripts_.find("*");
  if (script != scripts_.end()) {
    // A copy, because the wait below releases mu_ and Script() may then replace the entry.
    const Reply reply = script->second;
    if (reply.stall) {
      stopping_cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
    return;
  }
  const std::string& path = req.path;
  if (req.method == "GET" && path == "/v1/me") {
    res.set_content("{\"sub\":\"user_1\",\"owner_id\":" + jsonQuoted(owner_) + ",\"email\":\"a@example.com\"}",
                    "application/json");
  } else if (req.method == "GET" && path == "/v1/git/repos") {
    std::string data;
    for (const Repo& r : repos_) data += (data.empty() ? "" : ",") + repoJSON(r);
    res.set_content("{\"data\":[" + data + "]}", "application/json");
  } else if (req.method == "POST" && path == "/v1/git/repos") {
    Repo r{owner_, nameOf(req.body), "2026-01-01T00:00:00Z"};
    repos_.push_back(r);
    std::string answer = repoJSON(r);
    // Drops the closing brace so that written_files can join the same object; the line that sends
    // the answer closes it again.
    answer.pop_back();
    res.status = 201;
    res.set_content(answer + ",\"written_files\":[\"text.fountain\",\"story/story.json\"]}", "application/json");
  } else if (req.method == "DELETE" && path.starts_with("/v1/git/repos/")) {
    res.status = 204;
  } else if (req.method == "POST" && path.starts_with("/v1/git/repos/") && path.ends_with("/maintenance/repack")) {
    res.set_content("{\"status\":\"done\",\"objects\":12,\"bytes_after\":400}", "application/json");
  } else {
    res.status = 404;
    res.set_content("{\"error\":\"not found\"}", "application/json");
  }
}

}  // namespace tools::cmd
