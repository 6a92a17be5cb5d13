// Answers about one scene made from a package's read state (readstate.h)
// and the scene's analysis document, kept with that state: handed out again while the
// package's committed head stays the same and a file watch (filewatch.h)
// shows the document unchanged since the answer was made, and made again
// after a commit or any change to the document, whoever made them. An
// answer is kept only when the head stood the same from before it was made
// to after, and the document could be watched; a package without a head is
// answered afresh on every call. Each state keeps at most
// kKeptAnswersPerState answers; one more empties its answers first. A
// scene id the library does not take, or one the package's model lacks, is
// answered afresh. Safe from several threads.
//
//   base::Result<std::string> body =
//       tolqdata::KeptSceneAnswer(ctx, root, scene_id, "detail", [&] { return makeDetail(...); });
#ifndef ZARNUD_INTERNAL_TOLQDATA_KEPTANSWER_H_
#define ZARNUD_INTERNAL_TOLQDATA_KEPTANSWER_H_

#include <cstddef>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zarnud::tolqdata {

// How many answers one read state keeps at most.
inline constexpr size_t kKeptAnswersPerState = 512;

// make's answer named key about scene_id, made from root's read state and
// the scene's analysis document: the one kept while neither has changed
// since it was made, else make's. make's error is returned as it is and
// nothing is kept.
base::Result<std::string> KeptSceneAnswer(const base::Context& ctx, const std::string& root,
                                          const std::string& scene_id, const std::string& key,
                                          const std::function<base::Result<std::string>()>& make);

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_KEPTANSWER_H_
