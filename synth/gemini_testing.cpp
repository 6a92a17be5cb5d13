/*
 * Runs a local HTTP server on its own thread that answers each request from a script. The handler
 * takes the next queued reply, or else the standing one, and logs the request; one mutex guards
 * replies, queue and log between test and server threads. ToStandIn redirects provider URLs there,
 * and SpeechReply builds a body to script.
 */
#include "synth/gemini_testing.h"

#include "base/encoding.h"

namespace synth {

base::Result<HTTPReply> ToStandIn::RoundTrip(const base::Context& ctx, const HTTPRequest& req, size_t ok_limit,
                                             size_t error_limit) {
  HTTPRequest moved = req;
  const std::string real = kGeminiBaseURL;
  // Only a match at position 0 is swapped; other URLs pass unchanged. The rest is appended as is,
  // so base_ must end the way kGeminiBaseURL does.
  if (moved.url.rfind(real, 0) == 0) moved.url = base_ + moved.url.substr(real.size());
  return curl_.RoundTrip(ctx, moved, ok_limit, error_limit);
}

std::string SpeechReply(const std::string& audio, const std::string& mime) {
  return R"({"status":"completed","steps":[{"type":"model_output","content":[{"type":"audio","data":")" +
         base::Base64Encode(audio) + R"(","mime_type":")" + mime + R"("}]}]})";
}

StandIn::StandIn() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back(req.method + " " + req.path + " key=" + req.get_header_value("x-goog-api-key"));
    // Copied, not moved, since the standing reply must survive for later requests.
    Scripted r = reply_;
    if (!queue_.empty()) {
      r = std::move(queue_.front());
      queue_.pop_front();
    }
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    res.set_content(r.body, "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  // Binding came first, so port_ is fixed before the thread starts and base() needs no lock.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

StandIn::~StandIn() {
  // Stopping ends listen_after_bind, which lets the join return.
  server_.stop();
  thread_.join();
}

void StandIn::Reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard<std::mutex> l(mu_);
  reply_ = Scripted{status, std::move(body), std::move(headers)};
}

void StandIn::Queue(int status, std::string body) {
  std::lock_guard<std::mutex> l(mu_);
  queue_.push_back(Scripted{status, std::move(body), {}});
}

std::vector<std::string> StandIn::Log() {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

std::string StandIn::base(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_) + "/v1beta/";
}

}  // namespace synth
