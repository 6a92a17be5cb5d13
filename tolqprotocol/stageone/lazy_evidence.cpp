/*
 * Prepares the source evidence of files_ on the first check that needs it, then checks spans and
 * grounded claims against that one result.
 */
#include "tolqprotocol/stageone/lazy_evidence.h"

namespace tolq {

PreparedSceneSourceEvidence* LazySceneEvidence::get() {
  if (!tried_) {
    // Set before the attempt, so a failed preparation is not repeated: get() keeps returning null
    // and both checks return err_.
    tried_ = true;
    base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> ev = prepareSceneSourceEvidence(files_);
    if (ev.ok()) {
      evidence_ = std::move(*ev);
    } else {
      err_ = ev.error();
    }
  }
  return evidence_.get();
}

base::Error LazySceneEvidence::checkSpans(std::string_view scene_id, std::string_view source_hash,
                                          const std::vector<SourceSpan>& spans) {
  PreparedSceneSourceEvidence* ev = get();
  if (ev == nullptr) return err_;
  return checkClaim(ev, scene_id, source_hash, spans);
}

base::Error LazySceneEvidence::checkGroundedClaim(const ExtractionGrounding& claim) {
  PreparedSceneSourceEvidence* ev = get();
  if (ev == nullptr) return err_;
  return checkGrounded(ev, files_, claim);
}

}  // namespace tolq
