/*
 * Builds trace ids, describes the accepted answer's JSON fields, and hands jobs to the executor. A
 * handler puts the id into the job before queueJob submits it. On false the error answer is
 * already written, so the handler must write nothing more.
 */
#include "zarnud/internal/api/job_queue.h"

#include <array>
#include <cstdint>
#include <random>

#include "base/format.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

const jsonx::RecordDesc& JobAccepted::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("success", &JobAccepted::success),
      jsonx::Field("job_id", &JobAccepted::job_id),
      jsonx::Field("trace_id", &JobAccepted::trace_id),
  });
  return *d;
}

std::string generateTraceID(const base::Clock& clock) {
  std::array<uint8_t, 6> bytes{};
  if (base::SecureRandom(bytes)) {
    // The trace id only tells requests apart; the system's own generator
    // serves when the secure source is out of order.
    std::random_device device;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first, so a small byte keeps its leading zero: 0xaf
  // becomes "af", 0x05 becomes "05", and six bytes make 12 digits.
  for (uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return base::Sprintf("zarnud-%d-%s", base::UnixMillis(base::Now(clock)), hex);
}

bool queueJob(server::ResponseWriter& w, jobs::Executor* executor, const jobs::Job& job) {
  // A null executor becomes an ordinary error here, so it takes the 500 branch below.
  base::Error err = executor != nullptr ? executor->Submit(job) : base::Error::New("no job runner configured");
  if (!err) return true;
  if (jobs::AsAnalysisRunning(err) != nullptr) {
    server::WriteError(w, 409, "ANALYSIS_RUNNING", err.message());
  } else {
    server::WriteError(w, 500, "QUEUE_FAILED", err.message());
  }
  return false;
}

}  // namespace zarnud::api
