#include "zarnud/internal/routes/synthesis/engine_routes.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/gemini_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/synthd/synthd_testing.h"

namespace zarnud::synthd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The message goes in without JSON escaping, so this only suits messages free of quotes and
// backslashes. The closing newline is part of the expected body.
std::string err(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + "\"}}\n";
}

// Returns the member's raw JSON text: strings keep their quotes, and an object can be passed to
// member again to reach deeper. The decoding result is dropped, so a bad body or an absent name
// gives the text of a default entry instead of failing here.
std::string member(const std::string& body, const std::string& name) {
  std::map<std::string, jsonx::RawValue> m;
  (void)jsonx::Unmarshal(body, &m);
  return m[name].text;
}

// Cuts the first and last character without decoding escapes, which is enough for ids, hashes and
// timestamps.
std::string unquoted(const std::string& json) { return json.size() >= 2 ? json.substr(1, json.size() - 2) : json; }

// A WAV made by sox: one second of a tone.
std::string soxWAV(const std::string& dir, int rate) {
  std::string path = dir + "/tone-" + std::to_string(rate) + ".wav";
  base::ChildSpec spec;
  // The tone lasts 0.5 seconds: at 24000 Hz that is 12000 mono samples of 16 bits, or 24000 bytes
  // of audio after the header.
  spec.argv = {"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", path, "synth", "0.5", "sine", "440"};
  spec.merge_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and cannot
  // be used in a function that returns a string.
  EXPECT_FALSE(err) << err.message() << "\n" << run.out;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class EngineRoutesTest : public ::testing::Test {
 protected:
  EngineRoutesTest() : engine_(TestEngine(tmp_.path())) {}
  // Must stay declared before engine_: the engine is opened on this path, and members are
  // destroyed in reverse order, so the fixture lets go of its engine before the directory goes.
  base::ScopedTempDir tmp_;
  std::shared_ptr<synth::Engine> engine_;
};

TEST_F(EngineRoutesTest, VoiceInputs) {
  server::Handler h = VoiceInputsHandler(engine_);
  std::string good = base::Base64Encode(soxWAV(tmp_.path(), 24000));
  // Also a proper WAV, differing only in its rate. It shows that 44100 Hz is turned down as a
  // recording, not as bad base64.
  std::string cd = base::Base64Encode(soxWAV(tmp_.path(), 44100));
  Answer made = Call(h, "POST", "/api/synth/voice-inputs",
                     R"({"source_audio_b64":")" + good + R"(","consent_audio_b64":")" + good + "\"}");
  ASSERT_EQ(made.status, 201) << made.body;
  std::string id = unquoted(member(made.body, "generation_id"));
  EXPECT_EQ(unquoted(member(made.body, "source_sha256")).size(), 64u);
  base::Result<base::Time> expires = base::ParseRFC3339(unquoted(member(made.body, "expires_at")));
  ASSERT_TRUE(expires.ok());
  // Seven days are 604800 seconds. The 60 seconds of slack cover the time between the upload and
  // this line.
  EXPECT_NEAR(static_cast<double>(expires->unix_seconds - base::Now().unix_seconds), 7 * 86400, 60);

  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The rows also pin the order of checks. The second has no consent at all, yet the answer names
  // the source, so the source is decoded first. The last leaves consent out and gets the recording
  // error, not the base64 one.
  std::vector<Case> cases = {
      {"[", 400, err("INVALID_REQUEST", "source and recorded consent WAV are required")},
      {R"({"source_audio_b64":"!!"})", 400, err("INVALID_REQUEST", "source audio is invalid")},
      {R"({"source_audio_b64":")" + good + R"(","consent_audio_b64":"??"})", 400,
       err("INVALID_REQUEST", "consent audio is invalid")},
      {R"({"source_audio_b64":")" + cd + R"(","consent_audio_b64":")" + cd + "\"}", 400,
       err("VOICE_INPUT_INVALID", "recordings must be bounded unmodified PCM WAV")},
      {R"({"source_audio_b64":")" + good + "\"}", 400,
       err("VOICE_INPUT_INVALID", "recordings must be bounded unmodified PCM WAV")},
  };
  for (const Case& c : cases) {
    Answer a = Call(h, "POST", "/api/synth/voice-inputs", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(a.body, c.answer) << c.body.substr(0, 40);
  }

  // An ordinary speech generation, accepted but still queued, whose id is then given to the
  // voice-input DELETE. The route must answer 404 and leave the generation queued, or it could
  // remove work that is not an upload.
  synth::Request speech;
  synth::SpeechSynthesis s;
  s.text = "Hi";
  speech.task = s;
  speech.provider = LocalSpeechProvider();
  speech.cost.unpriced_consent = true;
  speech.idempotency_key = "k";
  synth::Generation g = *engine_->Accept(base::Context(), speech);
  EXPECT_EQ(Call(h, "DELETE", "/api/synth/voice-inputs/" + g.id).body,
            err("NOT_FOUND", "voice input upload not found"));
  EXPECT_EQ(engine_->Get(base::Context(), g.id)->state, synth::kQueued);
  EXPECT_EQ(Call(h, "DELETE", "/api/synth/voice-inputs/" + id).body, "{\"deleted\":true}\n");
  EXPECT_EQ(Call(h, "DELETE", "/api/synth/voice-inputs/" + id).status, 404);
  EXPECT_EQ(Call(h, "DELETE", "/api/synth/voice-inputs").body,
            err("INVALID_REQUEST", "input generation id is required"));
  EXPECT_EQ(Call(h, "PUT", "/api/synth/voice-inputs").body, err("METHOD_NOT_ALLOWED", "POST or DELETE"));
  // PUT would be refused on method with an engine present, so the 503 shows that the missing
  // engine is noticed first.
  EXPECT_EQ(Call(VoiceInputsHandler(nullptr), "PUT", "/api/synth/voice-inputs").status, 503);
}

