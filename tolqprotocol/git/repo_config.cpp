#include "tolqprotocol/git/repo_config.h"

#include <array>
#include <cctype>
#include <functional>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/git/remote_url.h"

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
constexpr std::array<std::string_view, 2> kBranchRemoteKeys = {"remote", "pushremote"};

// A key as the listing gives it, split: the section and the name in lower
// case, the subsection as written.
struct ConfigKey {
  std::string section;
  std::string_view subsection;
  std::string name;
  bool sub = false;
};

bool splitKey(std::string_view key, ConfigKey* out) {
  size_t first = key.find('.');
  size_t last = key.rfind('.');
  if (first == std::string_view::npos) return false;
  out->section = lower(key.substr(0, first));
  out->name = lower(key.substr(last + 1));
  out->sub = last > first;
  out->subsection = out->sub ? key.substr(first + 1, last - first - 1) : "";
  return true;
}

// Whether the key's value names a remote repository: a remote's address,
// or a remote named by a branch or the push default, which Git takes as an
// address when no remote has that name.
bool namesRemoteRepository(const ConfigKey& k) {
  if (k.section == "remote") return k.sub ? k.name == "url" : k.name == "pushdefault";
  if (k.section == "branch") return k.sub && base::OneOf(k.name, kBranchRemoteKeys);
  if (k.section == "submodule") return k.sub && k.name == "url";
  return false;
}

// Calls each(scope, key, value) for the entries of a listing of `git config
// --list --show-scope --null`, in order, until it returns an error.
base::Error eachListed(std::string_view listing,
                       const std::function<base::Error(std::string_view, std::string_view, std::string_view)>& each) {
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
    const size_t nl = entry.find('\n');
    std::string_view key = entry.substr(0, nl);
    std::string_view value = nl == std::string_view::npos ? std::string_view() : entry.substr(nl + 1);
    if (base::Error err = each(scope, key, value)) return err;
  }
  return base::Error();
}

bool ownScope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

}  // namespace

bool refusedRepositoryConfigKey(std::string_view key) {
  ConfigKey k;
  if (!splitKey(key, &k)) return false;
  const std::string& section = k.section;
  const std::string& name = k.name;
  const bool sub = k.sub;
  const std::string_view subsection = k.subsection;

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
  // A transport allowed by name, or all of them, would beat the runner's
  // own "protocol.allow=never": Git asks the named setting first.
  if (section == "protocol") return name == "allow";
  // A push or fetch that recurses runs git in each submodule, whose own
  // configuration is not the one checked here.
  if (section == "submodule") return !sub && name == "recurse";
  if (section == "push" || section == "fetch") return !sub && name == "recursesubmodules";
  if (section == "uploadpack") return name == "packobjectshook";
  if (section == "lfs") {
    if (!sub) return base::OneOf(name, kLFSKeys);
    return subsection.starts_with("customtransfer.") || subsection.starts_with("extension.");
  }
  return false;
}

base::Error checkRepositoryConfigEntry(std::string_view key, std::string_view value) {
  if (refusedRepositoryConfigKey(key)) return base::Errorf("%w: %s", ErrUnsafeRepositoryConfig(), key);
  ConfigKey k;
  if (!splitKey(key, &k) || !namesRemoteRepository(k)) return base::Error();
  if (base::Error err = checkRemoteURLForm(value)) {
    return base::Errorf("%w: %s: %w", ErrUnsafeRepositoryConfig(), key, err);
  }
  return base::Error();
}

base::Error checkRepositoryConfigListing(std::string_view listing) {
  return eachListed(listing, [](std::string_view scope, std::string_view key, std::string_view value) {
    return ownScope(scope) ? checkRepositoryConfigEntry(key, value) : base::Error();
  });
}

base::Error checkRemoteCredentials(std::string_view listing, std::string_view remote) {
  return eachListed(listing, [&](std::string_view scope, std::string_view key, std::string_view value) {
    ConfigKey k;
    if (!ownScope(scope) || !splitKey(key, &k) || k.section != "remote" || !k.sub || k.subsection != remote ||
        k.name != "url") {
      return base::Error();
    }
    if (base::Error err = checkRemoteURL(value)) return base::Errorf("the address of remote %q: %w", remote, err);
    return base::Error();
  });
}

std::optional<std::string> lfsStorageSetting(std::string_view listing) {
  std::optional<std::string> storage;
  (void)eachListed(listing, [&](std::string_view scope, std::string_view key, std::string_view value) {
    if (ownScope(scope) && lower(key) == "lfs.storage") storage = std::string(value);
    return base::Error();
  });
  return storage;
}

}  // namespace tolq
