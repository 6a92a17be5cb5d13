/*
 * Judges a model's answer in three independent steps that share no state and take the question's
 * rules from a ModelDecisionQuestion. Validate tests the record by itself: fields first, then the
 * distribution, then the digest, each step relying on the ones before it. The verdict and run
 * checks repeat none of that, so a caller runs Validate first. The flag retype marks the kind
 * question, whose positive answer is the candidate itself.
 */
#include "tolqprotocol/ledger/model_decision_checks.h"

#include <cmath>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"

namespace tolq {

namespace {

// Whether s is empty once White_Space is trimmed from both ends, that is,
// whether it holds nothing but White_Space.
bool IsBlank(std::string_view s) {
  while (!s.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(s, &r);
    if (!base::IsWhiteSpace(r)) return false;
    s.remove_prefix(n);
  }
  return true;
}

// NaN and the infinities fail here, so later comparisons and the sum work on finite numbers.
bool IsUnitInterval(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

}  // namespace

base::Error LedgerModelDecision::Validate(const ModelDecisionQuestion& q, DistributionWording wording) const {
  // The null test must stay ahead of the call through valid_candidate. Comparing empty() with
  // retype demands no candidate evidence for the kind question and at least one span for the
  // others.
  const bool complete = ValidateEntityID(run_id, "run_") && q.valid_candidate != nullptr &&
                        q.valid_candidate(candidate_id) && base::OneOf(choice, q.options) && !IsBlank(provider) &&
                        !IsBlank(requested_model) && !IsBlank(predicate_version) && !IsBlank(policy_version) &&
                        !IsBlank(evidence_assembly_version) && WellFormedDigest(primary_report_digest) &&
                        WellFormedDigest(holdout_report_digest) && WellFormedDigest(source_hash) &&
                        WellFormedDigest(proposal_digest) && candidate_evidence.empty() == q.retype &&
                        IsUnitInterval(same_threshold) && IsUnitInterval(same_probability);
  if (!complete) return Nonconform("incomplete %s model decision evidence", q.noun);

  const std::string positive_key(q.retype ? std::string_view(candidate_id) : q.positive);
  auto positive = probabilities.find(positive_key);
  const double positive_probability = positive == probabilities.end() ? 0 : positive->second;
  // The two probabilities must be exactly equal, with no tolerance. A missing key reads as 0 and
  // so passes here when same_probability is 0; the loop over the options then catches it if the
  // key is an option.
  if (probabilities.size() != q.options.size() || positive_probability != same_probability) {
    return Nonconform(wording == DistributionWording::kIts ? "%s model distribution does not match its %s probability"
                                                           : "%s model distribution does not match %s probability",
                      q.noun, positive_key);
  }

  // The loop below dereferences chosen, so an absent choice has to return first.
  auto chosen = probabilities.find(choice);
  if (chosen == probabilities.end()) return Nonconform("%s model choice is absent from its distribution", q.noun);

  double sum = 0;
  for (std::string_view option : q.options) {
    auto it = probabilities.find(std::string(option));
    // Only a strictly larger probability fails, so a choice tied at the top passes.
    if (it == probabilities.end() || !IsUnitInterval(it->second) || it->second > chosen->second) {
      return Nonconform("invalid %s model probability for %s", q.noun, option);
    }
    sum += it->second;
  }
  if (!(std::fabs(sum - 1) <= 1e-6)) return Nonconform("%s model probabilities do not sum to one", q.noun);

  if (q.digest != nullptr) {
    base::Result<ProposalDigestPair> digests = q.digest(source_hash, subject, candidate_id);
    // A digest that cannot be computed is reported like one that differs.
    if (!digests.ok() || digests->source_digest != proposal_digest) {
      return Nonconform("%s model proposal does not match its source span and candidate", q.noun);
    }
  }
  return base::Error();
}

base::Error ValidateModelDecisionVerdict(const LedgerModelDecision& decision, std::string_view action_kind,
                                         const ModelDecisionQuestion& q) {
  if (q.retype) {
    if (action_kind != "refuse" || decision.choice != decision.candidate_id ||
        !(decision.same_probability >= decision.same_threshold)) {
      return Nonconform("kind model reclassification is not supported by its choice and pinned threshold");
    }
    return base::Error();
  }
  if (action_kind == "accept") {
    if (decision.choice != q.positive || !(decision.same_probability >= decision.same_threshold)) {
      return Nonconform("%s model binding is not supported by its choice and pinned threshold", q.noun);
    }
    return base::Error();
  }
  if (action_kind == "refuse") {
    if (!base::OneOf(decision.choice, q.distinct)) {
      return Nonconform("%s model refusal needs a %s choice", q.noun, q.distinct_noun);
    }
    return base::Error();
  }
  if (action_kind == "unresolved") return base::Error();
  return Nonconform("invalid %s model decision action", q.noun);
}

base::Error ValidateModelDecisionRun(const LedgerModelDecision& decision, int64_t action_seq,
                                     const ModelDecisionQuestion& q, const LedgerRun& run) {
  const std::string& model = decision.model.empty() ? decision.requested_model : decision.model;
  // The comparison is strict: a run numbered like the action is not earlier.
  if (run.id != decision.run_id || !(run.seq < action_seq) || run.provider != decision.provider || run.model != model) {
    return Nonconform("%s model decision has no matching earlier inference run", q.noun);
  }
  return base::Error();
}

}  // namespace tolq
