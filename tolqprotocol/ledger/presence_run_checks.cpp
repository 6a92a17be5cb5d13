// The checks of presence and classification runs (presence_runs.h).
#include <cmath>
#include <string>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/ledger/presence_runs.h"

namespace tolq {

namespace {

// NaN fails both comparisons, so it counts as outside the interval.
bool InUnitInterval(double v) { return v >= 0 && v <= 1; }

// The first probability outside 0 to 1, in key order, as an answer error.
base::Error CheckProbabilityRange(const std::map<std::string, double>& probabilities) {
  for (const auto& [option, p] : probabilities) {
    if (!InUnitInterval(p)) return base::Errorf("probability %v outside 0–1", p);
  }
  return base::Error();
}

// An empty map sums to 0.
double Sum(const std::map<std::string, double>& probabilities) {
  double sum = 0;
  for (const auto& [option, p] : probabilities) sum += p;
  return sum;
}

}  // namespace

base::Error PresenceRun::Validate(int64_t calls) const {
  // The cutoff is checked with the policy strings because every later verdict is compared against
  // it.
  if (policy_version.empty() || reported_provider.empty() || build.empty() || predicate_version.empty() ||
      evidence_assembly_version.empty() || primary_report_digest.empty() || holdout_report_digest.empty() ||
      !InUnitInterval(cutoff)) {
    return Nonconform("presence run lacks its policy");
  }
  // The size is cast to signed; otherwise a negative call count would convert to a huge unsigned
  // number and pass. Fewer answers than calls is accepted.
  if (static_cast<int64_t>(answers.size()) > calls) {
    return Nonconform("presence run holds %d answers for %d calls", answers.size(), calls);
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    if (base::Error err = ValidateAnswer(answers[i])) return Nonconform("presence answer %d: %v", i, err);
  }
  return base::Error();
}

base::Error PresenceRun::ValidateAnswer(const PresenceAnswer& answer) const {
  if (answer.scene_id.empty() || answer.name.empty() || answer.subject.line_number <= 0) {
    return base::Errorf("no scene, name or line");
  }
  // This also refuses an empty distribution, since no choice can be found in it.
  if (!answer.probabilities.contains(answer.choice)) {
    return base::Errorf("choice %q is absent from its distribution", answer.choice);
  }
  // The range comes before the sum because -0.25 and 1.25 add up to 1 and would pass the sum check
  // alone.
  if (base::Error err = CheckProbabilityRange(answer.probabilities)) return err;
  const double sum = Sum(answer.probabilities);
  // The tolerance absorbs rounding in the additions; 0.7 and 0.2999 miss 1 by 0.0001 and fail.
  if (!(std::fabs(sum - 1) <= 1e-6)) return base::Errorf("probabilities sum to %v", sum);
  // find returns end() for a distribution without "present", so the iterator is compared with
  // end() before it is read.
  auto present = answer.probabilities.find("present");
  const bool expected = answer.choice == "present" && present != answer.probabilities.end() &&
                        present->second >= cutoff && answer.reported_provider == reported_provider &&
                        answer.model == build;
  // Both directions fail: with a cutoff of 0.85, a true verdict at 0.8 is refused, and so is a
  // false one at 0.9 when choice, provider and build all match.
  if (answer.present != expected) return base::Errorf("present=%v contradicts its evidence", answer.present);
  return base::Error();
}

base::Error ClassificationAnswer::Validate() const {
  if (scene_id.empty() || subject.line_number <= 0 || subject.source_phrase.empty()) {
    return base::Errorf("no scene, line or phrase");
  }
  // "none" is a valid choice below but not a valid extracted kind. The two need not agree.
  if (extracted_kind != "character" && extracted_kind != "place" && extracted_kind != "object") {
    return base::Errorf("extracted kind %q is not character, place or object", extracted_kind);
  }
  if (choice != "character" && choice != "place" && choice != "object" && choice != "none") {
    return base::Errorf("choice %q is not character, place, object or none", choice);
  }
  if (!probabilities.contains(choice)) return base::Errorf("choice %q is absent from its distribution", choice);
  if (base::Error err = CheckProbabilityRange(probabilities)) return err;
  const double sum = Sum(probabilities);
  // std::round rounds halves away from zero.
  const double percent = std::round(100 * sum);
  // Rounding to whole percents makes this looser than the presence check: a sum of 0.976 becomes
  // 98 and passes, while 0.974 becomes 97 and fails.
  if (percent < 98 || percent > 102) return base::Errorf("probabilities sum to %v", sum);
  return base::Error();
}

// A run with no answers passes once its question version is set.
base::Error ClassificationRun::Validate() const {
  if (question_version.empty()) return Nonconform("classification run lacks its question version");
  for (size_t i = 0; i < answers.size(); ++i) {
    if (base::Error err = answers[i].Validate()) return Nonconform("classification answer %d: %v", i, err);
  }
  return base::Error();
}

}  // namespace tolq
