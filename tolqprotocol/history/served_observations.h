// ServedObservations: what the readers of one read session (read_session.h)
// saw of the package's served files, the file information and digest of
// each, by package path. The snapshot reader (package_reader.h) records into
// it and consults it; it knows nothing of locks or sessions. The workers of
// one reader may use it at once: the paths are spread over shards by hash,
// each under its own mutex, so eight workers recording a file each rarely
// wait on one another. Each shard keeps its paths and digests in blocks of
// its own that are freed at once with it, rather than a few allocations a
// record.
#ifndef TOLQPROTOCOL_HISTORY_SERVED_OBSERVATIONS_H_
#define TOLQPROTOCOL_HISTORY_SERVED_OBSERVATIONS_H_

#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/store/servedcache.h"

namespace tolq {

// What a reader saw of one served file.
struct ServedObservation {
  FileInfo info;
  std::string digest;

  bool operator==(const ServedObservation&) const = default;
};

class ServedObservations {
 public:
  ServedObservations() = default;
  ServedObservations(const ServedObservations&) = delete;
  ServedObservations& operator=(const ServedObservations&) = delete;

  // The observation recorded for a package path, if any.
  std::optional<ServedObservation> observed(std::string_view rel) const;
  // Records (replaces) the observation of a package path.
  void recordObserved(std::string_view rel, ServedObservation observation);

  // One observation for recordAll, by reference: rel and digest must
  // outlive the call.
  struct Record {
    std::string_view rel;
    FileInfo info;
    std::string_view digest;
  };
  // Records each of records as recordObserved would one after another (a
  // later record of a path replaces an earlier one), taking each shard's
  // lock once: a reader that settles a whole tree's reads at once. A large
  // batch fills the shards on the worker pool.
  void recordAll(std::vector<Record> records);
  // A copy of every observation, by package path.
  std::map<std::string, ServedObservation> observedSnapshot() const;
  // Every observation, by package path, handed over: none is left recorded
  // and the shards' blocks are freed. For a holder that is done reading.
  std::map<std::string, ServedObservation> takeObserved();

 private:
  static constexpr size_t kShards = 16;
  struct Entry {
    FileInfo info;
    std::pmr::string digest;
  };
  using Observed = std::pmr::map<std::pmr::string, Entry, std::less<>>;
  struct shard {
    mutable std::mutex mu;                      // guards arena and observed
    std::pmr::monotonic_buffer_resource arena;  // holds observed's nodes, paths and digests
    Observed observed{&arena};
  };
  // Records an observation in s, whose lock is held, given it, the first
  // entry not before rel; returns the entry recorded.
  static Observed::iterator recordAt(shard& s, Observed::iterator it, std::string_view rel, const FileInfo& info,
                                     std::string_view digest);
  static size_t shardIndex(std::string_view rel);
  shard& shardOf(std::string_view rel);
  const shard& shardOf(std::string_view rel) const;

  shard shards_[kShards];
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SERVED_OBSERVATIONS_H_
