/*
 * Serves PDF-to-text conversion over local HTTP by running pdfinfo and then pdftotext on a
 * temporary copy of each posted PDF. The constructor makes a work folder, checks that pdftotext
 * runs, binds a port and returns only once the server loop is running. Each request is first
 * recorded, then answered from the scripted reply if there is one, or else by Convert. One mutex
 * guards the script, the request log and the stopping flag; one condition variable wakes callers
 * waiting for requests, the other wakes stalled handlers. The destructor stops the server before
 * it deletes the folder.
 */
#include "zarnu-tools/code/src/pdftext/standin_testing.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/child.h"
#include "base/context.h"

namespace tools::pdftext {
namespace {

// Both limits are inclusive: Convert refuses only what is above them, so 4194304 bytes or 300
// pages still go through.
constexpr size_t kMaxPDF = 4194304;
constexpr int kMaxPages = 300;
// No poppler run on a test PDF comes near this; it only keeps a wedged
// child from holding a test for ever.
constexpr std::chrono::seconds kChildLimit(60);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "pdftext stand-in: %s\n", what.c_str());
  std::abort();
}

// The code goes into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters.
StandIn::Reply refusal(int status, std::string_view code) {
  StandIn::Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::string(R"({"error":{"code":")") + std::string(code) + "\"}}";
  return r;
}

// Runs a poppler program; fills run and returns whether it exited 0.
bool runPoppler(std::vector<std::string> argv, base::ChildRun* run) {
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  // Convert looks for the password message in run.err, and the constructor reads the version from
  // it.
  spec.keep_stderr = true;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kChildLimit);
  bool ok = !base::RunChild(ctx, spec, run);
  cancel();
  return ok;
}

// The number after "Pages:" in pdfinfo's report, or -1.
int pagesOf(std::string_view info) {
  size_t at = 0;
  while (at < info.size()) {
    size_t end = info.find('\n', at);
    if (end == std::string_view::npos) end = info.size();
    std::string_view line = info.substr(at, end - at);
    // Only a line that begins with the label counts, so the same word inside a title is passed
    // over. "Pages:   12" loses the label, then the spaces, and gives 12.
    if (line.starts_with("Pages:")) {
      line.remove_prefix(6);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      int n = 0;
      for (char c : line) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Keeps n within int: it is at most 1000000 before another digit is taken, so it never
        // passes 10000009, and a value cut short here is still far above kMaxPages.
        if (n > 1000000) break;
      }
      return n;
    }
    // After a last line without a newline this is one past the size, which ends the loop.
    at = end + 1;
  }
  return -1;
}

// A temporary file holding the request's PDF, removed with the object.
class TempPDF {
 public:
  TempPDF(const std::string& dir, const std::string& bytes) {
    std::string tmpl = dir + "/in-XXXXXX.pdf";
    // The 4 is the length of ".pdf", which mkstemps leaves in place while it overwrites the X's in
    // tmpl with the real name.
    int fd = mkstemps(tmpl.data(), 4);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      // write may take only part of the bytes, so each round goes on from done. A failure leaves
      // done short, and ok_ then stays false.
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Set even after a short write, so that the destructor removes the partial file. It stays
    // empty when no file was created, and then nothing is unlinked.
    path_ = tmpl;
    ok_ = done == bytes.size();
  }
  ~TempPDF() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempPDF(const TempPDF&) = delete;
  TempPDF& operator=(const TempPDF&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace

StandIn::StandIn() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pdftext-standin-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) fail("cannot make a work folder");
  workdir_ = tmpl;

  base::ChildRun run;
  if (!runPoppler({"pdftotext", "-v"}, &run)) fail("cannot run pdftotext -v: " + run.err_tail);
  // "pdftotext version 22.12.0" on the first line of standard error.
  std::string_view first = std::string_view(run.err).substr(0, run.err.find('\n'));
  // The version is the word after the last space, here "22.12.0"; a line without a space is taken
  // whole.
  size_t space = first.rfind(' ');
  poppler_version_ = std::string(space == std::string_view::npos ? first : first.substr(space + 1));

