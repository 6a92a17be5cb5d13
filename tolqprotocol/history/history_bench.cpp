// Capture and verification of a story snapshot of 5,000 files and 200 MB,
// each beside a peer measured in the same run that does only the file work
// underneath:
//   first capture (blobs and manifest written, flushed)  vs  writing and
//                                                            flushing copies;
//   capture again (every blob already stored)            vs  reading every
//                                                            stored blob back;
//   verification (every blob hashed, eight workers)      vs  hashing them on
//                                                            one thread;
//   served-file check against the manifest               vs  the same.
// The tree lives under /tmp for the run and is removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/fileio.h"
#include "base/sha256.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/atomic.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;
constexpr int kLarge = 500;                      // files of about 364 KB
constexpr int64_t kSmallSize = 4096;             // the other 4,500 files
constexpr int64_t kTotal = 200LL * 1000 * 1000;  // 200 MB

std::string g_root;
std::map<std::string, std::string> g_files;
tolq::LedgerSnapshotReference g_ref;

void MakeTree() {
  char tmpl[] = "/tmp/zarnu-history-bench-XXXXXX";
  g_root = ::mkdtemp(tmpl);
  const int64_t large = (kTotal - (kFiles - kLarge) * kSmallSize) / kLarge;
  uint64_t seed = 88172645463325252ULL;
  auto fill = [&](int64_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int64_t i = 0; i + 8 <= n; i += 8) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      std::memcpy(s.data() + i, &seed, 8);
    }
    return s;
  };
  g_files["text.fountain"] = fill(kSmallSize);
  g_files["info.json"] = fill(kSmallSize);
  // kLarge scenes, each with its document and one take; the rest are
  // small documents spread over the same scenes.
  auto scene = [](int i) {
    char id[64];
    std::snprintf(id, sizeof id, "story/scene/scene_%026d", i % kLarge);
    return std::string(id);
  };
  for (int i = 0; i < kLarge; ++i) {
    g_files[scene(i) + "/scene.json"] = fill(kSmallSize);
    g_files[scene(i) + "/audio/take.wav"] = fill(large);
  }
  for (int i = 0; static_cast<int>(g_files.size()) < kFiles; ++i) {
    g_files[scene(i) + "/part-" + std::to_string(i) + ".json"] = fill(kSmallSize);
  }
  for (const auto& [path, bytes] : g_files) {
    fs::create_directories(fs::path(g_root) / fs::path(path).parent_path());
    std::ofstream(fs::path(g_root) / path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

int64_t TreeBytes() {
  int64_t n = 0;
  for (const auto& [path, bytes] : g_files) n += static_cast<int64_t>(bytes.size());
  return n;
}

base::Result<tolq::CapturedSnapshot> CaptureLocked() {
  auto lock = tolq::AcquireStoryLock(base::Background(), g_root, tolq::StoryLockMode::kExclusive);
  if (!lock.ok()) return lock.error();
  tolq::StoryReadSession session(**lock);
  auto c = tolq::captureStorySnapshotFromBase(base::Background(), g_root, &session, {}, {}, g_files, {}, std::nullopt);
  if (c.ok()) {
    if (base::Error err = session.staged().sync()) return err;
  }
  return c;
}

void BM_CaptureFirst(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(fs::path(g_root) / "history" / "blobs");
    fs::remove_all(fs::path(g_root) / "history" / "snapshots");
    state.ResumeTiming();
    auto c = CaptureLocked();
    if (!c.ok()) state.SkipWithError(c.error().message().c_str());
    g_ref = c->ref;
  }
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

// Peer: each file's bytes written to a temporary file, flushed and linked
// under its digest's name, with one directory flush at the end.
void BM_CaptureFirstPeer(benchmark::State& state) {
  const fs::path dir = fs::path(g_root) / "peer";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
    for (const auto& [path, bytes] : g_files) {
      const std::string name = (dir / base::Sha256Hex(bytes)).string();
      const std::string tmp = name + ".tmp";
      int fd = ::open(tmp.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
      ::fsync(fd);
      ::close(fd);
      ::link(tmp.c_str(), name.c_str());
      ::unlink(tmp.c_str());
    }
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(d);
    ::close(d);
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

void BM_CaptureAgain(benchmark::State& state) {
  for (auto _ : state) {
    auto c = CaptureLocked();
    if (!c.ok() || !(c->ref == g_ref)) state.SkipWithError("capture differs");
  }
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

// Peer: reading every stored blob back whole and comparing it.
void BM_CaptureAgainPeer(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [path, bytes] : g_files) {
      auto r = base::ReadFile(g_root + "/history/blobs/sha256/" + base::Sha256Hex(bytes));
      if (!r.ok() || *r != bytes) state.SkipWithError("blob differs");
    }
  }
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

void BM_Verify(benchmark::State& state) {
  for (auto _ : state) {
    auto m = tolq::verifyStorySnapshotLocked(base::Background(), g_root, nullptr, g_ref.path, g_ref.digest);
    if (!m.ok()) state.SkipWithError(m.error().message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

// Peer: one thread streaming every blob through SHA-256.
void BM_VerifyPeer(benchmark::State& state) {
  std::string buf(262144, '\0');
  for (auto _ : state) {
    for (const auto& [path, bytes] : g_files) {
      const std::string name = g_root + "/history/blobs/sha256/" + base::Sha256Hex(bytes);
      int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      base::Sha256 h;
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
      ::close(fd);
      benchmark::DoNotOptimize(h.Final());
    }
  }
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

void BM_ServedCheck(benchmark::State& state) {
  for (auto _ : state) {
    base::Error err =
        tolq::checkStoryDataAgainstSnapshotLocked(base::Background(), g_root, nullptr, g_ref.path, g_ref.digest);
    if (err) state.SkipWithError(err.message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

BENCHMARK(BM_CaptureFirst)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CaptureFirstPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CaptureAgain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CaptureAgainPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VerifyPeer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ServedCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeTree();
  benchmark::AddCustomContext(
      "tree", std::to_string(g_files.size()) + " files, " + std::to_string(TreeBytes()) + " bytes under " + g_root);
  // The verification and check benchmarks need a captured tree even when
  // run alone.
  if (auto c = CaptureLocked(); c.ok()) g_ref = c->ref;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
