/*
 * Asks a local service for its health over loopback HTTP and turns the answer into a readiness
 * verdict and progress event data. FetchHealth decodes the body for HealthReady and
 * DownloadProgressData, while HealthCheck needs the status alone. ProgressThrottle keeps the last
 * event's time and percent, so its caller must call Record for each event it sends.
 */
#include "zarnud/internal/localservices/health.h"

#include <map>

#include "base/format.h"
#include "custody/http.h"

namespace zarnud::localservices {

namespace {

constexpr size_t kMaxHealthBody = 1 << 20;

// A max_body of 0 doubles as the request for headers only, which is how HealthCheck avoids reading
// a body.
base::Result<custody::HttpResponse> get(int port, const std::string& path, std::chrono::milliseconds timeout,
                                        size_t max_body) {
  custody::HttpRequest req;
  req.url = base::Sprintf("http://127.0.0.1:%d%s", port, path);
  req.timeout = timeout;
  req.max_body = max_body;
  req.headers_only = max_body == 0;
  return custody::DefaultHttpClient().Do(base::Background(), req);
}

template <class T>
std::string encoded(const T& v) {
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "null";
}

}  // namespace

const jsonx::RecordDesc& HealthDownload::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("phase", &HealthDownload::phase),
      jsonx::Field("bytesDownloaded", &HealthDownload::bytesDownloaded),
      jsonx::Field("bytesTotal", &HealthDownload::bytesTotal),
      jsonx::Field("percent", &HealthDownload::percent),
  });
  return *d;
}

const jsonx::RecordDesc& HealthStatus::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("model_loaded", &HealthStatus::model_loaded),
      jsonx::Field("model_name", &HealthStatus::model_name),
      jsonx::Field("download", &HealthStatus::download),
  });
  return *d;
}

std::optional<HealthStatus> FetchHealth(int port, const std::string& path, std::chrono::milliseconds timeout) {
  base::Result<custody::HttpResponse> res = get(port, path, timeout, kMaxHealthBody);
  if (!res.ok() || res->status != 200) return std::nullopt;
  HealthStatus status;
  // Unmarshal returns an error that tests true on failure. The reset drops fields filled before
  // the decoder stopped, and the 200 still counts as an answer.
  if (jsonx::Unmarshal(res->body, &status)) status = HealthStatus{};
  return status;
}

bool HealthCheck(int port, const std::string& path, std::chrono::milliseconds timeout) {
  base::Result<custody::HttpResponse> res = get(port, path, timeout, 0);
  return res.ok() && res->status == 200;
}

// A body without model_loaded counts as ready; only an explicit false holds back a service that
// requires its model.
bool HealthReady(const ServiceConfig& cfg, const HealthStatus& status) {
  return !cfg.RequiresModelLoaded || !status.model_loaded || *status.model_loaded;
}

std::optional<std::string> DownloadProgressData(const ServiceConfig& cfg, const HealthStatus& status) {
  if (!status.download) return std::nullopt;
  const HealthDownload& d = *status.download;
  // Raw values let numbers and strings share one map, each encoded beforehand.
  std::map<std::string, jsonx::RawValue> data;
  data["bytesDownloaded"] = jsonx::RawValue{encoded(d.bytesDownloaded)};
  std::string model = status.model_name.empty() ? cfg.ModelLabel() : status.model_name;
  if (!model.empty()) data["model"] = jsonx::RawValue{encoded(model)};
  if (!d.phase.empty()) data["phase"] = jsonx::RawValue{encoded(d.phase)};
  if (d.bytesTotal) data["bytesTotal"] = jsonx::RawValue{encoded(*d.bytesTotal)};
  if (d.percent) data["percent"] = jsonx::RawValue{encoded(*d.percent)};
  return encoded(data);
}

bool ProgressThrottle::ShouldEmit(Clock::time_point now, double percent) const {
  if (!sent_) return true;
  if (now - last_ >= std::chrono::milliseconds(250)) return true;
  // After 41.5 was sent, 42.4 waits for the 250 ms and 42.5 goes at once. A negative percent means
  // unknown, which leaves only the time rule.
  return percent >= 0 && percent >= lastPercent_ + 1;
}

void ProgressThrottle::Record(Clock::time_point now, double percent) {
  sent_ = true;
  last_ = now;
  // An unknown percent keeps the last known one, so the next known value is still measured against
  // it.
  if (percent >= 0) lastPercent_ = percent;
}

}  // namespace zarnud::localservices