  server_.Post("/v1/text", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  // Binding apart from listening makes the port known before the thread starts.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) fail("cannot listen on 127.0.0.1");
  // Shared with the thread because the loop normally ends long after this constructor has
  // returned; a plain local would be gone when the thread sets it.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_.listen_after_bind();
    ended->store(true);
  });
  // stop() does nothing to a server whose loop has not begun yet.
  while (!server_.is_running() && !ended->load()) std::this_thread::yield();
  if (ended->load()) fail("the server loop ended at once");
}

StandIn::~StandIn() {
  Stop();
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(workdir_, ec);
}

std::string StandIn::URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/text"; }

void StandIn::Script(Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(reply);
}

void StandIn::Unscript() {
  std::lock_guard<std::mutex> lock(mu_);
  script_.reset();
}

void StandIn::Stop() {
  {
    // The flag is set and the stalled handlers are woken before the join below. A handler still
    // waiting would keep the server loop from ending, and the join would never return.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  // After the first join the thread is no longer joinable, so the destructor can call Stop again
  // after a test has done so.
  if (thread_.joinable()) thread_.join();
}

std::vector<StandIn::Request> StandIn::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool StandIn::WaitRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // n counts all requests since the start, not new ones. If enough have arrived already this
  // returns at once, and at the timeout it gives the condition's value at that moment.
  return request_cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

StandIn::Reply StandIn::Convert(const std::string& pdf) const {
  // Size is checked before the signature, so an oversized body that is no PDF gets 413, not 400.
  if (pdf.size() > kMaxPDF) return refusal(413, "TOO_LARGE");
  if (!pdf.starts_with("%PDF-")) return refusal(400, "NOT_A_PDF");
  TempPDF file(workdir_, pdf);
  if (!file.ok()) return refusal(500, "CONVERSION_FAILED");

  base::ChildRun info;
  if (!runPoppler({"pdfinfo", file.path()}, &info)) {
    if (info.err.find("Incorrect password") != std::string::npos) return refusal(422, "ENCRYPTED");
    return refusal(422, "UNREADABLE_PDF");
  }
  int pages = pagesOf(info.out);
  if (pages < 0) return refusal(422, "UNREADABLE_PDF");
  if (pages > kMaxPages) return refusal(422, "TOO_MANY_PAGES");

  base::ChildRun text;
  if (!runPoppler({"pdftotext", "-layout", "-enc", "UTF-8", file.path(), "-"}, &text)) {
    return refusal(500, "CONVERSION_FAILED");
  }
  // pdftotext ends every page with a form feed and leaves out the blank
  // lines at a page's end. The service gives each page break back as the
  // blank line it stands for, and drops the last one.
  std::string& out = text.out;
  // The final form feed must go before the replacement, or the text would end in an extra blank
  // line: "one\n\ftwo\n\f" becomes "one\n\ntwo\n".
  if (out.ends_with('\f')) out.pop_back();
  std::replace(out.begin(), out.end(), '\f', '\n');
  Reply ok;
  ok.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                {"Zarnu-Pages", std::to_string(pages)},
                {"Zarnu-Poppler-Version", poppler_version_}};
  ok.body = std::move(text.out);
  return ok;
}

void StandIn::handle(const httplib::Request& req, httplib::Response& res) {
  std::optional<Reply> reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back({req.get_header_value("Content-Type"), req.get_header_value("User-Agent"),
                         req.get_header_value("Authorization"), req.body.size()});
    // Copied under the lock so that the conversion runs without it. A later Script or Unscript
    // does not change the answer to this request.
    reply = script_;
  }
  // Sent before any answer, so WaitRequests also sees a request that is about to stall.
  request_cv_.notify_all();
  if (reply && reply->stall) {
    std::unique_lock<std::mutex> lock(mu_);
    // The condition is tested first, so a request that comes here after Stop has set the flag does
    // not wait.
    stopping_cv_.wait(lock, [this] { return stopping_; });
    res.status = 503;
    return;
  }
  if (!reply) reply = Convert(req.body);
  std::string content_type = "application/json";
  res.status = reply->status;
  for (const auto& [name, value] : reply->headers) {
    // set_content writes the Content-Type itself, so that header is kept aside for it. A scripted
    // reply without one is sent as JSON.
    if (name == "Content-Type") {
      content_type = value;
    } else {
      res.set_header(name, value);
    }
  }
  res.set_content(reply->body, content_type);
}

}  // namespace tools::pdftext
