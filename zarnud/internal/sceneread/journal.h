// Journal is the sealed, crash-safe record of every scene read: one
// document held in memory and, on disk, one file sealed with AES-256-GCM in
// a private folder that one open journal owns at a time. Prepare stores a
// plan, Admit starts it under a client's admission key, Transition, Finish,
// Resume and Retire move it on; Get, List and Execution read it back. Every
// change is written (temporary file, sync, rename, folder sync) before it is
// visible or answered, and every answer is a copy the caller owns.
//
// A Journal is safe from several threads: each operation holds the
// journal's one mutex from its start to its answer, the file write and both
// syncs included, so operations run one after another. Errors are the eight
// sentinels of errors.h, or the caller's context error when the context had
// already ended before the operation began.
//
//   auto journal = sceneread::Journal::Open(home + "/scene-reads", key, sceneread::DaemonOptions());
//   if (!journal.ok()) return journal.error();
//   auto summary = (*journal)->Prepare(ctx, plan);
//   auto admitted = (*journal)->Admit(ctx, summary->id, summary->digest, key, false);
#ifndef ZARNUD_INTERNAL_SCENEREAD_JOURNAL_H_
#define ZARNUD_INTERNAL_SCENEREAD_JOURNAL_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/fsys.h"
#include "base/result.h"
#include "zarnud/internal/sceneread/document.h"
#include "zarnud/internal/sceneread/records.h"

namespace sceneread {

class Journal {
 public:
  // Opens the journal in dir with a 32-byte key: makes dir private (mode
  // 0700, no link on its path), takes the owner lock on its "owner.lock" and
  // reads its "journal" file, writing an empty one on the first use of the
  // folder. ErrInvalidInput for bad arguments (nothing is created),
  // ErrOwned when another open holds the folder, ErrStorage for a folder or
  // file that cannot be trusted or read, ErrCapacity when even the empty
  // document does not fit. The key is copied.
  static base::Result<std::unique_ptr<Journal>> Open(const std::string& dir, std::string_view key,
                                                     const Options& options);

  // Closes the journal if Close was not called.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Wipes the key and releases the owner lock; ErrStorage when the owner
  // file cannot be closed (the journal is closed all the same). A second
  // call does nothing.
  base::Error Close();

  // Stores a new plan in state "prepared" with fresh record, scene media,
  // take and media ids; the caller's plan is not changed. A full journal
  // gives up its oldest completed or retired record for the new one, and
  // refuses with ErrCapacity when it has none.
  base::Result<Summary> Prepare(const base::Context& ctx, const Plan& plan);

  // Admits a prepared record under an admission key (trimmed of white
  // space) when plan_digest is its plan digest; the same key and consent
  // again answer the record as it is now, with newly_admitted false.
  base::Result<Admission> Admit(const base::Context& ctx, const std::string& id, const std::string& plan_digest,
                                std::string_view admission_key, bool unpriced_consent);

  // The record's summary.
  base::Result<Summary> Get(const base::Context& ctx, const std::string& id);

  // The summaries of the records of one scope digest (all when empty), in
  // order of preparation.
  base::Result<std::vector<Summary>> List(const base::Context& ctx, const std::string& scope_digest);

  // The record's plan with each voice's reference audio in place, and its
  // summary.
  base::Result<ExecutionView> Execution(const base::Context& ctx, const std::string& id);

  // Moves line `line` of a running, partial or indeterminate record to
  // `state`, proved by `proof` where the target needs one. revision is the
  // record's revision as the caller last saw it.
  base::Result<Summary> Transition(const base::Context& ctx, const std::string& id, uint64_t revision, int64_t line,
                                   std::string_view state, const std::string& generation_id,
                                   const std::string& content_hash, const std::string& engine_request_digest,
                                   const std::optional<ReceiptProof>& proof);

  // Ends a record's run as "completed" (every line recorded; the plan
  // becomes compact), "partial" or "indeterminate".
  base::Result<Summary> Finish(const base::Context& ctx, const std::string& id, uint64_t revision,
                               std::string_view state);

  // Reopens a partial record whose lines are all pending, recorded or
  // failed without work, for the admission and plan digest the client holds.
  base::Result<Summary> Resume(const base::Context& ctx, const std::string& id, const std::string& plan_digest,
                               const std::string& admission_id, uint64_t revision);

  // Takes a finished record, or a prepared one past its expiry, out of
  // service: its plan becomes compact and its unrecorded lines "retired". A
  // retired record is answered as it is, nothing written.
  base::Result<Summary> Retire(const base::Context& ctx, const std::string& id, uint64_t revision);

 private:
  Journal() = default;

  // The gate of every operation: the context's error, ErrClosed, ErrStorage
  // when unusable.
  base::Error ready(const base::Context& ctx) const;
  // Reads the journal file; writes the empty document when the owner file
  // was created by this open and no journal file exists.
  base::Error load(bool created);
  // Validates, seals and writes next, then holds it.
  base::Error persist(internal::Document next);
  // Replaces the journal file with bytes, crash-safely.
  base::Error atomicWrite(std::string_view bytes);
  // Closes with mu_ held.
  base::Error closeLocked();
  // The index of the record with this id, or -1.
  int64_t find(const std::string& id) const;
  // The current instant of the journal's clock.
  synth::Instant now() const;
  // The revision check and the record of the common frame of a change:
  // ErrNotFound or ErrConflict.
  base::Result<int64_t> changeable(const std::string& id, uint64_t revision) const;
  // Persists next, whose record at index has been changed, with that
  // record's revision raised; answers its summary.
  base::Result<Summary> commit(internal::Document next, int64_t index);

  std::mutex mu_;
  std::string dir_;
  std::array<unsigned char, 32> key_{};
  Options options_;
  base::File owner_;
  internal::Document doc_;
  bool closed_ = false;
  bool unusable_ = false;
};

}  // namespace sceneread

#endif  // ZARNUD_INTERNAL_SCENEREAD_JOURNAL_H_
