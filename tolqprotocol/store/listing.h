// Listing the documents of a kind. No index is consulted: the kind's path
// function is asked for the path of a probe key, which shows the directory
// to read and the file-name pattern; each directory entry becomes a
// candidate key, and only candidates that pass the kind's key check and name
// an existing regular file (links followed) are returned, sorted. So
// temporary files, system clutter, files of other kinds sharing the
// directory (selection.json beside takes) and directories where a document
// should be are passed over. List serves kinds with a single-segment key or
// a key rule, ListWithin kinds with a composite key, below one parent. The
// root is settled first (storyroot.h: resolved when its text goes through
// "." or "..").
// Listing takes no lock; safe from several threads.
//
//   base::Result<std::vector<std::string>> keys = tolq::List<Composition>(ctx, root);
//   auto takes = tolq::ListWithin<SceneTake>(ctx, root, scene_id);   // "<scene>/<take>"
#ifndef TOLQPROTOCOL_STORE_LISTING_H_
#define TOLQPROTOCOL_STORE_LISTING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/store/registry.h"

namespace tolq {

// "kind is listed by the other operation: List for a single-segment key,
// ListWithin for a composite one".
const base::Error& ErrListedByOtherOperation();
// "kind is a singleton and has no keys to list".
const base::Error& ErrSingletonNotListable();

// The probe key: a NUL byte, "tolq-list-probe" and a NUL byte. No path
// function changes it, and no real key contains it.
inline constexpr std::string_view kListProbeKey{"\0tolq-list-probe\0", 17};

// The texts before and after the probe key in a kind's path.
struct PathShape {
  std::string prefix;
  std::string suffix;
};

// The shape of reg's path below parent (empty for List): the path built for
// the probe key (joined to parent), cut at the probe's first occurrence.
// Null when the probe does not appear (a singleton).
std::optional<PathShape> probePathShape(std::string_view root, std::string_view parent, const Registration& reg);

// The keys found in the directory of shape, sorted; a missing directory
// gives none; any other failure reads "tolq: listing <kind> in <root>: ...".
base::Result<std::vector<std::string>> listKeys(std::string_view root, std::string_view parent, const PathShape& shape,
                                                const Registration& reg);

// The candidate key of one entry name. Directory form (prefix ending and
// suffix beginning with "/"): any non-empty name. File form: a name ending in
// the suffix and longer than it, without the suffix. Else none.
std::optional<std::string> candidateKey(std::string_view name, std::string_view prefix, std::string_view suffix);

namespace internal {
base::Result<std::vector<std::string>> ListRegistered(const base::Context& ctx, const Registration& reg,
                                                      std::string_view root);
base::Result<std::vector<std::string>> ListRegisteredWithin(const base::Context& ctx, const Registration& reg,
                                                            std::string_view root, std::string_view parent);
}  // namespace internal

// The keys of every document of type T in the package. Refuses a composite
// kind ("tolq: <kind> has a composite key; use ListWithin: ...") and a
// singleton ("tolq: <kind>: ...").
template <class T>
base::Result<std::vector<std::string>> List(const base::Context& ctx, std::string_view root) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return internal::ListRegistered(ctx, *reg, root);
}

// The full keys ("<parent>/<own segment>") of every document of type T below
// parent, which must pass the key check of all segments but the last.
// Refuses a kind without a composite key ("tolq: <kind> has a single-segment
// key; use List: ...").
template <class T>
base::Result<std::vector<std::string>> ListWithin(const base::Context& ctx, std::string_view root,
                                                  std::string_view parent) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return internal::ListRegisteredWithin(ctx, *reg, root, parent);
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_LISTING_H_
