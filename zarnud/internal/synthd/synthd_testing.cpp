/*
 * Lets tests drive synthesis code without a real voice store or a network server. FakeResolver
 * answers voice reads from a table, with one mutex guarding both the answers and the read counts.
 * Call runs a handler in-process: StringBody feeds it the request body and Recorder copies what it
 * writes into an Answer.
 */
#include "zarnud/internal/synthd/synthd_testing.h"

#include "base/format.h"
#include "synth/adapters.h"
#include "synth/open.h"
#include "zarnud/internal/synthd/services.h"

namespace zarnud::synthd {

// Set and Fail write the same table, so the last call for an id decides its answer.
void FakeResolver::Set(const std::string& id, std::string json) {
  std::lock_guard<std::mutex> hold(mu_);
  answers_.insert_or_assign(id, base::Result<std::string>(std::move(json)));
}

void FakeResolver::Fail(const std::string& id, base::Error err) {
  std::lock_guard<std::mutex> hold(mu_);
  answers_.insert_or_assign(id, base::Result<std::string>(std::move(err)));
}

base::Result<std::string> FakeResolver::VoiceGet(const base::Context&, const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  // Counted before the lookup, so failed reads and reads of unknown ids are included.
  reads_[id]++;
  auto it = answers_.find(id);
  if (it == answers_.end()) {
    return base::Errorf("query failed: voiceGet: voice profile %q not found", id);
  }
  return it->second;
}

int FakeResolver::Reads(const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  return reads_[id];
}

std::shared_ptr<synth::Engine> TestEngine(const std::string& dir) {
  auto engine = synth::OpenEngine(base::Background(), dir + "/synth-spool", std::string(32, 'k'),
                                  std::make_shared<synth::AdapterCatalog>(SynthServices()));
  return engine.ok() ? *engine : nullptr;
}

std::string BoundProfileJSON(const std::string& id, const std::string& voice_id, const std::string& revision) {
  return base::Sprintf(R"({"id":%q,"name":"Ada","provider":"gemini-tts","providerVoiceId":%q,"language":"en",)"
                       R"("providerBinding":{"voice":{"Provider":"gemini-tts","ID":%q,"Scope":{"Account":"gemini",)"
                       R"("Project":"developer-api"},"Profile":"gemini-flash-tts-design-2026-10-12","Revision":%q,)"
                       R"("Ownership":"custom","ExpiresAt":"2099-01-01T00:00:00Z"},"state":"active",)"
                       R"("acceptedAt":"2026-11-01T00:00:00Z","origin":"designed"}})",
                       id, voice_id, voice_id, revision);
}

namespace {

class StringBody : public server::BodySource {
 public:
  explicit StringBody(std::string text) : text_(std::move(text)) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    // at_ stays within the text, so the subtraction cannot wrap. Five bytes read through a 3-byte
    // buffer come back as 3, 2, then 0.
    size_t n = std::min(size, text_.size() - at_);
    text_.copy(buf, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

class Recorder : public server::ResponseWriter {
 public:
  explicit Recorder(Answer* out) : out_(out) {}
  server::Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    // The first status wins, and the content type is captured with it: a header set after that
    // point does not reach the Answer.
    if (out_->status == 0) {
      out_->status = status;
      out_->content_type = headers_.Get("Content-Type");
    }
  }
  base::Error Write(std::string_view bytes) override {
    // A body written without a status counts as 200; after an explicit status this changes
    // nothing.
    WriteHeader(200);
    out_->body.append(bytes);
    return {};
  }
  void Flush() override {}

 private:
  server::Headers headers_;
  Answer* out_;
};

}  // namespace

Answer Call(const server::Handler& handler, const std::string& method, const std::string& path, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  Answer out;
  Recorder w(&out);
  StringBody source(body);
  server::Request r;
  r.method = method;
  // Splits at the first question mark: /a?b=c gives path /a and query b=c. Without one, q is npos
  // and substr keeps the whole path.
  size_t q = path.find('?');
  r.path = path.substr(0, q);
  if (q != std::string::npos) r.raw_query = path.substr(q + 1);
  for (const auto& [name, value] : headers) r.header.Add(name, value);
  r.body = &source;
  // The writer and body live in this stack frame, so the handler must be done with both when it
  // returns. If it writes nothing, status stays 0.
  handler(w, r);
  return out;
}

}  // namespace zarnud::synthd
