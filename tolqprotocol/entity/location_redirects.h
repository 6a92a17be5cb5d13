// LocationRedirects records the locations that a same-place merge retired
// (story/location/redirects.json, kind "story/location-redirects", a durable
// singleton): each retired "location_" identifier points at the location it
// was merged into, so that a stored reference to the old identifier still
// resolves. Following the targets from any key ends at a location without an
// entry; against the story index, no retired identifier is still listed and
// every key resolves to a listed location.
//
// A plain value; safe to copy, and safe to read from several threads while
// no one changes it.
//
//   base::Result<tolq::LocationRedirects> r = tolq::locationRedirectsFromFiles(draft->files);
//   if (!r.ok()) return r.error();
//   base::Result<std::string> current = r->Resolve(location_id);
#ifndef TOLQPROTOCOL_ENTITY_LOCATION_REDIRECTS_H_
#define TOLQPROTOCOL_ENTITY_LOCATION_REDIRECTS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct LocationRedirects {
  // "targets": retired id -> the id it redirects to; always written, and an
  // absent or null map is invalid.
  std::optional<std::map<std::string, std::string>> targets = std::map<std::string, std::string>{};

  static const jsonx::RecordDesc& JsonFields();

  // Wrapping ErrNotConform(): no targets map ("location redirects need a
  // targets map"); an entry whose key or value is not a "location_" ULID or
  // that points at itself ("invalid location redirect %s -> %s"); then the
  // Resolve error of each key.
  base::Error Validate() const;

  // The final location id of id: its targets followed until an id without
  // an entry (an id without one resolves to itself). Wrapping
  // ErrNotConform(): "invalid location ID %q", "invalid location redirect
  // target %s", "location redirect cycle at %s".
  base::Result<std::string> Resolve(std::string_view id) const;
};

// The redirects among files (empty when story/location/redirects.json is
// absent), decoded and validated, and checked against story/story.json,
// which must decode and validate. Wrapping ErrNotConform(): "decode location
// redirects: %v", "decode story index for location redirects: %v",
// "retired location %s remains indexed", "location redirect %s has no
// indexed target".
base::Result<LocationRedirects> locationRedirectsFromFiles(const StoryFileMap& files);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_LOCATION_REDIRECTS_H_
