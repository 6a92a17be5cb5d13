// Moving lines and records on after admission: Transition, Finish, Resume
// and Retire, each checked against the caller's revision.
#include <string>

#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal.h"

namespace sceneread {

namespace {

using internal::oneOf;

// Whether a line may move from one state to another.
bool allowedMove(std::string_view from, std::string_view to) {
  // An attempt begins only at intent, reached from pending or after a failure without work.
  // Recorded and retired lines match no branch and fall through to false, so both are final here.
  if (from == kLinePending) return to == kLineIntent;
  if (from == kLineIntent) return oneOf(to, {kLineAccepted, kLineFailedNoWork, kLineIndeterminate});
  if (from == kLineAccepted) {
    return oneOf(to, {kLineRecorded, kLineOutputUnavailable, kLineIndeterminate, kLineFailedNoWork});
  }
  // A line whose outcome is open can be accepted again or recorded, but cannot go straight back to
  // intent. A new attempt therefore has to wait until the old one is shown to have done no work,
  // which leads through accepted.
  if (from == kLineIndeterminate || from == kLineOutputUnavailable) return oneOf(to, {kLineAccepted, kLineRecorded});
  if (from == kLineFailedNoWork) return to == kLineIntent;
  return false;
}

// The payload of a transition has the form its target asks for.
bool validateTransition(const LineSummary& line, std::string_view target, const std::string& generation_id,
                        const std::string& content_hash, const std::string& engine_request_digest) {
  // Each payload field belongs to one target: required there and refused elsewhere. A request
  // digest sent along with a move to accepted fails here, even a well-formed one.
  if (target == kLineIntent ? !internal::engineDigestValid(engine_request_digest) : !engine_request_digest.empty()) {
    return false;
  }
  if (target == kLineAccepted ? !internal::safeIdentifier(generation_id) : !generation_id.empty()) return false;
  // The line must already hold its generation. One that went from intent to indeterminate has
  // none, so it has to be accepted before it can be recorded.
  if (target == kLineRecorded) return internal::digestValid(content_hash) && !line.generation_id.empty();
  return content_hash.empty();
}

// A receipt of work that was never done.
base::Error validateNoWorkReceipt(const LineSummary& line, const ReceiptProof& proof) {
  if (!proof.content_hash.empty()) return ErrInvalidInput();
  if (proof.source == kSourceEngineFailedNoWork && internal::safeIdentifier(proof.generation_id)) return {};
  // This source fits only a line still at intent with no generation on either side. Once a
  // generation is known, the other source is the one that applies.
  if (proof.source == kSourceAcceptRejectedNoWork && line.state == kLineIntent && line.generation_id.empty() &&
      proof.generation_id.empty()) {
    return {};
  }
  return ErrInvalidInput();
}

// The receipt proves the change: ErrInvalidInput for a missing, unwanted or
// ill-formed proof, ErrConflict for one that does not match its line.
base::Error validateReceipt(const LineSummary& line, std::string_view target, const std::string& generation_id,
                            const std::string& content_hash, const std::optional<ReceiptProof>& proof) {
  bool wanted = oneOf(target, {kLineAccepted, kLineRecorded, kLineFailedNoWork});
  // Refuses both ways: a missing proof for the three proven targets, and a proof sent with intent,
  // indeterminate or output unavailable.
  if (wanted != proof.has_value()) return ErrInvalidInput();
  if (!wanted) return {};
  const ReceiptProof& p = *proof;
  // Identity is compared before source and payload, so a stale proof answers ErrConflict whatever
  // else is wrong with it. A proof for attempt 1 stops matching once attempt 2 has begun.
  if (p.attempt != line.attempt || p.task_digest != line.task_digest) return ErrConflict();
  if (p.engine_request_digest != line.engine_request_digest || p.take_id != line.take_id) return ErrConflict();
  if (p.media_id != line.media_id) return ErrConflict();
  // A line that returns to accepted from indeterminate keeps its generation: with "gen-4" on the
  // line, only a proof naming "gen-4" gets past this.
  if (!line.generation_id.empty() && p.generation_id != line.generation_id) return ErrConflict();
  if (target == kLineAccepted) {
    if (p.source == kSourceEngine && p.generation_id == generation_id && p.content_hash.empty()) return {};
    return ErrInvalidInput();
  }
  if (target == kLineRecorded) {
    if (p.source == kSourceSavedTake && p.generation_id == line.generation_id && p.content_hash == content_hash) {
      return {};
    }
    return ErrInvalidInput();
  }
  return validateNoWorkReceipt(line, p);
}

}  // namespace

// Callers hold mu_ from here until commit returns; the index means nothing once doc_ may have
// changed.
base::Result<int64_t> Journal::changeable(const std::string& id, uint64_t revision) const {
  int64_t index = find(id);
  if (index < 0) return ErrNotFound();
  if (doc_.records[index].summary.revision != revision) return ErrConflict();
  return index;
}

base::Result<Summary> Journal::commit(internal::Document next, int64_t index) {
  // One step per commit, whatever changed. A caller that sent revision 7 gets 8 back, and a second
  // call with 7 is a conflict.
  next.records[index].summary.revision += 1;
  if (base::Error err = persist(std::move(next))) return err;
  // Read from doc_ because next has been moved from by now.
  return doc_.records[index].summary;
}

base::Result<Summary> Journal::Transition(const base::Context& ctx, const std::string& id, uint64_t revision,
                                          int64_t line, std::string_view state, const std::string& generation_id,
                                          const std::string& content_hash, const std::string& engine_request_digest,
                                          const std::optional<ReceiptProof>& proof) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  base::Result<int64_t> index = changeable(id, revision);
  if (!index.ok()) return index.error();
  const Summary& s = doc_.records[*index].summary;
  if (!oneOf(s.state, {kRunning, kPartial, kIndeterminate})) return ErrInvalidTransition();
  // For three lines, 0 to 2 pass while -1 and 3 are refused, before the index is used below.
  if (line < 0 || static_cast<uint64_t>(line) >= s.lines.size()) return ErrInvalidTransition();
  // Partial and indeterminate records may still settle lines already begun, but new work needs a
  // running record.
  if (state == kLineIntent && s.state != kRunning) return ErrInvalidTransition();
  const LineSummary& current = s.lines[line];
  if (current.reused || !allowedMove(current.state, state)) return ErrInvalidTransition();
  if (!validateTransition(current, state, generation_id, content_hash, engine_request_digest)) {
    return ErrInvalidInput();
  }
  if (base::Error err = validateReceipt(current, state, generation_id, content_hash, proof)) return err;

