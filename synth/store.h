// Store is the engine's durable store of generation records, idempotency
// bindings and artifact blobs, as the engine relies on it. Every operation
// takes a context first; writes complete once begun. Implementations must be
// safe for concurrent use and make Put atomic per key. The sealed spool
// (spool.h) is the one implementation outside tests.
#ifndef SYNTH_STORE_H_
#define SYNTH_STORE_H_

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/record.h"

namespace synth {

// What the store binds to an idempotency key.
struct Binding {
  std::string digest;
  Generation generation;
};

// The answer of Put: the binding that holds the key and whether this call
// created it.
struct PutResult {
  Binding binding;
  bool created = false;
};

// A blob and its media type.
struct Blob {
  std::string bytes;
  std::string media_type;
};

class Store {
 public:
  virtual ~Store() = default;

  // Every record whose record expiry, or one of whose artifact expiries, is
  // set and not after now.
  virtual base::Result<std::vector<Generation>> Due(const base::Context& ctx, const Instant& now) = 0;
  // The current record of id; std::nullopt when there is none.
  virtual base::Result<std::optional<Generation>> Get(const base::Context& ctx, const std::string& id) = 0;
  // The blob stored under id; an Error "not_found" when there is none.
  virtual base::Result<Blob> GetArtifact(const base::Context& ctx, const std::string& id) = 0;
  // Every record, tombstones included.
  virtual base::Result<std::vector<Generation>> List(const base::Context& ctx) = 0;
  // Binds key to binding and stores its record when the key is unbound;
  // otherwise stores nothing and answers the existing binding.
  virtual base::Result<PutResult> Put(const base::Context& ctx, const std::string& key, const Binding& binding) = 0;
  // Stores bytes under id.
  virtual base::Error PutArtifact(const base::Context& ctx, const std::string& id, const std::string& media_type,
                                  const std::string& bytes) = 0;
  // Every record in state "queued".
  virtual base::Result<std::vector<Generation>> Queued(const base::Context& ctx) = 0;
  // Removes the record; an Error "not_found" when it is gone.
  virtual base::Error Remove(const base::Context& ctx, const std::string& id) = 0;
  // Replaces the stored record of id whole.
  virtual base::Error UpdateGeneration(const base::Context& ctx, const std::string& id, const Generation& g) = 0;
  // Whether DeleteArtifact is offered.
  virtual bool CanDeleteArtifact() const { return false; }
  // Deletes one blob; an Error "not_found" when it is gone.
  virtual base::Error DeleteArtifact(const base::Context& ctx, const std::string& id);
};

}  // namespace synth

#endif  // SYNTH_STORE_H_
