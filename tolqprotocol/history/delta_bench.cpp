// The cost of resolving a snapshot manifest that lies 31 delta records above
// its full copy, the deepest chain a package may hold, against reading the
// same manifest from a full copy. The manifest of size n lists n served
// files; each record changes three of them. A resolution reads and checks
// every record and the full copy; after the first, the process's memo
// (manifest_memo.h) holds the top manifest's bytes for that chain, so
// nothing is rebuilt: BM_ResolveChain31Rebuilt shows the resolution that
// rebuilds all 31 levels, as the first read of a head after a start does,
// or one whose manifest the memo has let go. Also: the JSON preflight that
// every base manifest passes, against the strict decoder reading the same
// bytes; and a manifest's encoding on one thread against its encoding in
// parts on the worker pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/json_preflight.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace {

using namespace tolq;
namespace fs = std::filesystem;

std::string Digest(int64_t n) { return base::DigestText(std::to_string(n)); }

// The manifest of level; a chain of its own for each salt.
StorySnapshotManifest Manifest(int64_t n, int level, int64_t salt = 0) {
  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  std::vector<StorySnapshotFile>& files = m.files.emplace();
  files.push_back({"info.json", Digest(-1 - salt), 900});
  for (int64_t i = 0; i < n - 2; ++i) {
    // Level L changes files 3(L-1) to 3(L-1)+2; later levels keep them.
    const int64_t changed_at = i / 3 + 1;
    const int64_t version = changed_at <= level ? changed_at : 0;
    files.push_back({base::Sprintf("story/scene/scene_%026d/scene.json", i), Digest(i * 100 + version), 1000 + i});
  }
  files.push_back({"text.fountain", Digest(-2), 120000});
  return m;
}

void Put(const std::string& root, const std::string& rel, std::string_view bytes) {
  const fs::path path = fs::path(root) / rel;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A package holding a full copy of level 0 and records for levels 1 to 31;
// gives the digests by level.
std::vector<std::string> BuildChain(const std::string& root, int64_t n, int64_t salt = 0) {
  std::vector<std::string> digests;
  StorySnapshotManifest previous;
  for (int level = 0; level <= 31; ++level) {
    StorySnapshotManifest m = Manifest(n, level, salt);
    const std::string bytes = *jsonx::Marshal(m);
    digests.push_back(base::DigestText(bytes));
    if (level == 0) {
      if (writeHistoryObject(root, HistoryObjectKind::kSnapshot, digests[0], bytes, nullptr)) std::abort();
    } else {
      StorySnapshotDelta d = computeSnapshotDelta(digests[level], digests[level - 1], previous, m);
      if (d.Validate()) std::abort();
      const std::string record = *jsonx::Marshal(d);
      Put(root, snapshotDeltaRecordPath(d.target, record), record);
    }
    previous = std::move(m);
  }
  return digests;
}

void BM_ResolveFullCopy(benchmark::State& state) {
  base::ScopedTempDir dir;
  const std::vector<std::string> digests = BuildChain(dir.path(), state.range(0));
  for (auto _ : state) {
    auto r = resolveSnapshot(base::Background(), dir.path(), digests[0], nullptr);
    if (!r.ok()) std::abort();
    benchmark::DoNotOptimize(r->data);
  }
  state.counters["depth"] = 0;
}

void BM_ResolveChain31(benchmark::State& state) {
  base::ScopedTempDir dir;
  const std::vector<std::string> digests = BuildChain(dir.path(), state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    auto r = resolveSnapshot(base::Background(), dir.path(), digests[31], nullptr);
    if (!r.ok() || r->meta.depth != 31) std::abort();
    bytes = static_cast<int64_t>(r->data.size());
    benchmark::DoNotOptimize(r->data);
  }
  state.counters["depth"] = 31;
  state.counters["manifest_bytes"] = static_cast<double>(bytes);
}

// The chains BM_ResolveChain31Rebuilt has made in this process.
int64_t g_chains = 0;

// The resolution of a chain the process has kept nothing of: each
// iteration resolves a chain of its own, made untimed, and rebuilds every
// level from the full copy.
void BM_ResolveChain31Rebuilt(benchmark::State& state) {
  std::optional<base::ScopedTempDir> dir;
  for (auto _ : state) {
    state.PauseTiming();
    dir.reset();
    dir.emplace();
    const std::vector<std::string> digests = BuildChain(dir->path(), state.range(0), ++g_chains);
    state.ResumeTiming();
    auto r = resolveSnapshot(base::Background(), dir->path(), digests[31], nullptr);
    if (!r.ok() || r->meta.depth != 31) std::abort();
    benchmark::DoNotOptimize(r->data);
  }
  dir.reset();
  state.counters["depth"] = 31;
}

// A second resolution in one read session: the session's resolver already
// holds the head.
void BM_ResolveChain31Cached(benchmark::State& state) {
  base::ScopedTempDir dir;
  const std::vector<std::string> digests = BuildChain(dir.path(), state.range(0));
  SnapshotResolver resolver;
  if (!resolver.resolve(base::Background(), dir.path(), digests[31]).ok()) std::abort();
  for (auto _ : state) {
    auto r = resolver.resolve(base::Background(), dir.path(), digests[31]);
    if (!r.ok()) std::abort();
    benchmark::DoNotOptimize(r->data);
  }
}

std::string ManifestBytes(int64_t n) { return *jsonx::Marshal(Manifest(n, 0)); }

void BM_PreflightManifest(benchmark::State& state) {
  const std::string bytes = ManifestBytes(state.range(0));
  for (auto _ : state) {
    if (preflightSnapshotJSON(bytes, false)) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_DecodeManifest(benchmark::State& state) {
  const std::string bytes = ManifestBytes(state.range(0));
  for (auto _ : state) {
    StorySnapshotManifest m;
    if (jsonx::Unmarshal(bytes, &m)) std::abort();
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// A manifest's stored form: jsonx on one thread, against the encoding that
// parts a large manifest out to the worker pool.
void BM_EncodeManifest(benchmark::State& state) {
  const StorySnapshotManifest m = Manifest(state.range(0), 0);
  for (auto _ : state) benchmark::DoNotOptimize(jsonx::Marshal(m));
}

void BM_EncodeManifestInParts(benchmark::State& state) {
  const StorySnapshotManifest m = Manifest(state.range(0), 0);
  for (auto _ : state) benchmark::DoNotOptimize(encodeStorySnapshotManifest(m));
}

BENCHMARK(BM_EncodeManifest)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeManifestInParts)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveFullCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveChain31)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveChain31Rebuilt)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ResolveChain31Cached)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreflightManifest)->Arg(1000)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeManifest)->Arg(1000)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
