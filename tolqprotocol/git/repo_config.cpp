#include "tolqprotocol/git/repo_config.h"

#include <array>
#include <cctype>
#include <string>

#include "base/format.h"
#include "base/strings.h"

namespace tolq {

const base::Error& ErrUnsafeRepositoryConfig() {
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: repository configuration can run a program or redirect a transfer"));
  return *e;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr std::array<std::string_view, 7> kCoreKeys = {
    "sshcommand", "askpass", "gitproxy", "editor", "pager", "worktree", "alternaterefscommand"};
constexpr std::array<std::string_view, 7> kRemoteKeys = {"receivepack", "uploadpack", "pushurl",   "proxy",
                                                         "vcs",         "lfsurl",     "lfspushurl"};
constexpr std::array<std::string_view, 2> kURLKeys = {"insteadof", "pushinsteadof"};
constexpr std::array<std::string_view, 4> kLFSFilterKeys = {"clean", "smudge", "process", "required"};
constexpr std::array<std::string_view, 2> kDiffDriverKeys = {"command", "textconv"};
constexpr std::array<std::string_view, 2> kHTTPKeys = {"proxy", "curloptresolve"};
constexpr std::array<std::string_view, 3> kLFSKeys = {"url", "pushurl", "standalonetransferagent"};

}  // namespace

bool refusedRepositoryConfigKey(std::string_view key) {
  size_t first = key.find('.');
  size_t last = key.rfind('.');
  if (first == std::string_view::npos) return false;
  const std::string section = lower(key.substr(0, first));
  const std::string name = lower(key.substr(last + 1));
  const bool sub = last > first;
  const std::string_view subsection = sub ? key.substr(first + 1, last - first - 1) : "";

  if (section == "include" || section == "includeif") return true;
  if (section == "core") return !sub && base::OneOf(name, kCoreKeys);
  if (section == "sequence") return name == "editor";
  if (section == "credential") return name == "helper";
  if (section == "remote") return sub && base::OneOf(name, kRemoteKeys);
  if (section == "url") return base::OneOf(name, kURLKeys);
  if (section == "filter") return !(subsection == "lfs" && base::OneOf(name, kLFSFilterKeys));
  if (section == "diff") return sub ? base::OneOf(name, kDiffDriverKeys) : name == "external";
  if (section == "merge") return sub && name == "driver";
  if (section == "difftool" || section == "mergetool") return sub && name == "cmd";
  if (section == "gpg") return name == "program" || name == "defaultkeycommand";
  if (section == "http") return base::OneOf(name, kHTTPKeys);
  if (section == "lfs") {
    if (!sub) return base::OneOf(name, kLFSKeys);
    return subsection.starts_with("customtransfer.") || subsection.starts_with("extension.");
  }
  return false;
}

base::Error checkRepositoryConfigListing(std::string_view listing) {
  // Entries come as "<scope>\0<key>\n<value>\0", or "<scope>\0<key>\0" for a
  // key without a value.
  while (!listing.empty()) {
    size_t end = listing.find('\0');
    std::string_view scope = listing.substr(0, end);
    if (end == std::string_view::npos) break;
    listing.remove_prefix(end + 1);
    end = listing.find('\0');
    std::string_view entry = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    std::string_view key = entry.substr(0, entry.find('\n'));
    if ((scope == "local" || scope == "worktree") && refusedRepositoryConfigKey(key)) {
      return base::Errorf("%w: %s", ErrUnsafeRepositoryConfig(), key);
    }
  }
  return base::Error();
}

}  // namespace tolq
