// DesignCommissionStore is the commission half of the engine's durable
// store: the engine serves commissions only when the object it was given as
// its Store also implements this. Records are exchanged whole, by value;
// every write is durable before it returns; unknown ids answer an Error
// "not_found". The clips go through the Store's PutArtifact, GetArtifact and
// DeleteArtifact. The sealed spool is the one implementation outside tests.
#ifndef SYNTH_COMMISSION_STORE_H_
#define SYNTH_COMMISSION_STORE_H_

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/commission.h"

namespace synth {

// The answer of a bind: the record bound under the key, and whether this
// call bound it.
struct BoundCommission {
  DesignCommissionRecord record;
  bool created = false;
};

class DesignCommissionStore {
 public:
  virtual ~DesignCommissionStore() = default;
  // Binds record under key when the key is unbound; otherwise stores nothing
  // and answers the record already bound.
  virtual base::Result<BoundCommission> BindDesignCommission(const base::Context& ctx, const std::string& key,
                                                             const DesignCommissionRecord& record) = 0;
  virtual base::Result<DesignCommissionRecord> GetDesignCommission(const base::Context& ctx, const std::string& id) = 0;
  // Every record, in any order.
  virtual base::Result<std::vector<DesignCommissionRecord>> ListDesignCommissions(const base::Context& ctx) = 0;
  // Deletes the record (and frees its key).
  virtual base::Error RemoveDesignCommission(const base::Context& ctx, const std::string& id) = 0;
  // Replaces the stored record with the same id.
  virtual base::Error UpdateDesignCommission(const base::Context& ctx, const DesignCommissionRecord& record) = 0;
};

}  // namespace synth

#endif  // SYNTH_COMMISSION_STORE_H_
