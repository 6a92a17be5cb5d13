/*
 * Proves that a claim lies where it says. validateGrounded and validateGroundedFiles obtain
 * prepared evidence and pass it to checkGrounded, which tests the claim's scene, hash and spans
 * first and its event second. The index of placed events is built on first need and kept inside
 * the evidence, so later claims on the same evidence share it. The continuation, reclassification
 * and system-decision rules stand apart and read nothing but their arguments.
 */
#include "tolqprotocol/claims/grounding.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"

namespace tolq {

namespace {

// substr shortens the count when s is shorter than p, so no length test is needed here. endsWith
// does need one, because its start offset would wrap below zero.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Counted in bytes, like the span offsets. A line of nothing but blanks gives 0 here and its full
// length in leadingBlanks.
int64_t trimmedLength(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && blank(line[n - 1])) --n;
  return static_cast<int64_t>(n);
}

int64_t leadingBlanks(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && blank(line[n])) ++n;
  return static_cast<int64_t>(n);
}

}  // namespace

std::vector<SourceSpan> claimSpans(SourceSpan primary, const std::vector<SourceSpan>& continuation) {
  std::vector<SourceSpan> spans{std::move(primary)};
  spans.insert(spans.end(), continuation.begin(), continuation.end());
  return spans;
}

base::Error validateContinuation(const SourceSpan& primary, const std::vector<SourceSpan>& continuation) {
  const SourceSpan* prev = &primary;
  for (const SourceSpan& c : continuation) {
    bool ok = c.line_number == prev->line_number + 1 &&
              validSourceSpan(c.line_text, c.line_number, c.start_byte, c.end_byte, c.source_phrase) &&
              prev->end_byte == trimmedLength(prev->line_text) && c.start_byte == leadingBlanks(c.line_text);
    if (!ok) return Nonconform("an appearance's continuation span does not wrap from the line before it");
    // Each span is measured against its direct predecessor, so a span in the middle of a chain has
    // to cover its whole line apart from the outer blanks.
    prev = &c;
  }
  return base::Error();
}

base::Error validateReclassificationLinks(std::string_view prefix, std::string_view id, std::string_view from,
                                          std::string_view to, std::string_view status) {
  // A from link is allowed with any status. The two links are not compared with each other, so
  // both may name the same record.
  bool ok = (from.empty() || (ValidateEntityID(from, prefix) && from != id)) &&
            (to.empty() || (ValidateEntityID(to, prefix) && to != id && status == "refused"));
  if (!ok) return Nonconform("invalid reclassification link");
  return base::Error();
}

base::Error validateSystemDecision(std::string_view actor_type, std::string_view verdict, bool binds_existing) {
  if (actor_type == "system" && !(verdict == "bound" && binds_existing)) {
    return Nonconform("a system decision may only bind to an existing identity (RFC 0089 §6)");
  }
  return base::Error();
}

base::Result<SceneEventIndex> sceneEventIndex(const StoryFileMap& files) {
  SceneEventIndex index;
  // The map is sorted, so the paths with this prefix stand together: start at the first and stop
  // at the first path outside.
  for (auto it = files.lower_bound("story/composition/"); it != files.end(); ++it) {
    const std::string& path = it->first;
    if (!startsWith(path, "story/composition/")) break;
    if (!endsWith(path, ".json")) continue;
    Composition comp;
    // One composition that cannot be decoded fails the whole index, and with it every claim that
    // needs the index.
    if (base::Error err = jsonx::Unmarshal(it->second, &comp)) return Nonconform("decode %s: %v", path, err);
    for (const Segment& seg : comp.segments) {
      if (seg.scene_id.empty()) continue;
      // Events from several segments or compositions join in one set per scene, so an event placed
      // twice counts once and one placed in two scenes is found under both.
      std::set<std::string>& events = index[seg.scene_id];
      for (const PlacedEvent& e : seg.events) events.insert(e.id);
    }
  }
  return index;
}

