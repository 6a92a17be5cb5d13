// The state digest: "sha256:" and 64 hex digits over the story documents of
// a package (every regular file under story/ except story/ledger.json, the
// stage-one scene results and clutter), so that a graph run names the exact
// story state it was computed from. It reads every file on each call;
// callers compute it once per command. Safe from several threads.
//
//   base::Result<std::string> d = tolq::StateDigest(root);
#ifndef TOLQPROTOCOL_GRAPHRUN_STATE_DIGEST_H_
#define TOLQPROTOCOL_GRAPHRUN_STATE_DIGEST_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace tolq {

// Whether rel (relative to story/) is "stage1/scene/<scene id>.json".
bool stageOneSceneResultDigestPath(std::string_view rel);

// The digest of the lines "<path>:<sha256 hex>" joined by "\n", sorted by
// path; the digest of the empty text without story/. A failure while walking
// or reading, a file that vanishes during the walk included, is "tolq:
// computing StateDigest of %s: %w": the digest never covers only part of
// the story.
base::Result<std::string> StateDigest(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GRAPHRUN_STATE_DIGEST_H_
