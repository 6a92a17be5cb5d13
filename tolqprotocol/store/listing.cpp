/*
 * Finds a kind's keys by running its path function backwards. ListRegistered and
 * ListRegisteredWithin check the context and the key form, settle the root and get a shape from
 * probePathShape; listKeys then reads that directory, turns names into keys with candidateKey, and
 * keeps those that pass validateKey and lead to a regular file. The parent travels through these
 * steps and is empty for kinds without a composite key.
 */
#include "tolqprotocol/store/listing.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/keys.h"
#include "tolqprotocol/store/storyroot.h"

namespace tolq {

namespace {

std::string JoinKey(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string joined(parent);
  joined += '/';
  joined += key;
  return joined;
}

// A failed Stat counts as not regular, so listKeys passes over a dangling link or a vanished file
// without an error.
bool IsRegularFile(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Stat(path);
  return st.ok() && S_ISREG(st->st_mode);
}

}  // namespace

const base::Error& ErrListedByOtherOperation() {
  // Built once on first use and never deleted, so the reference stays valid until the program
  // ends.
  static const base::Error* e = new base::Error(base::Error::New(
      "kind is listed by the other operation: List for a single-segment key, ListWithin for a composite one"));
  return *e;
}

const base::Error& ErrSingletonNotListable() {
  static const base::Error* e = new base::Error(base::Error::New("kind is a singleton and has no keys to list"));
  return *e;
}

std::optional<PathShape> probePathShape(std::string_view root, std::string_view parent, const Registration& reg) {
  const std::string path = reg.path(root, JoinKey(parent, kListProbeKey));
  // For scene takes the cut leaves ".../audio/" and ".json"; for a design selection,
  // ".../designs/" and "/selection.json".
  const size_t at = path.find(kListProbeKey);
  if (at == std::string::npos) return std::nullopt;
  return PathShape{path.substr(0, at), path.substr(at + kListProbeKey.size())};
}

std::optional<std::string> candidateKey(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // Slashes on both sides of the probe mean that the key is a whole directory name; whether the
  // document exists inside is left to listKeys.
  const bool directory_form = !prefix.empty() && prefix.back() == '/' && !suffix.empty() && suffix.front() == '/';
  if (directory_form) {
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  // The length test refuses a bare ".json" and keeps the subtraction from wrapping below zero.
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
  return std::string(name.substr(0, name.size() - suffix.size()));
}

base::Result<std::vector<std::string>> listKeys(std::string_view root, std::string_view parent, const PathShape& shape,
                                                const Registration& reg) {
  // The "x" takes the place of an entry name, so ".../audio/" gives the directory ".../audio".
  const std::string dir = base::filepath::Dir(shape.prefix + "x");
  base::Result<std::vector<DirEntry>> entries = readDir(dir);
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) return std::vector<std::string>();
    return base::Errorf("tolq: listing %s in %s: %w", reg.kind, root, entries.error());
  }
  std::vector<std::string> keys;
  for (const DirEntry& entry : *entries) {
    std::optional<std::string> candidate = candidateKey(entry.name, shape.prefix, shape.suffix);
    if (!candidate) continue;
    std::string key = JoinKey(parent, *candidate);
    // An error here drops the entry, not the listing: "selection", cut from selection.json, lacks
    // the "scene_take_" prefix.
    if (validateKey(key, reg)) continue;
    // The entry itself, seen as a regular file by the listing, needs no
    // second look; anything else (a link, a document directory) does.
    const std::string path = reg.path(root, key);
    // True when the rebuilt path is dir, "/" and the entry's name. The length is compared first,
    // so the index and offsets after it are in range. In directory form the path goes on to the
    // file inside, so this is false and Stat decides.
    const bool is_entry = path.size() == dir.size() + 1 + entry.name.size() && path.compare(0, dir.size(), dir) == 0 &&
                          path[dir.size()] == '/' && path.compare(dir.size() + 1, std::string::npos, entry.name) == 0;
    if (!(is_entry && entry.type == S_IFREG) && !IsRegularFile(path)) continue;
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

namespace internal {

base::Result<std::vector<std::string>> ListRegistered(const base::Context& ctx, const Registration& reg,
                                                      std::string_view root) {
  if (base::Error err = ctx.Err()) return err;
  if (!reg.composite_prefixes.empty()) {
    return base::Errorf("tolq: %s has a composite key; use ListWithin: %w", reg.kind, ErrListedByOtherOperation());
  }
  // The same settled text serves the probe and the paths rebuilt in listKeys, which compares them
  // with the directory character by character.
  const std::string settled = settledStoryPackageRoot(std::string(root));
  std::optional<PathShape> shape = probePathShape(settled, "", reg);
  if (!shape) return base::Errorf("tolq: %s: %w", reg.kind, ErrSingletonNotListable());
  return listKeys(settled, "", *shape, reg);
}

base::Result<std::vector<std::string>> ListRegisteredWithin(const base::Context& ctx, const Registration& reg,
                                                            std::string_view root, std::string_view parent) {
  if (base::Error err = ctx.Err()) return err;
  if (reg.composite_prefixes.empty()) {
    return base::Errorf("tolq: %s has a single-segment key; use List: %w", reg.kind, ErrListedByOtherOperation());
  }
  // The emptiness test above makes end() - 1 valid. A kind with three segments keeps two lists
  // here, so its parent must have two segments.
  const std::vector<std::vector<std::string>> parents(reg.composite_prefixes.begin(), reg.composite_prefixes.end() - 1);
  // Has to precede the probe, since path functions do not check the parent they are given.
  if (base::Error err = validateSegments(reg.kind, parent, parents)) return err;
  const std::string settled = settledStoryPackageRoot(std::string(root));
  // The real parent is part of the probe key, so VisualWord sees a true subject and the segment
  // count is the full one.
  std::optional<PathShape> shape = probePathShape(settled, parent, reg);
  if (!shape) return base::Errorf("tolq: %s: %w", reg.kind, ErrSingletonNotListable());
  return listKeys(settled, parent, *shape, reg);
}

}  // namespace internal

}  // namespace tolq
