// Scene-source evidence prepared on first use and shared by every claim one
// call checks: a call over committed files prepares it at most once, and a
// failed preparation is the answer for every later claim. Belongs to one
// call (one thread); the files must outlive it and stay unchanged.
#ifndef TOLQPROTOCOL_STAGEONE_LAZY_EVIDENCE_H_
#define TOLQPROTOCOL_STAGEONE_LAZY_EVIDENCE_H_

#include <memory>

#include "base/error.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/story_bytes.h"

namespace tolq {

class LazySceneEvidence {
 public:
  explicit LazySceneEvidence(const StoryFileMap& files) : files_(files) {}

  // The evidence, or null with prepareError() set.
  PreparedSceneSourceEvidence* get();
  // The preparation's error, once get() failed.
  const base::Error& prepareError() const { return err_; }
  // checkClaim on the evidence; the preparation's error when it failed.
  base::Error checkSpans(std::string_view scene_id, std::string_view source_hash, const std::vector<SourceSpan>& spans);
  // checkGrounded on the evidence; the preparation's error when it failed.
  base::Error checkGroundedClaim(const ExtractionGrounding& claim);

 private:
  const StoryFileMap& files_;
  bool tried_ = false;
  std::shared_ptr<PreparedSceneSourceEvidence> evidence_;
  base::Error err_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_LAZY_EVIDENCE_H_
