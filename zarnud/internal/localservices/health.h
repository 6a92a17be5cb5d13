// The health endpoint of a local service that has one: one GET of
// http://127.0.0.1:<port><path>, the body it answers (whether the model is
// loaded, its name, how far its download is), whether that makes the
// service ready, and the throttle of download-progress events (one per
// 250 ms unless the percent moves by a whole point). Stateless functions;
// a ProgressThrottle belongs to one readiness wait.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_HEALTH_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_HEALTH_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/localservices/config.h"

namespace zarnud::localservices {

// The download a service reports while it fetches its model.
struct HealthDownload {
  std::string phase;
  int64_t bytesDownloaded = 0;
  std::optional<int64_t> bytesTotal;
  std::optional<double> percent;
  static const jsonx::RecordDesc& JsonFields();
};

// The body of a health answer; other keys are ignored.
struct HealthStatus {
  std::optional<bool> model_loaded;
  std::string model_name;
  std::optional<HealthDownload> download;
  static const jsonx::RecordDesc& JsonFields();
};

// The answer of a 200, its body decoded (fields left empty when it does
// not decode; at most 1 MiB is read); none for a transport error or
// another status.
std::optional<HealthStatus> FetchHealth(int port, const std::string& path, std::chrono::milliseconds timeout);
// The same GET answered 200.
bool HealthCheck(int port, const std::string& path, std::chrono::milliseconds timeout);
// Ready unless the service must report a loaded model and says it has not.
bool HealthReady(const ServiceConfig& cfg, const HealthStatus& status);

// The data of a "service.download-progress" event, or none without a
// download: bytesDownloaded; model (the body's model_name, else the
// service's model label, left out when both are empty); phase when not
// empty; bytesTotal and percent when known.
std::optional<std::string> DownloadProgressData(const ServiceConfig& cfg, const HealthStatus& status);

// Whether a progress event is due: none sent yet, 250 ms since the last,
// or the percent at least one whole point above the last one sent.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  bool ShouldEmit(Clock::time_point now, double percent) const;
  void Record(Clock::time_point now, double percent);

 private:
  bool sent_ = false;
  Clock::time_point last_{};
  double lastPercent_ = -1;
};

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_HEALTH_H_
