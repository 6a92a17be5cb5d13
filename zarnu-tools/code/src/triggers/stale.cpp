/*
 * Keeps one marker file per stale domain, where the file's presence is the state and its text the
 * time. Every function finds the folder through markerDir, and those that take a domain pass it
 * through sanitizeDomain, so marking, reading and clearing meet at the same name. Only MarkStale
 * asks for the folder to be made.
 */
#include "zarnu-tools/code/src/triggers/stale.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/common/package_folder.h"

namespace tools::triggers {

namespace {

// The marker folder, reached without following a link (made when create).
base::Result<std::string> markerDir(const std::string& package, bool create) {
  return common::PackageToolFolder(package, "stale", create);
}

base::Result<std::string> markerPath(const std::string& package, std::string_view domain) {
  base::Result<std::string> dir = markerDir(package, false);
  if (!dir.ok()) return dir.error();
  return base::filepath::Join({*dir, sanitizeDomain(domain)});
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not scanned again: "...."
  // becomes "_.." and then "__".
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string sanitizeDomain(std::string_view domain) {
  std::string out(domain);
  // "a/../../b" becomes "a_.._.._b" here and "a_____b" after the next step. Different domains can
  // therefore share a marker, as "a/b" and "a_b" do.
  replaceAll(out, "/", "_");
  replaceAll(out, "..", "_");
  return out;
}

base::Error MarkStale(const std::string& package, std::string_view domain, const base::Clock& clock) {
  base::Result<std::string> dir = markerDir(package, true);
  if (!dir.ok()) return base::Errorf("create stale dir: %w", dir.error());
  // Offset 0 makes the text UTC: 02:00:00.5 at +02:00 is written as 00:00:00.5Z.
  base::Time now = base::WithOffset(base::Now(clock), 0);
  // Rewritten in place (inplace.h), never through a link planted there.
  base::Result<base::File> file =
      common::OpenNoFollow(base::filepath::Join({*dir, sanitizeDomain(domain)}), O_WRONLY | O_CREAT | O_TRUNC);
  if (!file.ok()) return file.error();
  base::Error err = base::Fs().WriteAll(*file, base::FormatRFC3339Nano(now));
  // Closed whatever the write gave; the write's error takes precedence over the close's.
  base::Error closed = base::Fs().Close(*file);
  return err ? err : closed;
}

base::Error ClearStale(const std::string& package, std::string_view domain) {
  base::Result<std::string> path = markerPath(package, domain);
  if (!path.ok()) return path.error();
  return base::Fs().Remove(*path);
}

bool IsStale(const std::string& package, std::string_view domain) {
  base::Result<std::string> path = markerPath(package, domain);
  // A refused folder reads as not stale here, whereas ClearStale returns that error.
  return path.ok() && base::Fs().Lstat(*path).ok();
}

std::optional<base::Time> StaleSince(const std::string& package, std::string_view domain) {
  base::Result<std::string> path = markerPath(package, domain);
  if (!path.ok()) return std::nullopt;
  base::Result<struct stat> st = base::Fs().Lstat(*path);
  // Lstat describes the entry itself, so a link or a folder at the path gives nothing.
  if (!st.ok() || !S_ISREG(st->st_mode)) return std::nullopt;
  base::Result<std::string> text = base::ReadFile(*path, 4096);  // a marker is a few dozen bytes
  if (!text.ok()) return std::nullopt;
  base::Result<base::Time> since = base::ParseRFC3339(base::TrimWhiteSpace(*text));
  // The marker exists but its time is unknown, which callers must be able to tell from no marker
  // at all.
  if (!since.ok()) return base::Time{};
  return *since;
}

std::vector<std::string> ListStale(const std::string& package) {
  std::vector<std::string> names;
  base::Result<std::string> dir = markerDir(package, false);
  if (!dir.ok()) return names;
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(*dir);
  if (!entries.ok()) return names;
  for (const base::DirEntry& e : *entries) {
    // File type codes share bits, so the whole type field is compared, not a single bit.
    if ((e.type & S_IFMT) != S_IFDIR) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tools::triggers
