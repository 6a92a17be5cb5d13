/*
 * Installs a fixed set of helper scripts from a download host, accepting a file when its SHA-256
 * equals the digest built into the program. EnsureScripts compares the folder with the table,
 * fetches what differs through FetchScript, and holds the verified bytes in memory until the whole
 * table has passed. WriteByRename then puts each file in place, and the version file comes last.
 */
#include "zarnud/internal/localservices/scripts.h"

#include <map>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/mkdirall.h"
#include "base/sha256.h"

#ifndef ZARNU_HOST_DOWNLOAD
// The #ifndef guards let the build define the host and the digests itself.
#define ZARNU_HOST_DOWNLOAD "https://download.zarnu.studio"
#endif
#ifndef ZARNU_VENNET_SERVER_SHA256
#define ZARNU_VENNET_SERVER_SHA256 ""
#endif
#ifndef ZARNU_VENNET_DEDUPE_SHA256
#define ZARNU_VENNET_DEDUPE_SHA256 ""
#endif

namespace zarnud::localservices {

namespace {

// 8 * 1024 * 1024 bytes, the limit set on each response body.
constexpr size_t kMaxScriptBytes = 8388608;

// "404 Not Found" and the like.
std::string statusLine(int status) {
  static const std::map<int, std::string> reasons = {
      {200, "OK"},           {301, "Moved Permanently"},   {302, "Found"},           {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"},           {404, "Not Found"},       {500, "Internal Server Error"},
      {502, "Bad Gateway"},  {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  auto it = reasons.find(status);
  // A status outside the table is given as its number alone: 404 becomes "404 Not Found", 418 just
  // "418".
  return it == reasons.end() ? std::to_string(status) : std::to_string(status) + " " + it->second;
}

}  // namespace

const std::string& HelperScriptsVersion() {
  // Allocated once and not freed, so the reference stays valid even for code that runs during
  // program exit.
  static const auto* v = new std::string("0.1.19");
  return *v;
}

const std::vector<HelperScript>& HelperScripts() {
  static const auto* table = new std::vector<HelperScript>{
      {"server.py", "vennet-server.py", ZARNU_VENNET_SERVER_SHA256},
      {"dedupe_blobs.sh", "dedupe_blobs.sh", ZARNU_VENNET_DEDUPE_SHA256},
  };
  return *table;
}

std::string DefaultDownloadBase() { return std::string(ZARNU_HOST_DOWNLOAD) + "/downloads"; }

std::string DigestOf(std::string_view bytes) { return base::Sha256Hex(bytes); }

std::string FileDigest(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  return text.ok() ? DigestOf(*text) : "";
}

base::Result<std::string> FetchScript(const base::Context& ctx, custody::HttpDoer& http, const std::string& url) {
  custody::HttpRequest req;
  req.url = url;
  req.max_body = kMaxScriptBytes;
  req.timeout = std::chrono::seconds(120);
  base::Result<custody::HttpResponse> res = http.Do(ctx, req);
  if (!res.ok()) return res.error();
  // Any status but 200 is an error, so the page sent with a 404 is not returned as a script.
  if (res->status != 200) return base::Errorf("the download host answered %s for %s", statusLine(res->status), url);
  return res->body;
}

base::Error WriteByRename(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string name = base::filepath::Base(path);
  base::FileSystem& fs = base::Fs();
  // The temporary file lies in the target's own folder, because rename replaces a file atomically
  // only within one file system.
  base::Result<base::File> tmp = fs.CreateTemp(base::filepath::Dir(path), "." + name + ".");
  if (!tmp.ok()) return base::Errorf("write %s: %w", name, tmp.error());
  base::File file = *tmp;
  std::string tmp_path = file.path;
  base::Error err = fs.WriteAll(file, bytes);
  // The data is synced before the rename, so that a crash does not leave the final name on a
  // half-written file.
  if (!err) err = fs.Sync(file);
  if (!err) err = fs.Chmod(file, mode);
  // Close runs even after a failed step, so the descriptor is not leaked, and the earliest error
  // is the one reported.
  base::Error closed = fs.Close(file);
  if (!err) err = closed;
  if (err) {
    (void)fs.Remove(tmp_path);
    return base::Errorf("write %s: %w", name, err);
  }
  if (base::Error renamed = fs.Rename(tmp_path, path)) {
    (void)fs.Remove(tmp_path);
    return base::Errorf("install %s: %w", name, renamed);
  }
  return base::Error();
}

base::Error EnsureScripts(const base::Context& ctx, custody::HttpDoer& http, const std::string& base,
                          const std::string& folder, const std::string& version,
                          const std::vector<HelperScript>& table) {
  std::vector<std::pair<std::string, std::string>> kept;  // installed name, bytes
  for (const HelperScript& s : table) {
    // A file that already matches is skipped, so a repeated call with everything in place makes no
    // request.
    if (FileDigest(base::filepath::Join({folder, s.installed})) == s.digest) continue;
    base::Result<std::string> bytes = FetchScript(ctx, http, base + "/vennet/v" + version + "/" + s.download);
    if (!bytes.ok()) return base::Errorf("could not download %s (vennet v%s): %w", s.download, version, bytes.error());
    // Returning here leaves the folder untouched: if the second script fails its check, the first
    // has not been written either.
    if (DigestOf(*bytes) != s.digest) {
      return base::Errorf("the downloaded %s (vennet v%s) does not match its pinned digest, so it was not installed",
                          s.download, version);
    }
    kept.emplace_back(s.installed, std::move(*bytes));
  }
  if (base::Error err = base::MkdirAll(folder, 0755)) return base::Errorf("create the script directory: %w", err);
  for (const auto& [name, bytes] : kept) {
    if (base::Error err = WriteByRename(base::filepath::Join({folder, name}), bytes, 0755)) return err;
  }
  std::string version_path = base::filepath::Join({folder, "vennet.version"});
  base::Result<std::string> current = base::ReadFile(version_path);
  // The version file is rewritten only when its content differs, newline included: "0.1.19\n".
  if (current.ok() && *current == version + "\n") return base::Error();
  return WriteByRename(version_path, version + "\n", 0644);
}

}  // namespace zarnud::localservices
