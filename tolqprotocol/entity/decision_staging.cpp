/*
 * Searches a draft for leftover mentions of an id by plain text, without decoding any document.
 */
#include "tolqprotocol/entity/decision_staging.h"

namespace tolq {

base::Error refuseReferredIdentity(const StoryDataDraft* draft, std::string_view word, std::string_view id,
                                   const std::vector<std::string>& ignored) {
  base::Result<std::string> index_path = storyDocumentName<StoryIndex>(draft, "");
  if (!index_path.ok()) return index_path.error();
  // The index is skipped along with the ignored paths, so its own listing of the id does not block
  // the removal.
  std::set<std::string, std::less<>> skip(ignored.begin(), ignored.end());
  skip.insert(*index_path);
  std::vector<std::string> referring;
  for (const auto& [path, bytes] : draft->files) {
    if (skip.count(path) != 0) continue;
    // This is a substring match: an id that is the beginning of a longer one is also found in the
    // longer one.
    if (path.find(id) != std::string::npos || bytes.str().find(id) != std::string::npos) referring.push_back(path);
  }
  for (const auto& [path, file] : draft->carried) {
    if (path.find(id) != std::string::npos) referring.push_back(path);
  }
  if (referring.empty()) return base::Error();
  std::sort(referring.begin(), referring.end());
  std::string listed;
  // The list stops at 20 paths, while the count in the message covers them all.
  for (size_t i = 0; i < referring.size() && i < 20; ++i) {
    if (i > 0) listed += ", ";
    listed += referring[i];
  }
  return base::Errorf("%w: %d story documents refer to %s %s: %s", ErrStillReferred(),
                      static_cast<int64_t>(referring.size()), word, id, listed);
}

}  // namespace tolq
