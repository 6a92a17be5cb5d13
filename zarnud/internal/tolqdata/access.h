// What every part of the daemon's story-data layer shares: its sentinel
// errors, the daemon log it writes degraded reads to, the one read of a
// package's read model and the one gate every story write passes. The read
// model comes from the per-package read state (readstate.h), kept while the
// package's committed head stays the same and its story files unchanged;
// everything else is read as the package is when the call runs, and writes
// are story transactions of the library, which serialises them. Safe from
// several threads.
//
//   base::Error err = tolqdata::editStoryData(ctx, root, [&](tolq::StoryDataDraft* d) {
//     return tolq::StageStoryDocument(ctx, d, id, casting);
//   }, change);
//   if (base::Is(err, tolqdata::ErrLedgerNotV3())) { ... an older package ... }
#ifndef ZARNUD_INTERNAL_TOLQDATA_ACCESS_H_
#define ZARNUD_INTERNAL_TOLQDATA_ACCESS_H_

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/readmodel/model.h"

namespace zarnud::tolqdata {

// "character not found".
const base::Error& ErrCharacterNotFound();
// "no scene with that id in this package".
const base::Error& ErrSceneNotFound();
// "package story ledger is not v3; regenerate it".
const base::Error& ErrLedgerNotV3();

// The ledger schema every write of this layer needs.
inline constexpr char kLedgerV3[] = "tolq.ledger.v3";

// Receives one line of the daemon's standard log.
using LogFunc = std::function<void(const std::string& line)>;

// Sends the layer's log lines to log from now on; the daemon sets its
// standard log at start-up. Until then (and for an empty function) lines go
// to the error stream.
void SetLog(LogFunc log);

// Writes one line through the function SetLog installed, made fit by
// logging::LogLineText: a line quotes a request's project path, so its
// control characters are escaped and it is bounded.
void logLine(const std::string& line);

// The package's read model, shared and never changed: readState's model and
// errors ("read model: %w" around the library's error).
base::Result<std::shared_ptr<const tolq::Model>> model(const base::Context& ctx, const std::string& root);

// The write gate: the library's retrying EditStoryData runs edit on a
// fresh draft per attempt and commits change, and each attempt, under the
// hold on the story lock its draft opens with, first requires the story
// ledger to be "tolq.ledger.v3" ("read story ledger: %w" when it cannot be
// read, a missing one included; "%w (found %q)" with ErrLedgerNotV3()
// otherwise). An error of the gate or of edit ends the write at once and
// commits nothing.
base::Error editStoryData(const base::Context& ctx, const std::string& root,
                          const std::function<base::Error(tolq::StoryDataDraft* draft)>& edit,
                          const tolq::LedgerChange& change);

// How model reads a package; tests count or fail the reads with it.
using ModelReader = std::function<base::Result<tolq::Model>(const base::Context& ctx, const std::string& root)>;

// Puts reader in place of the library's ReadModel for its lifetime, and
// empties the read-state cache when it begins and ends; for tests, set
// while no other test reads a model.
class ScopedModelReaderForTesting {
 public:
  explicit ScopedModelReaderForTesting(ModelReader reader);
  ~ScopedModelReaderForTesting();
  ScopedModelReaderForTesting(const ScopedModelReaderForTesting&) = delete;
  ScopedModelReaderForTesting& operator=(const ScopedModelReaderForTesting&) = delete;

 private:
  ModelReader previous_;
};

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_ACCESS_H_
