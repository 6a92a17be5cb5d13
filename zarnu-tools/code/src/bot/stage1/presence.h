// The measured presence gate: before a pending person appearance may stand,
// the decision service is asked whether the named entity is bodily in the
// scene; only a "present" answer from the measured provider and build at
// or above the measured cutoff keeps it, every other appearance becomes a
// pending reference of the same words. Without a measured model no
// appearance is kept (unmeasuredPresence). A gate keeps a running account
// and serves one command run on one thread.
//
//   base::Result<::providercatalog::MeasuredModel> rec = PresenceRecord(catalog);
//   auto gate = NewMeasuredPresence(client, *rec);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRESENCE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRESENCE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "providercatalog/catalog.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/ledger/presence_runs.h"
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::bot::stage1 {

// The evidence version of the shipped presence question.
inline constexpr std::string_view kPresenceEvidenceVersion = "presence-scene-text-v1";

// The running account of a presence gate.
struct PresenceSpend {
  int64_t calls = 0;
  double cost_usd = 0;
  std::string provider;
  std::string model;
  std::optional<tolq::PresenceRun> policy;
  std::vector<tolq::PresenceAnswer> answers;

  // The spend since an earlier snapshot of the same account.
  PresenceSpend since(const PresenceSpend& earlier) const;
};

class StageOnePresence {
 public:
  virtual ~StageOnePresence() = default;
  // Whether the appearance stands in the scene whose text is given.
  virtual base::Result<bool> Present(const base::Context& ctx, std::string_view scene_text,
                                     const tolq::EntityAppearance& appearance) = 0;
  virtual PresenceSpend Spend() const = 0;
};

// "no measured record for the shipped presence question".
const base::Error& ErrNoPresenceRecord();

// The one measured record of the shipped presence question.
base::Result<::providercatalog::MeasuredModel> PresenceRecord(const ::providercatalog::Catalog& catalog);

// The gate over a decision client and a measured record.
class MeasuredPresence : public StageOnePresence {
 public:
  base::Result<bool> Present(const base::Context& ctx, std::string_view scene_text,
                             const tolq::EntityAppearance& appearance) override;
  PresenceSpend Spend() const override { return spend_; }

 private:
  friend base::Result<std::shared_ptr<MeasuredPresence>> NewMeasuredPresence(std::shared_ptr<decision::Client>,
                                                                             const ::providercatalog::MeasuredModel&);
  std::shared_ptr<decision::Client> client_;
  ::providercatalog::MeasuredModel record_;
  PresenceSpend spend_;
};

// Refuses a record that did not measure the shipped question.
base::Result<std::shared_ptr<MeasuredPresence>> NewMeasuredPresence(std::shared_ptr<decision::Client> client,
                                                                    const ::providercatalog::MeasuredModel& record);

// Keeps no appearance; makes no call.
class unmeasuredPresence : public StageOnePresence {
 public:
  base::Result<bool> Present(const base::Context& ctx, std::string_view scene_text,
                             const tolq::EntityAppearance& appearance) override;
  PresenceSpend Spend() const override { return {}; }
};

// The pending reference that stands for an appearance.
base::Result<tolq::Reference> entityReference(const tolq::EntityAppearance& appearance);

// Asks about each entity appearance and turns the refused ones into
// references, in place.
base::Error gatePresence(const base::Context& ctx, StageOnePresence& gate, std::string_view scene_text,
                         PendingSceneClaims* claims);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRESENCE_H_
