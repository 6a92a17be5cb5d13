// Decision-model classification of stage-one claims: every claim whose
// words do not already name a parsed character or location is put to the
// decision service as one kind question (character, place, object or
// none); the chosen option is final. A claim placed in another kind is
// rebuilt as a record of that kind, one judged none is dropped. Each
// classifier keeps a running account of its calls, cost and answers; a
// classifier serves one command run on one thread.
//
//   auto c = std::make_shared<DecisionClassifier>(client, "TypeSafe");
//   base::Error err = classifyClaims(ctx, *c, scene, hash, story, events, ids, &claims);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLASSIFIER_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLASSIFIER_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/presence_runs.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::bot::stage1 {

// One claim put to the classifier: its extracted kind ("character",
// "object" or "place") and its head span.
struct ClassificationItem {
  std::string kind;
  tolq::SourceSpan span;
};

// The running account of a classifier.
struct ClassificationSpend {
  int64_t calls = 0;
  double cost_usd = 0;
  std::string provider;
  std::string model;
  std::string reported_provider;
  std::vector<tolq::ClassificationAnswer> answers;

  // The spend since an earlier snapshot of the same account.
  ClassificationSpend since(const ClassificationSpend& earlier) const;
};

class StageOneClassifier {
 public:
  virtual ~StageOneClassifier() = default;
  // One choice per item, in item order.
  virtual base::Result<std::vector<decision::Choice>> Classify(const base::Context& ctx, std::string_view scene_id,
                                                               const std::vector<ClassificationItem>& items) = 0;
  virtual ClassificationSpend Spend() const = 0;
};

// Classifies through a decision client.
class DecisionClassifier : public StageOneClassifier {
 public:
  DecisionClassifier(std::shared_ptr<decision::Client> client, std::string provider);
  base::Result<std::vector<decision::Choice>> Classify(const base::Context& ctx, std::string_view scene_id,
                                                       const std::vector<ClassificationItem>& items) override;
  ClassificationSpend Spend() const override { return spend_; }

 private:
  std::shared_ptr<decision::Client> client_;
  ClassificationSpend spend_;
};

// A new DecisionClassifier with an empty account under provider.
std::shared_ptr<DecisionClassifier> NewDecisionClassifier(std::shared_ptr<decision::Client> client,
                                                          std::string provider);

// Keeps every extracted kind; makes no call.
class keepExtractedKinds : public StageOneClassifier {
 public:
  base::Result<std::vector<decision::Choice>> Classify(const base::Context& ctx, std::string_view scene_id,
                                                       const std::vector<ClassificationItem>& items) override;
  ClassificationSpend Spend() const override { return {}; }
};

// The normalised names of the screenplay's characters and locations.
class foundational {
 public:
  explicit foundational(const tolq::Story& story);
  bool holds(const std::vector<std::string>& names) const;

 private:
  std::set<std::string> names_;
};

// Retypes or drops the scene's claims in place by the classifier's choices.
base::Error classifyClaims(const base::Context& ctx, StageOneClassifier& classifier, std::string_view scene_id,
                           std::string_view source_hash, const tolq::Story& story,
                           const std::vector<claimEvent>& events, const claimIdentities& identities,
                           PendingSceneClaims* claims);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLASSIFIER_H_
