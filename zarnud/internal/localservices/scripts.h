// The helper scripts of the local services: the pinned files of one
// release of the local model runtime, installed into the script folder
// only when every download matches its built-in digest. A file that
// already matches is never fetched again.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_SCRIPTS_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_SCRIPTS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "custody/http.h"

namespace zarnud::localservices {

struct HelperScript {
  std::string download;   // the name on the download host
  std::string installed;  // the name in the script folder
  std::string digest;     // SHA-256, 64 lower-case hex digits
};

// The pinned release: "0.1.19".
const std::string& HelperScriptsVersion();
// server.py as vennet-server.py, then dedupe_blobs.sh.
const std::vector<HelperScript>& HelperScripts();
// The download host's "/downloads".
std::string DefaultDownloadBase();

// Installs the table's files into folder from base + "/vennet/v" +
// version + "/" + name, and the version file "vennet.version".
base::Error EnsureScripts(const base::Context& ctx, custody::HttpDoer& http, const std::string& base,
                          const std::string& folder, const std::string& version,
                          const std::vector<HelperScript>& table);

// The body of a GET, at most 8 MiB ("the download host answered %s for %s").
base::Result<std::string> FetchScript(const base::Context& ctx, custody::HttpDoer& http, const std::string& url);

// SHA-256 of the bytes; of the file's content, "" when unreadable.
std::string DigestOf(std::string_view bytes);
std::string FileDigest(const std::string& path);

// Replaces path through a synced temporary ".<name>.<random>" and a rename
// ("write %s: %w", "install %s: %w").
base::Error WriteByRename(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_SCRIPTS_H_
