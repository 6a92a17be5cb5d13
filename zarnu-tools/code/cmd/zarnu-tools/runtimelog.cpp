/*
 * Sets up the default logger of one command from its flags and writes the machine-readable line
 * for a refused operation. The log file is wrapped so that the returned function can detach it
 * while the logger, which stays in place, goes on writing to the error stream.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/runtimelog.h"

#include <memory>
#include <mutex>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/identity.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/common/ux/refusal.h"
#include "zarnu-tools/code/src/pdftext/error.h"

namespace tools::cmd {

namespace {

// The log file as the logger sees it: Close lets the file go (it is closed
// when nothing else holds it) and later records are no longer written to it.
class closableWriter : public logging::Writer {
 public:
  explicit closableWriter(std::shared_ptr<logging::Writer> inner) : inner_(std::move(inner)) {}
  base::Error Write(std::string_view bytes) override {
    // Write and Close share the lock, so Close waits for a record being written and can't drop the
    // file under it.
    std::lock_guard<std::mutex> lock(mu_);
    // A record that comes after Close counts as written, so the logger gets no error for it.
    if (!inner_) return {};
    return inner_->Write(bytes);
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    inner_.reset();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<logging::Writer> inner_;
};

}  // namespace

base::Result<std::function<void()>> configureRuntimeLogger(const RuntimeLogOptions& options, const IO& io) {
  std::string level = options.log_level;
  // A given level wins: "warn" with verbose stays "warn".
  if (level.empty() && options.verbose) level = "debug";
  std::string format = options.log_format.empty() ? "text" : options.log_format;
  std::shared_ptr<logging::Writer> out = io.err;
  std::shared_ptr<closableWriter> file;
  if (!options.log_file.empty()) {
    base::Result<std::shared_ptr<logging::Writer>> opened = logging::OpenLogFile(options.log_file);
    // Returning before ConfigureDefault leaves the previous default logger untouched when the file
    // can't be opened.
    if (!opened.ok()) return opened.error();
    file = std::make_shared<closableWriter>(std::move(*opened));
    out = logging::MultiWriter({io.err, file});
  }
  logging::ConfigureDefault(out, level, format, std::string(kToolName), true, options.verbose);
  // The function shares ownership of the wrapper, so it may outlive this call; without a log file
  // it does nothing, and a second call is harmless.
  return std::function<void()>([file] {
    if (file) file->Close();
  });
}

void writeRefusalEvent(logging::Writer& w, std::string_view log_format, const base::Error& err) {
  if (log_format != "json") return;
  // The first kind found ends the search, so at most one line is written per error.
  if (const pdftext::Error* pdf = pdftext::Find(err)) {
    ux::WriteRefusalJSON(w, ux::Refusal{pdf->code, pdf->message, std::nullopt});
    return;
  }
  if (const botcmd::commands::NotReadyError* not_ready = botcmd::commands::AsNotReadyError(err)) {
    ux::WriteRefusalJSON(w, not_ready->Refusal());
    return;
  }
  if (const ux::Refusal* refusal = base::As<ux::Refusal>(err)) ux::WriteRefusalJSON(w, *refusal);
}

}  // namespace tools::cmd