// Writes the multipart body by hand. The boundary B0 must match the Content-Type header the test
// sends, and the empty line after each part's headers is what separates them from the value.
std::string form(const std::string& weights, const std::string& name, const std::string& base) {
  auto field = [](const std::string& n, const std::string& v) {
    return "--B0\r\nContent-Disposition: form-data; name=\"" + n + "\"\r\n\r\n" + v + "\r\n";
  };
  return field("name", name) + field("base", base) +
         "--B0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"w.safetensors\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         weights + "\r\n--B0--\r\n";
}

TEST_F(EngineRoutesTest, LoRAs) {
  server::Handler list = LoRAsHandler(engine_);
  server::Handler one = LoRAHandler(engine_);
  const std::vector<std::pair<std::string, std::string>> multipart = {
      {"Content-Type", "multipart/form-data; boundary=B0"}};
  // The smallest safetensors start: eight little-endian bytes giving a header length of 2, then
  // the header {}. The explicit count of 10 is needed because the literal contains zero bytes, and
  // a plain C string would end after the first byte.
  const std::string weights = std::string("\x02\0\0\0\0\0\0\0{}", 10) + "weights";
  Answer first = Call(list, "POST", "/api/synth/loras", form(weights, "Style A", "flux2-klein-4b"), multipart);
  ASSERT_EQ(first.status, 201) << first.body;
  // The same weights under another name and base. The upload succeeds but yields the same id, and
  // the list below keeps the first name, Style A, and shows both bases.
  Answer second = Call(list, "POST", "/api/synth/loras", form(weights, "Style B", "flux2-klein-9b"), multipart);
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(member(first.body, "id"), member(second.body, "id"));
  EXPECT_THAT(unquoted(member(first.body, "id")), StartsWith("lora-"));
  Answer listed = Call(list, "GET", "/api/synth/loras");
  EXPECT_THAT(listed.body, HasSubstr(R"("name":"Style A")"));
  EXPECT_THAT(listed.body, ::testing::Not(HasSubstr("Style B")));
  EXPECT_THAT(listed.body, HasSubstr(R"("bases":["flux2-klein-4b","flux2-klein-9b"])"));

  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string answer;
  };
  // Shared by two rows: a body that is not multipart, and a declared length of 2147483649, one
  // byte above kMaxLoRABody (2 << 30 = 2147483648).
  const std::string need = err("INVALID_INPUT", "a multipart form with a file, name and base is required");
  std::vector<Case> cases = {
      {form(weights, "S", "sdxl"), multipart,
       err("INVALID_INPUT", "base must be one of flux2-klein-4b, flux2-klein-9b")},
      {form("not safetensors", "S", "flux2-klein-4b"), multipart,
       err("INVALID_INPUT", "the file is not a safetensors file")},
      {form(weights, "", "flux2-klein-4b"), multipart, err("INVALID_INPUT", "name is required")},
      {form(weights, "S", "flux2-klein-4b"), {{"Content-Type", "application/json"}}, need},
      // Refused on its declared length, before a byte is read.
      {"x", {multipart[0], {"Content-Length", "2147483649"}}, need},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(list, "POST", "/api/synth/loras", c.body, c.headers).body, c.answer);

  std::string id = unquoted(member(first.body, "id"));
  EXPECT_EQ(Call(one, "DELETE", "/api/synth/loras/" + id).status, 204);
  // Deleting again must give 404, which shows that the first DELETE really removed the entry.
  EXPECT_EQ(Call(one, "DELETE", "/api/synth/loras/" + id).body, err("NOT_FOUND", "no such LoRA"));
  EXPECT_EQ(Call(one, "GET", "/api/synth/loras/" + id).body, err("METHOD_NOT_ALLOWED", "DELETE only"));
  EXPECT_EQ(Call(list, "PUT", "/api/synth/loras").body, err("METHOD_NOT_ALLOWED", "GET or POST only"));
}

