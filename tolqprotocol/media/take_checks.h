// The checks the draft runs on take documents: bindTakeDocument when a
// document is staged (a take's key agrees with its ids, a selection names a
// take the draft holds) and validateVoiceTakeSelections when a draft is
// committed (every selection still names a take of its event or scene).
// Stateless and safe from several threads.
#ifndef TOLQPROTOCOL_MEDIA_TAKE_CHECKS_H_
#define TOLQPROTOCOL_MEDIA_TAKE_CHECKS_H_

#include <string_view>

#include "base/error.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq {

// No error for documents other than takes and selections; for those the
// key and choice rules, wrapping ErrNotConform().
base::Error bindTakeDocument(const DocType& type, const void* doc, std::string_view key, const StoryFileMap& files);

// Every ".../audio/selection.json" of files: an event selection must name a
// take of its event folder, a scene selection goes to
// validateSceneTakeSelection. The first failure, wrapping ErrNotConform().
base::Error validateVoiceTakeSelections(const StoryFileMap& files);

// The scene selection at path (bytes) must name a scene take of its own
// sceneId that files hold.
base::Error validateSceneTakeSelection(const StoryFileMap& files, std::string_view path, std::string_view bytes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_TAKE_CHECKS_H_
