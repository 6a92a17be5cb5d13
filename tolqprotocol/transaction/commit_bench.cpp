// A one-file authored edit committed on packages of 500, 5,000 and 20,000
// served files with ledgers of 100 and 10,000 changes, beside a floor
// measured in the same run: two eight-worker hashing passes over the served
// files (the base check and publication's observation), one decode, two
// validations and one encoding of the ledger, and the commit's number of
// flushes times one measured flush. The floor is measured right before each
// commit, on the package and ledger that commit meets, so that a machine
// busier at one moment than another weighs on both alike, and its flushes
// are the ones that very commit made; its mean is the floor. Counters:
// "ratio" (mean commit time over the floor), "floor_ms", "syncs" (the mean
// number of flushes of a timed commit) and "max_syncs" (the most any timed
// commit made, which must not grow with the package).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/forwarding_fs_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/first_import.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ID(const char* prefix, uint64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%026llu", static_cast<unsigned long long>(n));
  return std::string(prefix) + digits;
}

tolq::LedgerChange Template(uint64_t n, const char* kind) {
  tolq::LedgerChange c;
  c.id = ID("change_", n);
  c.at = "2026-01-02T03:04:05Z";
  c.kind = kind;
  c.actor = "bench";
  return c;
}

void Put(const std::string& root, const std::string& rel, const std::string& bytes) {
  std::filesystem::path p = root + "/" + rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A package with files served files and a ledger of changes changes, all
// naming the imported snapshot.
struct BenchPackage {
  base::ScopedTempDir dir;
  std::map<std::string, std::string> files;

  BenchPackage(int n_files, int n_changes) {
    files["text.fountain"] = "INT. HALL - DAY\n";
    files["info.json"] = "{\"title\":\"Bench\"}\n";
    for (int i = 0; static_cast<int>(files.size()) < n_files; ++i) {
      files["story/scene/" + ID("scene_", i) + "/scene.json"] =
          "{\"slugline\":\"INT. ROOM " + std::to_string(i) + " - DAY\",\"text\":\"" + std::string(200, 'x') + "\"}\n";
    }
    base::Result<tolq::LedgerChange> first =
        tolq::commitInitialStoryData(base::Background(), dir.path(), files, {}, Template(1, "import"));
    if (!first.ok()) std::abort();
    tolq::Ledger ledger;
    ledger.schema_version = std::string(tolq::kLedgerSchemaVersion);
    ledger.changes.push_back(*first);
    for (int i = 2; i <= n_changes; ++i) {
      tolq::LedgerChange c = Template(i, "authoredEdit");
      c.seq = i;
      c.parent_seq = i - 1;
      c.snapshot = first->snapshot;
      ledger.changes.push_back(c);
    }
    Put(dir.path(), "story/ledger.json", *jsonx::Marshal(ledger));
  }
};

// Counts the flushes of the calls it passes on; adds nothing else to them.
// Opens beneath a directory, batches of small reads beneath one and
// batches of syncs go through in one step, as without it.
class FlushCounter final : public base::BatchForwardingFileSystem {
 public:
  base::Error Sync(const base::File& file) override {
    syncs.fetch_add(1, std::memory_order_relaxed);
    return ForwardingFileSystem::Sync(file);
  }
  std::vector<base::Error> SyncAll(std::span<const base::File> files) override {
    syncs.fetch_add(static_cast<int>(files.size()), std::memory_order_relaxed);
    return BatchForwardingFileSystem::SyncAll(files);
  }
  std::atomic<int> syncs{0};
};

// One measured flush of a small file.
double FsyncSeconds(const std::string& dir) {
  const std::string path = dir + "/fsync-probe";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  double total = 0;
  const int reps = 20;
  for (int i = 0; i < reps; ++i) {
    if (::write(fd, "x", 1) != 1) std::abort();
    auto t0 = Clock::now();
    ::fsync(fd);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  ::close(fd);
  ::unlink(path.c_str());
  return total / reps;
}

// The floor's work apart from the flushes.
double FloorSeconds(const std::string& root, const std::map<std::string, std::string>& files) {
  std::vector<std::string> paths;
  for (const auto& [p, b] : files) paths.push_back(root + "/" + p);
  std::string ledger_bytes;
  {
    std::ifstream in(root + "/story/ledger.json", std::ios::binary);
    ledger_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto t0 = Clock::now();
  for (int pass = 0; pass < 2; ++pass) {
    (void)tolq::forEachConcurrently(base::Background(), static_cast<int64_t>(paths.size()),
                                    [&](int64_t i) { (void)tolq::streamSnapshotDigest(paths[i]); });
  }
  tolq::Ledger ledger;
  if (jsonx::Unmarshal(ledger_bytes, &ledger)) std::abort();
  (void)ledger.Validate();
  (void)ledger.Validate();
  benchmark::DoNotOptimize(jsonx::Marshal(ledger));
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_OneFileAuthoredEdit(benchmark::State& state) {
  const int n_files = static_cast<int>(state.range(0));
  const int n_changes = static_cast<int>(state.range(1));
  BenchPackage pkg(n_files, n_changes);
  const std::string edited = "story/scene/" + ID("scene_", 0) + "/scene.json";
  uint64_t next = static_cast<uint64_t>(n_changes) + 1;
  // The proposed files are the caller's: they are made before the clock
  // starts and handed over whole.
  auto propose = [&](uint64_t n) {
    std::map<std::string, std::string> files = pkg.files;
    files[edited] = "{\"slugline\":\"EDIT " + std::to_string(n) + "\"}\n";
    return files;
  };
  auto commit = [&](uint64_t n, std::map<std::string, std::string> files) {
    return tolq::commitExistingStoryDataWithPreparedActionAtBase(base::Background(), pkg.dir.path(), std::move(files),
                                                                 {}, std::nullopt, 0, {}, Template(n, "authoredEdit"),
                                                                 nullptr);
  };
  // The first commit on the imported package raises its format marker, a
  // step later commits do not repeat: it is made before the clock runs.
  if (!commit(next, propose(next)).ok()) std::abort();
  ++next;
  double floor = 0;
  double total = 0;
  int64_t syncs = 0;
  int max_syncs = 0;
  int64_t iterations = 0;
  for (auto _ : state) {
    const double work = FloorSeconds(pkg.dir.path(), pkg.files);
    const double flush = FsyncSeconds(pkg.dir.path());
    std::map<std::string, std::string> files = propose(next);
    FlushCounter counting;
    double took = 0;
    {
      base::ScopedFileSystemForTesting use(counting);
      auto t0 = Clock::now();
      if (!commit(next, std::move(files)).ok()) std::abort();
      took = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ++next;
    state.SetIterationTime(took);
    const int made = counting.syncs.load();
    floor += work + made * flush;
    total += took;
    syncs += made;
    max_syncs = std::max(max_syncs, made);
    ++iterations;
  }
  const double n = iterations > 0 ? static_cast<double>(iterations) : 1;
  state.counters["syncs"] = static_cast<double>(syncs) / n;
  state.counters["max_syncs"] = max_syncs;
  state.counters["floor_ms"] = floor / n * 1000;
  state.counters["ratio"] = floor > 0 ? total / floor : 0;
}

BENCHMARK(BM_OneFileAuthoredEdit)
    ->ArgsProduct({{500, 5000, 20000}, {100, 10000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
