/*
 * Runs an HTTP server on loopback that answers Git's smart HTTP from bare repositories in a
 * temporary folder, and a rebuild call with a scripted reply. A request is logged, checked for its
 * bearer key, then routed by path; Git paths are handed to git http-backend as a CGI child whose
 * output is turned back into a response. The request log and the scripted reply are shared with
 * the server's handlers and guarded by mu_. Setup failures abort the process instead of returning
 * an error.
 */
#include "zarnu-tools/code/src/gitplane/standin_testing.h"

#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/child.h"
#include "base/context.h"
#include "zarnu-tools/code/src/common/loopback_testing.h"

namespace tools::gitplane {
namespace {

constexpr std::string_view kGitPrefix = "/v1/git/";
constexpr std::string_view kProjectsPrefix = "/v1/projects/";
constexpr std::string_view kRebuildSuffix = "/first-pass/manifest/rebuild";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "storage stand-in: %s\n", what.c_str());
  std::abort();
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Runs git with a configuration of its own; whether it exited 0.
bool runGit(const std::vector<std::string>& args, const std::string& home, std::chrono::seconds limit,
            base::ChildRun* run, const std::optional<std::string>& input = std::nullopt,
            const std::vector<std::string>& extra_env = {}) {
  base::ChildSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // The empty system and global configuration and a HOME in the work folder keep the machine's own
  // Git settings from changing results. PATH is carried over by hand, as this list starts with
  // nothing from the parent.
  std::vector<std::string> env = {"HOME=" + home, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"};
  if (const char* path = ::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  spec.env = env;
  spec.input = input;
  spec.keep_stderr = true;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
  // RunChild's error tests true on failure, hence the negation.
  bool ok = !base::RunChild(ctx, spec, run);
  cancel();
  return ok;
}

}  // namespace

StorageStandIn::StorageStandIn(std::string key, std::chrono::seconds child_limit)
    : key_(std::move(key)), child_limit_(child_limit) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "storage-standin-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) fail("cannot make a work folder");
  root_ = tmpl;
  // The four methods share one catch-all handler, and handle does the routing. It captures this,
  // so the object must stay at its address while the server runs.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  // Started last, once root_ and the routes are in place.
  serve_ = std::make_unique<common::LoopbackServe>(&server_, "storage stand-in");
}

StorageStandIn::~StorageStandIn() {
  // Serving stops before the folder goes, so that no request finds its repositories half deleted.
  // The error code keeps a failed removal from throwing out of the destructor.
  serve_->Stop();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string StorageStandIn::URL() const { return "http://127.0.0.1:" + std::to_string(serve_->port()); }

std::string StorageStandIn::BarePath(const std::string& owner, const std::string& repo) const {
  return root_ + "/repos/" + owner + "/" + repo;
}

std::string StorageStandIn::CreateEmpty(const std::string& owner, const std::string& repo) const {
  const std::string path = BarePath(owner, repo);
  std::filesystem::create_directories(path);
  base::ChildRun run;
  if (!runGit({"init", "-q", "--bare", path}, root_, child_limit_, &run)) fail("git init --bare: " + run.err_tail);
  return path;
}

std::string StorageStandIn::CreateSeeded(const std::string& owner, const std::string& repo,
                                         const std::string& source) const {
  const std::string path = BarePath(owner, repo);
  // Just the parent is made here; git clone creates the repository folder itself and refuses one
  // that exists with content.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  base::ChildRun run;
  if (!runGit({"clone", "-q", "--bare", source, path}, root_, child_limit_, &run))
    fail("git clone --bare: " + run.err_tail);
  return path;
}

void StorageStandIn::ScriptRebuild(int status, std::string body) {
  // Status and body change under one lock and handle copies them under the same one, so a reply
  // never pairs an old status with a new body.
  std::lock_guard<std::mutex> lock(mu_);
  rebuild_status_ = status;
  rebuild_body_ = std::move(body);
}

std::vector<StorageStandIn::Request> StorageStandIn::Requests() const {
  // Returns a copy, so the caller can look through it while further requests are logged.
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void StorageStandIn::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

void StorageStandIn::handle(const httplib::Request& req, httplib::Response& res) {
  Request seen;
  seen.method = req.method;
  seen.path = req.path;
  seen.target = req.target;
  seen.authorization = req.get_header_value("Authorization");
  for (const auto& [name, value] : req.headers) seen.headers.emplace(lower(name), value);
  seen.body_bytes = req.body.size();
  int rebuild_status;
  std::string rebuild_body;
  {
    // Logging comes before the key check, so refused requests are recorded as well. The lock ends
    // with this block and is not held while a git child runs.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(seen);
    rebuild_status = rebuild_status_;
    rebuild_body = rebuild_body_;
  }
  if (seen.authorization != "Bearer " + key_) {
    res.status = 401;
    res.set_content("{\"error\":\"unauthorized\"}", "application/json");
    return;
  }
  std::string_view path = req.path;
  if (path.starts_with(kGitPrefix)) {
    // Cutting one short of the prefix keeps its last slash, as PATH_INFO needs:
    // "/v1/git/o/r/info/refs" gives "/o/r/info/refs".
    serveGit(req, std::string(path.substr(kGitPrefix.size() - 1)), res);
    return;
  }
  if (req.method == "POST" && path.starts_with(kProjectsPrefix) && path.ends_with(kRebuildSuffix)) {
    res.status = rebuild_status;
    res.set_content(rebuild_body, "application/json");
    return;
  }
  res.status = 404;
  res.set_content("{\"error\":\"not found\"}", "application/json");
}

void StorageStandIn::serveGit(const httplib::Request& req, const std::string& path_info, httplib::Response& res) const {
  // http-backend looks up PATH_INFO under the project root. GIT_HTTP_EXPORT_ALL spares each
  // repository a git-daemon-export-ok file, and REMOTE_USER marks the client as authenticated,
  // without which pushes are refused by default.
  std::vector<std::string> env = {
      "GIT_PROJECT_ROOT=" + root_ + "/repos",
      "GIT_HTTP_EXPORT_ALL=1",
      "REMOTE_USER=standin",
      "REMOTE_ADDR=127.0.0.1",
      "REQUEST_METHOD=" + req.method,
      "PATH_INFO=" + path_info,
      "QUERY_STRING=" + (req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1)),
      "CONTENT_TYPE=" + req.get_header_value("Content-Type"),
      "CONTENT_LENGTH=" + std::to_string(req.body.size()),
  };
  if (req.has_header("Content-Encoding"))
    env.push_back("HTTP_CONTENT_ENCODING=" + req.get_header_value("Content-Encoding"));
  // Carries the client's wish for a protocol version to git, which reads it from this variable.
  if (req.has_header("Git-Protocol")) env.push_back("GIT_PROTOCOL=" + req.get_header_value("Git-Protocol"));
  base::ChildRun run;
  if (!runGit({"http-backend"}, root_, child_limit_, &run, req.body, env)) {
    res.status = 500;
    res.set_content("git http-backend: " + run.err_tail, "text/plain");
    return;
  }
  // The CGI head: header lines up to an empty line, "Status:" among them.
  const std::string& out = run.out;
  size_t at = 0;
  // A CGI program may leave out the Status line on success, so 200 stands unless one is found.
  int status = 200;
  std::string content_type = "application/octet-stream";
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    // When the last line has no newline this becomes out.size() + 1, which ends the loop and is
    // why the body below is cut out only if at is still inside.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // at now points to the first byte of the body.
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "status") {
      // atoi stops at the first non-digit, so "404 Not Found" gives 404.
      status = std::atoi(value.c_str());
    } else if (name == "content-type") {
      content_type = value;
    } else if (name != "content-length") {
      // Content-Length is dropped and Content-Type held back because set_content supplies both.
      // The header goes out in its original spelling; the lowered name serves comparison.
      res.set_header(line.substr(0, colon), value);
    }
  }
  res.status = status;
  res.set_content(at < out.size() ? out.substr(at) : std::string(), content_type);
}

}  // namespace tools::gitplane