base::Error checkEventGrounding(const StoryFileMap& files, const SceneEventIndex& index, std::string_view scene_id,
                                std::string_view source_hash, std::string_view event_id,
                                const std::vector<SourceSpan>& spans, const std::vector<std::string>& prefixes,
                                std::string_view speaker) {
  // Looks at the identifier alone, so a claim on the wrong kind of event is refused before any
  // lookup.
  std::string_view kind = EventPrefixOf(event_id);
  if (kind.empty() || std::find(prefixes.begin(), prefixes.end(), kind) == prefixes.end()) {
    return Nonconform("extraction record event %q is not a kind it may lie in", event_id);
  }
  auto scene = index.find(scene_id);
  // The outer map accepts a string_view, but the inner set has the default comparator and needs a
  // real string.
  if (scene == index.end() || !scene->second.count(std::string(event_id))) {
    return Nonconform("event %s is not placed in scene %s", event_id, scene_id);
  }
  auto file = files.find("story/event/" + std::string(event_id) + "/event.json");
  if (file == files.end()) return Nonconform("extraction record event %s does not exist", event_id);
  Event event;
  if (base::Error err = jsonx::Unmarshal(file->second, &event)) {
    return Nonconform("decode event %s: %v", event_id, err);
  }
  if (base::Error err = event.Validate()) return err;
  if (!event.source_lines.has_value()) {
    return Nonconform("event %s carries no source lines; the package predates RFC 0089 and must be regenerated",
                      event_id);
  }
  const EventSourceLines& lines = *event.source_lines;
  for (const SourceSpan& s : spans) {
    bool paren = std::find(lines.parenthetical_lines.begin(), lines.parenthetical_lines.end(), s.line_number) !=
                 lines.parenthetical_lines.end();
    if (lines.source_hash != source_hash || s.line_number < lines.first_line || s.line_number > lines.last_line ||
        paren) {
      return Nonconform("span on line %d is not one of event %s's text lines", s.line_number, event_id);
    }
  }
  // Holds in both directions: a claim without a speaker needs an event without a character, and a
  // claim with one needs exactly that character.
  if (event.character_id != speaker)
    return Nonconform("record speaker %q is not event %s's speaker", speaker, event_id);
  return base::Error();
}

base::Error checkGrounded(PreparedSceneSourceEvidence* evidence, const StoryFileMap& files,
                          const ExtractionGrounding& claim) {
  if (evidence == nullptr) return Nonconform("extraction grounding needs prepared source evidence");
  // Counted before the checks run, so a claim that fails them is counted too; a null evidence is
  // not.
  countStoryCost(StoryCost::kSourceEvidenceCheck, "");
  // The source half goes first, so a claim with a stale hash is reported as such even when its
  // event is gone as well.
  if (base::Error err = checkClaim(evidence, claim.scene_id, claim.source_hash, claim.spans)) return err;
  // Filled once per evidence and not refreshed from later files, so callers must pass files whose
  // compositions match the evidence. A failed build leaves it unset, and the next call tries
  // again.
  if (!evidence->scene_events.has_value()) {
    base::Result<SceneEventIndex> index = sceneEventIndex(files);
    if (!index.ok()) return index.error();
    evidence->scene_events = std::move(*index);
  }
  return checkEventGrounding(files, *evidence->scene_events, claim.scene_id, claim.source_hash, claim.event_id,
                             claim.spans, claim.event_prefixes, claim.speaker);
}

// Event and claim documents are left out because evidence does not hold them; events are read from
// files at each check. The compositions must stay in, since the index kept in the evidence comes
// from them. An input dropped from this list would let outdated evidence be reused.
StoryFileMap evidenceInputs(const StoryFileMap& files) {
  StoryFileMap out;
  for (const auto& [path, bytes] : files) {
    bool keep = path == "text.fountain" || path == "story/scene-source.json" || path == "story/screenplay.json" ||
                path == "story/story.json" || (startsWith(path, "story/scene/") && endsWith(path, "/scene.json")) ||
                (startsWith(path, "story/composition/") && endsWith(path, ".json"));
    if (keep) out.emplace(path, bytes);
  }
  return out;
}

base::Error validateGroundedFiles(const StoryFileMap& files, const ExtractionGrounding& claim) {
  base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> ev = prepareSceneSourceEvidence(files);
  if (!ev.ok()) return ev.error();
  return checkGrounded(ev->get(), files, claim);
}

base::Error validateGrounded(DraftEvidence& cache, const StoryFileMap& files, const ExtractionGrounding& claim) {
  StoryFileMap inputs = evidenceInputs(files);
  if (cache.prepared == nullptr || cache.inputs != inputs) {
    base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> ev = prepareSceneSourceEvidence(files);
    if (!ev.ok()) return ev.error();
    // Both fields change together and after a successful preparation, so inputs always describes
    // what prepared was built from.
    cache.inputs = std::move(inputs);
    cache.prepared = std::move(*ev);
  }
  // Takes the caller's current files, not cache.inputs, because the event documents are missing
  // from the latter.
  return checkGrounded(cache.prepared.get(), files, claim);
}

}  // namespace tolq