// A loopback socket that accepts connections into its backlog and never
// answers.
class Silent {
 public:
  Silent() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one, and getsockname reads back which. The kernel
    // completes connections to a listening socket without accept, so a client connects and then
    // waits for a reply that does not come.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(EngineRoutesTest, Capabilities) {
  synth::Services services;
  // Relies on nothing listening on port 9 of the loopback, so the connection is refused at once.
  services.speech = "http://127.0.0.1:9";
  // Captures services by reference, so each assignment to services.speech or services.kitten below
  // takes effect at the next call.
  auto handler = [&] { return CapabilitiesHandler([&] { return services; }); };
  EXPECT_EQ(Call(handler(), "GET", "/api/synth/capabilities?kind=music").body,
            R"({"music":{"max_duration_seconds":360,"max_steps":30}})"
            "\n");
  EXPECT_EQ(Call(handler(), "GET", "/api/synth/capabilities").body,
            err("SYNTH_SPEECH_UNREACHABLE",
                "the speech server is not running — start Riruz Evazaz in Settings > On-device Engines"));
  EXPECT_EQ(Call(handler(), "POST", "/api/synth/capabilities").status, 405);

  // No routes are registered, so httplib answers 404 to every path. The server is reachable but
  // reports no capabilities, which must become 502 and not 503.
  httplib::Server old;
  int old_port = old.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until stop, hence the thread. The loop below waits until the server
  // runs, so that the request does not race its start.
  std::thread serving([&] { old.listen_after_bind(); });
  while (!old.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  services.speech = "http://127.0.0.1:" + std::to_string(old_port);
  EXPECT_EQ(Call(handler(), "GET", "/api/synth/capabilities").status, 502);
  old.stop();
  // Destroying a std::thread that is still joinable ends the process, so the join has to come
  // before the test returns.
  serving.join();

  Silent silent;
  services.speech = silent.url();
  // The connection succeeds and only the answer is missing, so this call lasts until the deadline
  // and must give 504, apart from the 503 of a refused connection.
  Answer late = Call(handler(), "GET", "/api/synth/capabilities");
  EXPECT_EQ(late.status, 504);
  EXPECT_THAT(late.body, HasSubstr("within 3s — it is running but busy"));

  base::InteractiveChild speech({"/usr/bin/env", "SYNTH_MODE=speech", "SYNTH_PORT=0", "python3",
                                 std::string(ZARNU_SOURCE_DIR) + "/synth/engine/server.py"});
  base::InteractiveChild kitten({"/usr/bin/env", "SYNTH_MODE=kitten", "SYNTH_PORT=0", "python3",
                                 std::string(ZARNU_SOURCE_DIR) + "/synth/engine/server.py"});
  // Takes the port from the first line the engine prints: what follows the last colon, up to the
  // next space. A line ending in :5123 ready gives 5123, and without a space the rest of the line
  // is used. No line within 20 seconds gives an empty address, and the 200 check below then fails.
  auto urlOf = [](base::InteractiveChild& c) {
    std::optional<std::string> line = c.ReadLine(std::chrono::seconds(20));
    if (!line) return std::string();
    std::string port = line->substr(line->rfind(':') + 1);
    return "http://127.0.0.1:" + port.substr(0, port.find(' '));
  };
  services.speech = urlOf(speech);
  services.kitten = urlOf(kitten);
  Answer report = Call(handler(), "GET", "/api/synth/capabilities");
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_THAT(member(report.body, "voices"), HasSubstr(R"("vivian")"));
  EXPECT_THAT(member(report.body, "voices"), HasSubstr(R"("Bella")"));
  EXPECT_THAT(member(report.body, "options"), HasSubstr(R"("kitten":["speed"])"));
}

TEST_F(EngineRoutesTest, Commissions) {
  synth::StandIn standin;
  GeminiCommission design = DesignCommission();
  design.run = [&](const base::Context& ctx, synth::Engine& engine, const synth::GeminiCommissionApproval& a) {
    return synth::RunGeminiDesignCommission(ctx, engine, a, std::make_shared<synth::StaticKey>("gk"),
                                            std::make_shared<synth::ToStandIn>(standin.base()));
  };
  server::Handler start = design.Handler(engine_);
  server::Handler audio = design.AudioHandler(engine_);
  EXPECT_EQ(Call(start, "POST", design.path, R"({"approval":"  ","key":"k"})").body,
            err("INVALID_INPUT", "approval and key are required: the probe makes two unpriced provider calls"));
  // The blank approval was refused before the run, so the provider saw no request at all.
  EXPECT_TRUE(standin.Log().empty());

  const std::string wav = synth::TestWAV(24000, 1, 4);
  // Left without its closing brace on purpose: the first reply adds sample_audio before closing
  // it, and the second closes it at once.
  const std::string voice = R"({"id":"voice_d1","type":"prompted","expire_time":"2027-02-01T00:00:00Z")";
  // Five replies for one run, queued in the order they are needed: the voice with its sample
  // audio, the voice alone, a list of voices, the speech and an empty object. A change in the
  // order of the runner's calls has to be matched here.
  standin.Queue(200,
                voice + R"(,"sample_audio":{"data":")" + base::Base64Encode(wav) + R"(","mime_type":"audio/wav"}})");
  standin.Queue(200, voice + "}");
  standin.Queue(200, R"({"voices":[{"id":"Kore","type":"prebuilt"}]})");
  standin.Queue(200, synth::SpeechReply(synth::TestWAV(24000, 1, 8)));
  standin.Queue(200, "{}");
  Answer done = Call(start, "POST", design.path, R"({"approval":"approved by ada","key":"k1"})");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(member(done.body, "ok"), "true");
  EXPECT_THAT(member(done.body, "commission"), HasSubstr(R"("CleanupConfirmed":true)"));
  // The id sits inside the commission object, so member is applied twice: first to the body, then
  // to the raw text it returned.
  std::string id = unquoted(member(member(done.body, "commission"), "ID"));
  for (std::string clip : {"preview", "speech"}) {
    Answer a = Call(audio, "GET", design.path + "/" + id + "/audio?clip=" + clip);
    EXPECT_EQ(a.status, 200) << clip;
    EXPECT_EQ(a.content_type, "audio/wav") << clip;
  }
  EXPECT_EQ(Call(audio, "GET", design.path + "/" + id + "/audio?clip=other").body,
            err("INVALID_INPUT", "GET {id}/audio?clip=preview or clip=speech"));
  EXPECT_EQ(Call(audio, "GET", design.path + "/missing/audio?clip=speech").body,
            err("NOT_FOUND", "this commission holds no such clip"));

  GeminiCommission stock = StockCommission();
  // The id belongs to a design commission that does hold a preview, yet the stock route refuses it
  // by its own clip list before the engine is asked.
  EXPECT_EQ(Call(stock.AudioHandler(engine_), "GET", stock.path + "/" + id + "/audio?clip=preview").body,
            err("INVALID_INPUT", "GET {id}/audio?clip=speech"));
  // An empty status has no id, which means the commission did not start and leads to the 409
  // branch. The error here has a category, so the code comes from it.
  stock.run = [](const base::Context&, synth::Engine&, const synth::GeminiCommissionApproval&) {
    return synth::CommissionOutcome{{}, synth::Fail(synth::kIdempotencyConflict)};
  };
  EXPECT_EQ(Call(stock.Handler(engine_), "POST", stock.path, R"({"approval":"a","key":"k"})").body,
            err("IDEMPOTENCY_CONFLICT", "the commission did not start; nothing was sent to the provider"));
  // Again no id, but now a plain error without a category, so the fallback code is expected.
  stock.run = [](const base::Context&, synth::Engine&, const synth::GeminiCommissionApproval&) {
    return synth::CommissionOutcome{{}, base::Error::New("no")};
  };
  EXPECT_EQ(Call(stock.Handler(engine_), "POST", stock.path, R"({"approval":"a","key":"k"})").body,
            err("COMMISSION_REFUSED", "the commission did not start; nothing was sent to the provider"));
  // The body {} would earn a 400 for missing members, so the 503 shows that the engine check comes
  // before the body is read.
  EXPECT_EQ(Call(stock.Handler(nullptr), "POST", stock.path, "{}").status, 503);
}

}  // namespace
}  // namespace zarnud::synthd
