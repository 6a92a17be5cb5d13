#include "zarnu-tools/code/src/triggers/stale.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/utf8.h"
#include "tolqprotocol/store/mkdirs.h"
#include "zarnu-tools/code/src/triggers/inplace.h"

namespace tools::triggers {

namespace {

std::string markerDir(const std::string& package) { return base::filepath::Join({package, ".zarnu", "stale"}); }

std::string markerPath(const std::string& package, std::string_view domain) {
  return base::filepath::Join({markerDir(package), sanitizeDomain(domain)});
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string sanitizeDomain(std::string_view domain) {
  std::string out(domain);
  replaceAll(out, "/", "_");
  replaceAll(out, "..", "_");
  return out;
}

base::Error MarkStale(const std::string& package, std::string_view domain, const base::Clock& clock) {
  if (base::Error err = tolq::makeDirectories(markerDir(package), 0755)) {
    return base::Errorf("create stale dir: %w", err);
  }
  base::Time now = base::WithOffset(base::Now(clock), 0);
  return writeInPlace(markerPath(package, domain), base::FormatRFC3339Nano(now));
}

base::Error ClearStale(const std::string& package, std::string_view domain) {
  return base::Fs().Remove(markerPath(package, domain));
}

bool IsStale(const std::string& package, std::string_view domain) {
  return base::Fs().Lstat(markerPath(package, domain)).ok();
}

std::optional<base::Time> StaleSince(const std::string& package, std::string_view domain) {
  base::Result<std::string> text = base::ReadFile(markerPath(package, domain));
  if (!text.ok()) return std::nullopt;
  base::Result<base::Time> since = base::ParseRFC3339(base::TrimWhiteSpace(*text));
  if (!since.ok()) return base::Time{};
  return *since;
}

std::vector<std::string> ListStale(const std::string& package) {
  std::vector<std::string> names;
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(markerDir(package));
  if (!entries.ok()) return names;
  for (const base::DirEntry& e : *entries) {
    if ((e.type & S_IFMT) != S_IFDIR) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tools::triggers
