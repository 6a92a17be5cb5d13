// Reads a run keeps. While a KeptReads for a package lives, this process
// keeps what it reads of that package and reuses it as long as it is
// provably the same: the read model and (through the stage-one layer) the
// stage-one snapshot, digests and contexts for as long as the package's
// committed head stays the same (a commit of the run, or of anyone else,
// makes the next read read again), and each analysis document's decoded
// form for as long as the document's bytes stay the same. Without one,
// every read reads the package afresh. A run of analyses makes one for its
// package, so that checks repeated for each entity (staleness of the
// earlier scenes, a scene's inputs, its stage-one context) cost a look-up
// once the package has been read at its head. Safe from several threads.
//
//   tools::tolqpkg::KeptReads kept(root);          // for the whole run
//   base::Result<Model> m = ReadModel(root);       // read once per head
#ifndef TOOLS_TOLQ_KEPTREADS_H_
#define TOOLS_TOLQ_KEPTREADS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "tolqprotocol/transaction/committed_head.h"

namespace tools::tolqpkg {

// Keeps the reads of the package at root (the path as the run names it)
// from its construction to its destruction. Scopes may nest; the reads are
// kept while any of them lives. Not copyable.
class KeptReads {
 public:
  explicit KeptReads(std::string root);
  ~KeptReads();
  KeptReads(const KeptReads&) = delete;
  KeptReads& operator=(const KeptReads&) = delete;

 private:
  std::string root_;
};

// The number of the live scope that keeps root's reads, or 0 when none
// does. Each scope has its own number, so what was kept under an ended
// scope is never reused by a later one.
uint64_t keptScope(const std::string& root);

// The committed head of root now when its reads are kept: none when no
// scope keeps them, or the package has no committed head, or it cannot be
// read (the reader then reads afresh and reports the failure itself).
std::optional<tolq::CommittedHead> keptHead(const base::Context& ctx, const std::string& root);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_KEPTREADS_H_
