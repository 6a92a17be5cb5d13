#include "zarnud/internal/routes/console/logs_handler.h"

#include <array>
#include <string_view>
#include <vector>

#include "base/filepath.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/query_int.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/logging/logging.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

constexpr char kLogsPrefix[] = "/api/logs";

// The only files the endpoints serve.
const std::array<std::string_view, 4>& knownLogs() {
  static const std::array<std::string_view, 4> names = {"zarnud.log", "zarnud-console.log", "zarnu-machine.log",
                                                        "zarnu-tui.log"};
  return names;
}

bool known(std::string_view name) {
  for (std::string_view n : knownLogs()) {
    if (n == name) return true;
  }
  return false;
}

struct fileInfo {
  std::string name;
  int64_t size = 0;
  std::string modified_at;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("name", &fileInfo::name),
        jsonx::Field("size", &fileInfo::size),
        jsonx::Field("modifiedAt", &fileInfo::modified_at),
    });
    return *d;
  }
};

struct fileList {
  bool ok = true;
  std::vector<fileInfo> files;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &fileList::ok),
        jsonx::Field("files", &fileList::files),
    });
    return *d;
  }
};

struct filePage {
  bool ok = true;
  std::vector<logging::LogEntry> entries;
  int64_t total = 0;
  std::string file;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &filePage::ok),
        jsonx::Field("entries", &filePage::entries),
        jsonx::Field("total", &filePage::total),
        jsonx::Field("file", &filePage::file),
    });
    return *d;
  }
};

void writeValue(server::ResponseWriter& w, base::Result<std::string> json) {
  if (!json.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", json.error().message());
    return;
  }
  server::WriteJSON(w, 200, *json);
}

void listFiles(server::ResponseWriter& w, const std::string& dir) {
  fileList list;
  for (std::string_view name : knownLogs()) {
    base::Result<struct stat> st = base::Fs().Stat(base::filepath::Join({dir, name}));
    if (!st.ok()) continue;
    base::Time mtime{st->st_mtim.tv_sec, static_cast<int32_t>(st->st_mtim.tv_nsec), 0};
    list.files.push_back({std::string(name), st->st_size, logging::FormatLogTime(mtime)});
  }
  writeValue(w, jsonx::Marshal(list));
}

void readFile(server::ResponseWriter& w, const server::Request& r, const std::string& dir, const std::string& rest) {
  std::string name = base::filepath::Base(rest);
  if (!known(name) || rest != name || rest.find("..") != std::string::npos) {
    server::WriteError(w, 404, "NOT_FOUND", "unknown log file");
    return;
  }
  std::string path = base::filepath::Join({dir, name});
  if (base::Result<struct stat> st = base::Fs().Stat(path); !st.ok() && base::Is(st.error(), base::ErrNotExist())) {
    server::WriteError(w, 404, "NOT_FOUND", "log file not found");
    return;
  }
  int64_t offset = intParam(r, "offset", 0, 0);
  int64_t limit = intParam(r, "limit", 1, 100);
  base::Result<logging::LogPage> page =
      logging::ReadLogFile(path, offset, limit, r.Query("level"), r.Query("search"), r.Query("tail") == "true");
  if (!page.ok()) {
    server::WriteError(w, 500, "READ_ERROR", page.error().message());
    return;
  }
  writeValue(w, jsonx::Marshal(filePage{true, std::move(page->entries), page->total, name}));
}

}  // namespace

Endpoint LogsHandler(std::string logs_dir) {
  return Methods({"GET"}, "use GET", [dir = std::move(logs_dir)](server::ResponseWriter& w, server::Request& r) {
    std::string rest = r.path.substr(std::min(r.path.size(), sizeof kLogsPrefix - 1));
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    if (rest.empty()) {
      listFiles(w, dir);
    } else {
      readFile(w, r, dir, rest);
    }
  });
}

}  // namespace zarnud::api
