// Spool is the engine's durable, sealed store: one file per record, binding
// and blob in one directory, each sealed under the spool key (seal.h) with
// its entry name as associated data, so nothing in the directory can be read
// without the key and no entry can stand in for another. Every write passes
// the file seam (0600 temporary file, sync, rename, directory sync) before
// it returns, whatever the context says. Entry names come only from checked
// ids: "g-<id>" records, "b-<hmac of the key>" bindings, "a-<id>" blobs,
// "c-<id>" commissions and "d-<hmac of the key>" their bindings; any other id
// is not found without a file-system call.
//
// Records load into memory at Open, indexed by creation time, by state
// "queued" and by their earliest expiry, so Due is cheap when nothing is
// due. "LOCK" is flock'ed for the spool's life: a second opener is refused.
// An entry that fails to authenticate fails Open, naming it; a record that
// no binding names (an interrupted Put or bind) and blobs that no record, no
// commission and no LoRA index lists are removed at Open. Safe from several threads.
//
//   auto spool = synth::Spool::Open(dir, key);
//   if (!spool.ok()) return spool.error();
//   (*spool)->Put(ctx, "key", binding);
#ifndef SYNTH_SPOOL_H_
#define SYNTH_SPOOL_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/fsys.h"
#include "synth/commission_store.h"
#include "synth/seal.h"
#include "synth/store.h"

namespace synth {

class Spool final : public Store, public DesignCommissionStore {
 public:
  // Opens (creating when missing, mode 0700, its parent synced) the spool in
  // dir under key.
  static base::Result<std::unique_ptr<Spool>> Open(const std::string& dir, std::string_view key);
  ~Spool() override;

  base::Result<std::vector<Generation>> Due(const base::Context& ctx, const Instant& now) override;
  base::Result<std::optional<Generation>> Get(const base::Context& ctx, const std::string& id) override;
  base::Result<Blob> GetArtifact(const base::Context& ctx, const std::string& id) override;
  // By creation time, then id.
  base::Result<std::vector<Generation>> List(const base::Context& ctx) override;
  // A taken key answers the record's current state. The record and the
  // binding are both durable before it returns.
  base::Result<PutResult> Put(const base::Context& ctx, const std::string& key, const Binding& binding) override;
  base::Error PutArtifact(const base::Context& ctx, const std::string& id, const std::string& media_type,
                          const std::string& bytes) override;
  base::Result<std::vector<Generation>> Queued(const base::Context& ctx) override;
  // Also drops the record's binding, freeing its key.
  base::Error Remove(const base::Context& ctx, const std::string& id) override;
  base::Error UpdateGeneration(const base::Context& ctx, const std::string& id, const Generation& g) override;
  bool CanDeleteArtifact() const override { return true; }
  base::Error DeleteArtifact(const base::Context& ctx, const std::string& id) override;

  // The record first, then its binding: Open removes a record without one.
  base::Result<BoundCommission> BindDesignCommission(const base::Context& ctx, const std::string& key,
                                                     const DesignCommissionRecord& record) override;
  base::Result<DesignCommissionRecord> GetDesignCommission(const base::Context& ctx, const std::string& id) override;
  base::Result<std::vector<DesignCommissionRecord>> ListDesignCommissions(const base::Context& ctx) override;
  base::Error RemoveDesignCommission(const base::Context& ctx, const std::string& id) override;
  base::Error UpdateDesignCommission(const base::Context& ctx, const DesignCommissionRecord& record) override;

 private:
  using TimeKey = std::pair<int64_t, int32_t>;  // unix seconds, nanoseconds
  using OrderKey = std::pair<TimeKey, std::string>;

  Spool(std::string dir, Sealer sealer) : dir_(std::move(dir)), sealer_(std::move(sealer)) {}

  base::Error load();
  base::Result<std::string> readEntry(const std::string& name) const;
  base::Error writeEntry(const std::string& name, std::string_view plaintext);
  base::Error removeEntry(const std::string& name);
  base::Error syncDir();
  // Puts g into the maps and indices (replacing an earlier version).
  void indexLocked(const Generation& g);
  void unindexLocked(const std::string& id);

  const std::string dir_;
  const Sealer sealer_;
  base::File lock_;

  std::mutex mu_;  // guards everything below and orders writes
  std::map<std::string, Generation> records_;
  std::map<std::string, std::string> binding_of_;                        // id -> binding entry name
  std::map<std::string, std::pair<std::string, std::string>> bindings_;  // entry name -> digest, id
  std::set<std::string> blobs_;                                          // artifact ids stored
  std::set<OrderKey> by_creation_;
  std::set<OrderKey> queued_;
  std::set<OrderKey> by_due_;
  std::map<std::string, TimeKey> due_of_;
  std::map<std::string, DesignCommissionRecord> commissions_;
  std::map<std::string, std::string> commission_binding_of_;  // id -> binding entry name
  std::map<std::string, std::string> commission_bindings_;    // entry name -> id
};

}  // namespace synth

#endif  // SYNTH_SPOOL_H_