  // s and current refer into doc_, so all edits go to a copy and doc_ stays as it was if the
  // commit fails.
  internal::Document next = doc_;
  Summary& changed = next.records[*index].summary;
  LineSummary& l = changed.lines[line];
  l.state = std::string(state);
  if (state == kLineIntent) {
    // Raising the attempt makes proofs of the earlier one fail. The generation must go too, or
    // validateReceipt would hold the new attempt to the old generation.
    l.attempt += 1;
    l.engine_request_digest = engine_request_digest;
    l.generation_id.clear();
    l.no_work_source.clear();
  } else if (state == kLineAccepted) {
    l.generation_id = generation_id;
  } else if (state == kLineRecorded) {
    l.content_hash = content_hash;
    // Belongs to the whole record, so it follows the line recorded last.
    changed.rendered_at = now();
  } else if (state == kLineFailedNoWork) {
    // proof can be dereferenced unchecked: validateReceipt has already refused this target without
    // one.
    l.no_work_source = proof->source;
    l.generation_id = proof->generation_id;
  }
  return commit(std::move(next), *index);
}

base::Result<Summary> Journal::Finish(const base::Context& ctx, const std::string& id, uint64_t revision,
                                      std::string_view state) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  base::Result<int64_t> index = changeable(id, revision);
  if (!index.ok()) return index.error();
  const Summary& s = doc_.records[*index].summary;
  // The state may stay the same: partial to partial is accepted and still costs a revision.
  if (!oneOf(s.state, {kRunning, kPartial, kIndeterminate}) || !oneOf(state, {kCompleted, kPartial, kIndeterminate})) {
    return ErrInvalidTransition();
  }
  if (state == kCompleted) {
    for (const LineSummary& l : s.lines) {
      if (l.state != kLineRecorded) return ErrInvalidTransition();
    }
  }
  internal::Document next = doc_;
  internal::Record& changed = next.records[*index];
  changed.summary.state = std::string(state);
  // Only completion compacts the plan here; a partial record keeps it because Resume can set it
  // running again.
  if (state == kCompleted) internal::compactPlan(changed.plan);
  return commit(std::move(next), *index);
}

base::Result<Summary> Journal::Resume(const base::Context& ctx, const std::string& id, const std::string& plan_digest,
                                      const std::string& admission_id, uint64_t revision) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  base::Result<int64_t> index = changeable(id, revision);
  if (!index.ok()) return index.error();
  const Summary& s = doc_.records[*index].summary;
  // The empty test matters for a record never admitted: its own admission_id is empty and would
  // equal an empty argument.
  if (admission_id.empty() || admission_id != s.admission_id || plan_digest != s.digest) return ErrConflict();
  if (s.state != kPartial) return ErrInvalidTransition();
  for (const LineSummary& l : s.lines) {
    // Lines at intent, accepted, indeterminate or output unavailable have to be settled through
    // Transition first.
    if (!oneOf(l.state, {kLinePending, kLineRecorded, kLineFailedNoWork})) return ErrInvalidTransition();
  }
  internal::Document next = doc_;
  next.records[*index].summary.state = std::string(kRunning);
  return commit(std::move(next), *index);
}

base::Result<Summary> Journal::Retire(const base::Context& ctx, const std::string& id, uint64_t revision) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  base::Result<int64_t> index = changeable(id, revision);
  if (!index.ok()) return index.error();
  const Summary& s = doc_.records[*index].summary;
  // Comes after the revision check, so repeating the call needs the current revision; nothing is
  // committed and the revision stays.
  if (s.state == kRetired) return s;
  if (s.state == kRunning) return ErrInvalidTransition();
  // Strictly later than now: a prepared record can be retired from the very moment it expires.
  if (s.state == kPrepared && synth::Compare(s.expires_at, now()) > 0) return ErrInvalidTransition();
  internal::Document next = doc_;
  internal::Record& changed = next.records[*index];
  changed.summary.state = std::string(kRetired);
  internal::compactPlan(changed.plan);
  for (LineSummary& l : changed.summary.lines) {
    // Only the state is overwritten; attempt, generation and no_work_source stay readable on the
    // retired line.
    if (l.state != kLineRecorded) l.state = std::string(kLineRetired);
  }
  return commit(std::move(next), *index);
}

}  // namespace sceneread
