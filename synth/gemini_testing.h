// Test support for the hosted speech adapter: a stand-in of the hosted
// provider on 127.0.0.1 with an ephemeral port, answering every request with
// the scripted reply (or the next queued one) and logging each request as
// "<method> <path> key=<x-goog-api-key>".
#ifndef SYNTH_GEMINI_TESTING_H_
#define SYNTH_GEMINI_TESTING_H_

#include <httplib.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "synth/gemini.h"

namespace synth {

// A speech interaction reply carrying audio.
std::string SpeechReply(const std::string& audio, const std::string& mime = "audio/wav");

// A key source that hands work the same key every time.
class StaticKey : public GeminiCredentials {
 public:
  explicit StaticKey(std::string key) : key_(std::move(key)) {}
  base::Error WithAPIKey(const base::Context&, const VoiceScope&,
                         const std::function<base::Error(std::string_view)>& work) override {
    return work(key_);
  }

 private:
  std::string key_;
};

// Sends what the adapter addresses to the provider's base to base instead
// (a stand-in's base address), over libcurl without a proxy.
class ToStandIn : public Transport {
 public:
  explicit ToStandIn(std::string base) : base_(std::move(base)) {}
  base::Result<HTTPReply> RoundTrip(const base::Context& ctx, const HTTPRequest& req, size_t ok_limit,
                                    size_t error_limit) override;

 private:
  std::string base_;
  CurlTransport curl_{false};
};

class StandIn {
 public:
  StandIn();
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // The reply to every request once the queue is empty.
  void Reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
  // A reply for the next request only; queued replies go first, in order.
  void Queue(int status, std::string body);
  std::vector<std::string> Log();
  // The base address through host, ending "/v1beta/".
  std::string base(const std::string& host = "127.0.0.1") const;

 private:
  struct Scripted {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  httplib::Server server_;
  std::mutex mu_;
  Scripted reply_;
  std::deque<Scripted> queue_;
  std::vector<std::string> log_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace synth

#endif  // SYNTH_GEMINI_TESTING_H_
