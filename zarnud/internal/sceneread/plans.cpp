// Preparing, admitting and reading records.
#include <string>

#include "base/utf8.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal.h"

namespace sceneread {

namespace {

// The label of the admission-key hash, with its terminating zero byte.
constexpr std::string_view kKeyLabel{"zarnud.scene-read.key.1\0", 24};
// The limit counts bytes after trimming: a key of 1024 bytes passes and one of 1025 is refused.
constexpr size_t kMaxAdmissionKey = 1024;

// The hash of an admission key trimmed of white space; ErrInvalidInput for
// an empty or overlong key.
base::Result<std::string> admissionHash(std::string_view key) {
  // Trimming comes before both the checks and the hash, so "  key-one\t" and "key-one" are one
  // key, and a key of nothing but white space counts as empty.
  std::string_view trimmed = base::TrimWhiteSpace(key);
  if (trimmed.empty() || trimmed.size() > kMaxAdmissionKey) return ErrInvalidInput();
  std::string labelled(kKeyLabel);
  // The label goes in front of the key, so this hash differs from a plain Hash of the same bytes,
  // such as the one that names a reference clip.
  labelled.append(trimmed);
  return Hash(labelled);
}

// The index of the oldest record that a full journal may give up: the
// first completed or retired one, or -1.
int64_t reclaimable(const internal::Document& doc) {
  // Prepare appends each new record at the end and keeps the order of the others, so the lowest
  // matching index is the oldest record.
  for (size_t i = 0; i < doc.records.size(); ++i) {
    if (internal::compactState(doc.records[i].summary.state)) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

// Scans from the front and matches the whole id. The callers hold mu_, and the index means
// something only for the doc_ that was searched.
int64_t Journal::find(const std::string& id) const {
  for (size_t i = 0; i < doc_.records.size(); ++i) {
    if (doc_.records[i].summary.id == id) return static_cast<int64_t>(i);
  }
  return -1;
}

// Works under one hold of the lock, so the index picked for removal still fits doc_ when the new
// document is built. Room is checked before the plan, so a full journal answers ErrCapacity even
// for an empty plan.
base::Result<Summary> Journal::Prepare(const base::Context& ctx, const Plan& given) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  int64_t give_up = -1;
  if (doc_.records.size() >= static_cast<uint64_t>(options_.max_records)) {
    // Only a choice is made here. The record is left out further down, once the plan has passed
    // every check, so a refused plan costs no old record.
    give_up = reclaimable(doc_);
    if (give_up < 0) return ErrCapacity();
  }
  Plan plan = internal::shareReferences(given);
  // Must run before the ids are set below, because a plan that already carries an id is refused.
  if (base::Error err = internal::validatePlan(options_, now(), plan)) return err;

  const base::ULIDSource& ids = options_.ids;
  base::Result<std::string> id = base::GenerateEntityID("scene_take_", ids);
  if (!id.ok()) return ErrStorage();
  base::Result<std::string> media = base::GenerateEntityID("media_", ids);
  if (!media.ok()) return ErrStorage();
  plan.id = *id;
  plan.scene_take_id = *id;
  plan.scene_media_id = *media;
  Summary s;
  s.lines.reserve(plan.lines.size());
  for (PlannedLine& line : plan.lines) {
    base::Result<PlannedLine> allocated = internal::allocateLine(line, ids);
    if (!allocated.ok()) return ErrStorage();
    // The line with its new ids goes back into the plan, so the digest taken below covers them.
    line = std::move(*allocated);
    base::Result<LineSummary> first = internal::summarizeLine(line);
    if (!first.ok()) return ErrInvalidInput();
    s.lines.push_back(std::move(*first));
  }
  s.id = plan.id;
  s.scene_take_id = plan.id;
  s.scene_media_id = plan.scene_media_id;
  s.scene_id = plan.scene_id;
  s.scope_digest = ScopeDigest(plan.project, plan.scene_id);
  s.revision = 1;
  s.state = std::string(kPrepared);
  s.expires_at = plan.expires_at;
  s.skipped = plan.skipped;
  // Hashed after all ids are in place and before the plan is moved into the record. Preparing the
  // same plan twice therefore gives two digests.
  base::Result<std::string> json = internal::Canonical(plan);
  if (!json.ok()) return ErrInvalidInput();
  s.digest = Hash(*json);

  internal::Document next;
  next.version = doc_.version;
  next.records.reserve(doc_.records.size() + 1);
  for (size_t i = 0; i < doc_.records.size(); ++i) {
    if (static_cast<int64_t>(i) != give_up) next.records.push_back(doc_.records[i]);
  }
  // The empty key hash marks a record that was never admitted; Admit tests for it.
  next.records.push_back(internal::Record{std::move(plan), s, ""});
  if (base::Error err = persist(std::move(next))) return err;
  return s;
}

// Checks run in a fixed order: key, record, digest, key use, repetition, state and expiry,
// consent. The first that fails decides the error, so a blank key with an unknown id gives
// ErrInvalidInput, not ErrNotFound.
base::Result<Admission> Journal::Admit(const base::Context& ctx, const std::string& id, const std::string& plan_digest,
                                       std::string_view admission_key, bool unpriced_consent) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  base::Result<std::string> key_hash = admissionHash(admission_key);
  if (!key_hash.ok()) return key_hash.error();
  int64_t index = find(id);
  if (index < 0) return ErrNotFound();
  const internal::Record& record = doc_.records[index];
  if (plan_digest != record.summary.digest) return ErrConflict();
  // One key may admit one record. Retired records still in the journal are searched too, so their
  // keys stay taken until the record itself is given up.
  for (size_t i = 0; i < doc_.records.size(); ++i) {
    if (static_cast<int64_t>(i) != index && doc_.records[i].key_hash == *key_hash) return ErrConflict();
  }
  // A repetition is answered before state and expiry are looked at, so a client may repeat its
  // call after the plan has expired. It must bring the same key and the same consent.
  if (!record.key_hash.empty()) {
    if (record.key_hash != *key_hash || record.summary.cost.unpriced_consent != unpriced_consent) {
      return ErrConflict();
    }
    return Admission{record.summary, false};
  }
  synth::Instant at = now();
  // The expiry instant itself is already too late: with equal times Compare gives 0 and the
  // admission is refused.
  if (record.summary.state != kPrepared || synth::Compare(record.summary.expires_at, at) <= 0) {
    return ErrInvalidTransition();
  }
  for (const LineSummary& line : record.summary.lines) {
    // Only a line that will be synthesised by a provider other than "local" needs the consent; one
    // such line is enough to refuse the whole record.
    if (!line.reused && line.provider.provider != "local" && !unpriced_consent) return ErrInvalidInput();
  }
  base::Result<std::string> admission = base::GenerateEntityID("admission_", options_.ids);
  if (!admission.ok()) return ErrStorage();

  // The changes go into a copy, so doc_ and the reference into it stay as they were until commit
  // takes the new document.
  internal::Document next = doc_;
  internal::Record& changed = next.records[index];
  changed.key_hash = *key_hash;
  changed.summary.admission_id = *admission;
  changed.summary.cost.unpriced_consent = unpriced_consent;
  changed.summary.state = std::string(kRunning);
  changed.summary.started_at = at;
  base::Result<Summary> summary = commit(std::move(next), index);
  if (!summary.ok()) return summary.error();
  return Admission{std::move(*summary), true};
}

base::Result<Summary> Journal::Get(const base::Context& ctx, const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  int64_t index = find(id);
  if (index < 0) return ErrNotFound();
  return doc_.records[index].summary;
}

base::Result<std::vector<Summary>> Journal::List(const base::Context& ctx, const std::string& scope_digest) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  std::vector<Summary> out;
  for (const internal::Record& record : doc_.records) {
    // An empty scope digest selects every record. The order is that of the document, which is
    // preparation order.
    if (scope_digest.empty() || record.summary.scope_digest == scope_digest) out.push_back(record.summary);
  }
  return out;
}

base::Result<ExecutionView> Journal::Execution(const base::Context& ctx, const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  if (base::Error err = ready(ctx)) return err;
  int64_t index = find(id);
  if (index < 0) return ErrNotFound();
  const internal::Record& record = doc_.records[index];
  ExecutionView view{record.plan, record.summary};
  // Fills the voices of the copied plan only; the stored one keeps each clip once, in its
  // references. Lines without a render, a reference or a voice are passed over.
  for (PlannedLine& line : view.plan.lines) {
    if (!line.render || line.render->reference.empty() || !line.render->speech.voice) continue;
    auto it = view.plan.references.find(line.render->reference);
    if (it != view.plan.references.end()) line.render->speech.voice->ref_audio = it->second;
  }
  return view;
}

}  // namespace sceneread
