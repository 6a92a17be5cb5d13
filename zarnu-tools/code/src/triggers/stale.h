// Staleness markers: one small file per domain in ".zarnu/stale" inside a
// package, saying since when the domain's derived results (the analyses,
// say) are out of date. The file exists exactly while the domain is stale
// and holds the moment it was marked, in UTC, as RFC 3339 text with up to
// nine fraction digits and no newline. A domain is made a single file name
// by sanitizeDomain. The marker folder and the markers are reached without
// following a symbolic link (common::PackageToolFolder): a link planted at
// ".zarnu", ".zarnu/stale" or a marker is refused, never written through or
// removed in. Reads never fail; they answer "not stale" or "empty" instead
// (a link included). No locks: safe from several threads and processes in
// the sense that the last marker written wins.
//
//   tools::triggers::MarkStale(pkg, "analysis");
//   if (tools::triggers::IsStale(pkg, "analysis")) { ... }
//   tools::triggers::ClearStale(pkg, "analysis");  // best effort
#ifndef TOOLS_TRIGGERS_STALE_H_
#define TOOLS_TRIGGERS_STALE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace tools::triggers {

// domain with every "/" and then every ".." replaced by "_", so that it
// names one file inside the marker folder ("a/b" gives "a_b").
std::string sanitizeDomain(std::string_view domain);

// Makes the marker folder and its parent (mode 0755; failure "create stale
// dir: %w", a link refused there included) and writes the domain's marker
// with the clock's time (mode 0644), replacing an earlier one. A marker
// that is a link fails around common::ErrLinkInPackage(); a write failure
// is returned as the file system reports it.
base::Error MarkStale(const std::string& package, std::string_view domain, const base::Clock& clock = {});

// Removes the domain's marker; the removal's error, a missing marker's
// included, or the refusal of a linked marker folder (wrapping
// common::ErrLinkInPackage()). Callers treat clearing as best effort, but
// for that refusal.
base::Error ClearStale(const std::string& package, std::string_view domain);

// Whether anything exists at the domain's marker path.
bool IsStale(const std::string& package, std::string_view domain);

// Nothing when the marker cannot be read; otherwise the marked time, or the
// zero base::Time{} when the marker does not hold an RFC 3339 time (shown
// to users as "time unknown").
std::optional<base::Time> StaleSince(const std::string& package, std::string_view domain);

// The names of the entries of the marker folder that are not folders, in
// name order: the sanitised domains. Empty when the folder is missing or
// cannot be read.
std::vector<std::string> ListStale(const std::string& package);

}  // namespace tools::triggers

#endif  // TOOLS_TRIGGERS_STALE_H_
