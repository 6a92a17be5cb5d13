/*
 * Follows chains of retired location IDs to the ID still in use, and loads the redirect map from a
 * set of story files. Loading decodes the map, validates it on its own, then compares it with the
 * story index. Validation runs the resolver from each key, so a map that loads has no cycle and no
 * malformed target.
 */
#include "tolqprotocol/entity/location_redirects.h"

#include <set>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

constexpr char kRedirectsFile[] = "story/location/redirects.json";
constexpr char kStoryIndexFile[] = "story/story.json";

}  // namespace

const jsonx::RecordDesc& LocationRedirects::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("targets", &LocationRedirects::targets),
  });
  return *d;
}

base::Error LocationRedirects::Validate() const {
  if (!targets.has_value()) return Nonconform("location redirects need a targets map");
  for (const auto& [from, to] : *targets) {
    if (!ValidateLocationID(from) || !ValidateLocationID(to) || from == to) {
      return Nonconform("invalid location redirect %s -> %s", from, to);
    }
    // The walk can fail on an entry the loop has not reached yet: with A -> B and B -> location_x,
    // A's own pair passes and resolving A reports location_x.
    if (base::Result<std::string> r = Resolve(from); !r.ok()) return r.error();
  }
  return base::Error();
}

base::Result<std::string> LocationRedirects::Resolve(std::string_view id) const {
  if (!ValidateLocationID(id)) return Nonconform("invalid location ID %q", id);
  std::set<std::string, std::less<>> visited;
  std::string current(id);
  for (;;) {
    // Each pass adds one ID, so the walk must end. The error names the ID where the loop closes,
    // not the start: A -> B -> C -> B reports B.
    if (!visited.insert(current).second) return Nonconform("location redirect cycle at %s", current);
    if (!targets.has_value()) return current;
    auto it = targets->find(current);
    if (it == targets->end()) return current;
    if (!ValidateLocationID(it->second)) return Nonconform("invalid location redirect target %s", it->second);
    current = it->second;
  }
}

base::Result<LocationRedirects> locationRedirectsFromFiles(const StoryFileMap& files) {
  LocationRedirects redirects;
  // Without this file the default empty map stays in place, so the dereference of targets below is
  // valid. The story index is required either way.
  if (auto it = files.find(kRedirectsFile); it != files.end()) {
    if (base::Error err = jsonx::Unmarshal(it->second.str(), &redirects)) {
      return Nonconform("decode location redirects: %v", err);
    }
    if (base::Error err = redirects.Validate()) return err;
  }
  StoryIndex index;
  auto it = files.find(kStoryIndexFile);
  if (it == files.end()) {
    return Nonconform("decode story index for location redirects: %v",
                      base::Errorf("tolq: %s: %w", kStoryIndexFile, ErrNotFound()));
  }
  if (base::Error err = jsonx::Unmarshal(it->second.str(), &index)) {
    return Nonconform("decode story index for location redirects: %v", err);
  }
  if (base::Error err = index.Validate()) return err;
  const std::set<std::string> listed(index.locations.begin(), index.locations.end());
  for (const auto& [from, to] : *redirects.targets) {
    if (listed.count(from) != 0) return Nonconform("retired location %s remains indexed", from);
    base::Result<std::string> final_id = redirects.Resolve(from);
    if (!final_id.ok()) return final_id.error();
    // With A -> B and an index listing only C, A resolves to B and is rejected here.
    if (listed.count(*final_id) == 0) return Nonconform("location redirect %s has no indexed target", from);
  }
  return redirects;
}

}  // namespace tolq
