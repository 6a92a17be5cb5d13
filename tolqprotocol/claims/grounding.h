// Extraction grounding: the proof that a claim lies where it says in the
// story data it travels with (its source hash is the screenplay's digest,
// its lines belong to its scene, its event is placed in that scene by a
// composition and is of a kind the claim may lie in, and every span lies on
// one of the event's text lines), together with the small rules the claim
// records share: continuation spans, reclassification links and the limit on
// system decisions. No state beyond the caches passed in; a cache belongs to
// one caller at a time.
//
//   tolq::ExtractionGrounding g = appearance.grounding();
//   if (base::Error err = tolq::validateGroundedFiles(files, g)) return err;
#ifndef TOLQPROTOCOL_CLAIMS_GROUNDING_H_
#define TOLQPROTOCOL_CLAIMS_GROUNDING_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

// What one claim states about where it lies; the claim's grounding() fills it.
struct ExtractionGrounding {
  std::string scene_id;
  std::string source_hash;
  std::string event_id;
  std::vector<SourceSpan> spans;            // primary span, then the continuations
  std::vector<std::string> event_prefixes;  // event kinds the claim may lie in
  std::string speaker;                      // the event's required speaker; "" for none
};

// The spans of a claim record: its primary span, then its continuations.
std::vector<SourceSpan> claimSpans(SourceSpan primary, const std::vector<SourceSpan>& continuation);

// Scene → the events that any composition places in it.
using SceneEventIndex = std::map<std::string, std::set<std::string>, std::less<>>;

// Every continuation span wraps from the span before it (the primary span
// first): the next line, a valid span, the previous span runs to the end of
// its line less trailing blanks, and this one starts at its first non-blank.
base::Error validateContinuation(const SourceSpan& primary, const std::vector<SourceSpan>& continuation);

// reclassifiedFrom and reclassifiedTo, when set, are identifiers of prefix
// other than id; reclassifiedTo only on a "refused" record.
base::Error validateReclassificationLinks(std::string_view prefix, std::string_view id, std::string_view from,
                                          std::string_view to, std::string_view status);

// A "system" decision may only give "bound" to an identity that exists.
base::Error validateSystemDecision(std::string_view actor_type, std::string_view verdict, bool binds_existing);

// The scene event index of the compositions among files.
base::Result<SceneEventIndex> sceneEventIndex(const StoryFileMap& files);

// The event half of the grounding check.
base::Error checkEventGrounding(const StoryFileMap& files, const SceneEventIndex& index, std::string_view scene_id,
                                std::string_view source_hash, std::string_view event_id,
                                const std::vector<SourceSpan>& spans, const std::vector<std::string>& prefixes,
                                std::string_view speaker);

// The grounding check on prepared evidence (null is refused). Counts one
// source-evidence check (cost kind 4); fills the evidence's scene event
// index on first use.
base::Error checkGrounded(PreparedSceneSourceEvidence* evidence, const StoryFileMap& files,
                          const ExtractionGrounding& claim);

// The entries of files that prepared evidence depends on: the screenplay
// text, the scene source map, the projection, the story index, the scene
// documents and the compositions.
StoryFileMap evidenceInputs(const StoryFileMap& files);

// Prepares evidence from files and grounds the claim; no cache.
base::Error validateGroundedFiles(const StoryFileMap& files, const ExtractionGrounding& claim);

// A draft's grounding cache: the evidence inputs and what was prepared
// from them.
struct DraftEvidence {
  StoryFileMap inputs;
  std::shared_ptr<PreparedSceneSourceEvidence> prepared;
};

// Grounds the claim, reusing cache while the evidence inputs of files are
// byte for byte those it was prepared from, preparing afresh otherwise. A
// failed preparation keeps the old cache.
base::Error validateGrounded(DraftEvidence& cache, const StoryFileMap& files, const ExtractionGrounding& claim);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_GROUNDING_H_
