/*
 * Picks which copy of a tool to run and reads the versions that tools print. Resolve takes the
 * developer build if there is one, else gathers the copies on PATH, asks each for its version text
 * and keeps the best, by channel first and number second. Failures on the way become empty
 * strings, not errors: a copy that cannot be run has version "", which ranks lowest but can still
 * be chosen when nothing better exists. Nothing is cached, so a call looks at the environment and
 * the files anew.
 */
#include "zarnud/internal/toolpath/toolpath.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/child.h"
#include "base/format.h"
#include "base/homedir.h"
#include "zarnud/internal/childenv/childenv.h"

namespace zarnud::toolpath {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// ^v?\d+(\.\d+)+([-+][0-9A-Za-z.\-+]*)?$
bool versionWord(std::string_view w) {
  // At least two number groups are needed, so "7" fails and "2.0" passes. A dot must be followed
  // by a digit: "1.2." fails on its empty third group.
  size_t i = 0;
  if (i < w.size() && w[i] == 'v') i++;
  int groups = 0;
  for (;;) {
    size_t start = i;
    while (i < w.size() && digit(w[i])) i++;
    if (i == start) return false;
    groups++;
    if (i < w.size() && w[i] == '.') {
      i++;
      continue;
    }
    break;
  }
  if (groups < 2) return false;
  if (i == w.size()) return true;
  if (w[i] != '-' && w[i] != '+') return false;
  for (i++; i < w.size(); i++) {
    char c = w[i];
    if (!(digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+')) {
      return false;
    }
  }
  return true;
}

// "v1.10.0-rc1" loses its "v" and is cut at the "-", giving {1, 10, 0}. The first piece that is
// not a plain number ends the list, so "1.x.3" gives {1} and "x1" gives an empty list.
std::vector<long long> versionParts(std::string_view v) {
  std::string t = trim(v);
  std::string_view s = t;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  size_t cut = s.find_first_of("-+");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  std::vector<long long> out;
  while (true) {
    size_t dot = s.find('.');
    std::string piece = trim(s.substr(0, dot));
    // Eighteen digits always fit a long long, so std::stoll below cannot throw.
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 18) break;
    out.push_back(std::stoll(piece));
    if (dot == std::string_view::npos) break;
    s = s.substr(dot + 1);
  }
  return out;
}

// stat follows symbolic links, so a link to a program counts. Folders are excluded by type because
// they usually carry execute bits too.
bool executableFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string parseLabeled(std::string_view output, std::string_view label) {
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = trim(line.substr(0, colon));
    // Equal lengths are required first, since strncasecmp looks only at the first key.size()
    // characters and would accept a mere prefix.
    if (key.size() == label.size() && strncasecmp(key.data(), label.data(), key.size()) == 0) {
      return trim(line.substr(colon + 1));
    }
  }
  return "";
}

std::string defaultProbe(const std::string& path) {
  base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
  if (!env.ok()) return "";
  base::ChildSpec spec;
  spec.argv = {path, "--version"};
  spec.env = *env;
  base::ChildRun run;
  if (base::RunChild(base::Background(), spec, &run)) return "";
  return run.out;
}

std::string orUnknown(const std::string& v) { return v.empty() ? "unknown" : v; }

}  // namespace

std::string ParseVersion(std::string_view output) {
  // The whole output is trimmed before the first line is cut off, so leading blank lines do not
  // hide the version.
  std::string t = trim(output);
  std::string_view first = t;
  first = first.substr(0, first.find('\n'));
  size_t i = 0;
  while (i < first.size()) {
    while (i < first.size() && space(first[i])) i++;
    size_t start = i;
    while (i < first.size() && !space(first[i])) i++;
    std::string_view word = first.substr(start, i - start);
    if (!word.empty() && versionWord(word)) {
      if (word[0] == 'v') word.remove_prefix(1);
      return std::string(word);
    }
  }
  return "";
}

bool IsVersion(std::string_view text) { return !versionParts(text).empty(); }

int CompareVersions(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  std::vector<long long> pa = versionParts(a), pb = versionParts(b);
  // Missing parts count as 0, so "1.2" equals "1.2.0". Parts compare as numbers, which puts 1.10.0
  // above 1.9.9.
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
    long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

int VersionChannel(std::string_view v) {
  if (v.empty()) return 0;
  // Build data goes first, so a "-" after the "+" does not turn a release into a pre-release.
  std::string_view head = v.substr(0, v.find('+'));
  return head.find('-') != std::string_view::npos ? 1 : 2;
}

std::string ParseCommit(std::string_view output) { return parseLabeled(output, "commit"); }
std::string ParseSchemaSetVersion(std::string_view output) { return parseLabeled(output, "schema set version"); }

std::vector<std::string> Candidates(const std::string& name, const std::string& path_list) {
  std::vector<std::string> out;
  size_t i = 0;
  // The bound is inclusive so that the last entry ends the loop by moving i one past the size.
  // Empty entries are skipped, not taken as the current folder.
  while (i <= path_list.size()) {
    size_t j = path_list.find(':', i);
    if (j == std::string::npos) j = path_list.size();
    std::string entry = path_list.substr(i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    std::string p = entry + "/" + name;
    if (std::find(out.begin(), out.end(), p) != out.end()) continue;
    if (executableFile(p)) out.push_back(p);
  }
  return out;
}

std::string DevOverride(const std::string& name) {
  const char* dev = std::getenv("ZARNU_DEV_TOOLS");
  if (dev == nullptr || std::string(dev) != "1") return "";
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return "";
  std::string p = *home + "/.zarnu/bin/" + name;
  return executableFile(p) ? p : "";
}

std::string Resolve(const std::string& name, const LogFunc& log, const VersionProbe& probe) {
  if (std::string dev = DevOverride(name); !dev.empty()) {
    if (log) log(base::Sprintf("WARN: ZARNU_DEV_TOOLS=1: running the dev build of %s at %s", name, dev));
    return dev;
  }
  const char* path = std::getenv("PATH");
  std::vector<std::string> candidates = Candidates(name, path ? path : "");
  if (candidates.empty()) return "";
  const VersionProbe& run = probe ? probe : VersionProbe(defaultProbe);
  std::string best = candidates[0];
  std::string best_version = ParseVersion(run(best));
  for (size_t i = 1; i < candidates.size(); i++) {
    std::string version = ParseVersion(run(candidates[i]));
    int channel = VersionChannel(version) - VersionChannel(best_version);
    // The channel must decide first because CompareVersions ignores suffixes. With 0.84.0 as best,
    // 0.85.0-rc.1 gives channel 1 - 2 = -1 and loses despite its higher number. Only a strict gain
    // replaces best, which keeps the earlier entry on a tie.
    if (channel > 0 || (channel == 0 && CompareVersions(version, best_version) == 1)) {
      if (log) {
        log(base::Sprintf("WARN: selecting %s at %s (version %s) over %s (version %s)", name, candidates[i],
                          orUnknown(version), best, orUnknown(best_version)));
      }
      best = candidates[i];
      best_version = version;
    }
  }
  return best;
}

}  // namespace zarnud::toolpath
