// Test support for the synthesis surface: a voice resolver that answers
// from a table and counts its reads, an engine over a temporary spool that
// admits what the daemon's adapters serve, and profiles of known shape.
#ifndef ZARNUD_INTERNAL_SYNTHD_SYNTHD_TESTING_H_
#define ZARNUD_INTERNAL_SYNTHD_SYNTHD_TESTING_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "synth/engine.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

class FakeResolver : public VoiceResolver {
 public:
  // The JSON "voice get" prints for id.
  void Set(const std::string& id, std::string json);
  // The failure "voice get" gives for id.
  void Fail(const std::string& id, base::Error err);
  base::Result<std::string> VoiceGet(const base::Context& ctx, const std::string& id) override;
  // How often id was read.
  int Reads(const std::string& id);

 private:
  std::mutex mu_;
  std::map<std::string, base::Result<std::string>> answers_;
  std::map<std::string, int> reads_;
};

// An engine over dir/synth-spool admitting what SynthServices() serves.
std::shared_ptr<synth::Engine> TestEngine(const std::string& dir);

// A profile bound to a designed voice of the certified speech profile
// (revision rev), as "voice get" prints it.
std::string BoundProfileJSON(const std::string& id, const std::string& voice_id = "voice_ada1",
                             const std::string& revision = "rev-1");

// An answer a handler wrote.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Calls the handler with one unversioned request.
// The path may carry a query ("?a=b"); headers are (name, value) pairs.
Answer Call(const server::Handler& handler, const std::string& method, const std::string& path,
            const std::string& body = "", const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_SYNTHD_TESTING_H_
