// The committed media reads on a package of 5,000 served files with 200 MB
// of audio, each beside a floor measured in the same run:
//   ReadMedia of one take: the served-file check alone (lock, ledger and
//     the comparison of every served file with the head snapshot), which
//     the read must run; ratio target 1.2.
//   ReadVisualReferenceImageByID and ReadAudioAssets: the same reads on a
//     copy of the package whose audio files are a thousand times smaller,
//     so binary assets must be carried by reference; ratio target 2.
// Counters: "ratio" (the read over its floor) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "base/context.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/media/audio_assets.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/media/visual_reference.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolq::storetest::TestID;

constexpr int kFiles = 5000;
constexpr int kAudioFiles = 20;
constexpr int64_t kAudioBytes = 10 << 20;  // 20 files of 10 MiB: 200 MiB

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "media_bench: %s\n", err.message().c_str());
  std::abort();
}

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The two-scene story with a character profile, one visual reference, one
// voice take with its audio and media entry, 20 audio files of
// audio_bytes each, and events up to 5,000 files, imported as one change.
struct BenchPackage {
  base::ScopedTempDir dir;
  std::string reference_id;
  std::string media_id;

  explicit BenchPackage(int64_t audio_bytes) {
    mediatest::BindTypes();
    const claimstest::TwoScene story = claimstest::MakeTwoScene();
    std::map<std::string, std::string> files = tolq::plainStoryFiles(story.files);
    tolq::Info info;
    info.id = story.story_id;
    info.title = "Bench";
    info.created_at = info.updated_at = "2026-01-01T00:00:00Z";
    files["info.json"] = claimstest::Encode(info);
    tolq::CharacterProfile bob;
    bob.id = story.bob;
    bob.name = "BOB";
    files["story/character/" + bob.id + "/character.json"] = claimstest::Encode(bob);
    const std::string png = mediatest::PNG(64, 64);
    tolq::VisualReference ref = mediatest::Reference("character", bob.id, 1, "image/png", png, 64, 64);
    reference_id = ref.id;
    files["assets/visual/character/" + bob.id + "/references/" + ref.id + ".json"] = claimstest::Encode(ref);
    files[ref.image.path] = png;
    for (int i = 0; i < kAudioFiles; ++i) {
      files["assets/audio/music_" + std::to_string(i) + ".wav"] = std::string(audio_bytes, static_cast<char>('a' + i));
    }
    tolq::VoiceTakeRecording r = mediatest::Recording(story.action1, 1, std::string(audio_bytes, 't'));
    r.take.content_hash = base::DigestText(r.audio);
    media_id = r.take.media_asset_id;
    files["story/event/" + story.action1 + "/audio/" + r.take.id + ".json"] = claimstest::Encode(r.take);
    const std::string audio_path = "assets/events/" + story.action1 + "/audio/" + r.take.id + ".wav";
    files[audio_path] = r.audio;
    for (int i = 100; static_cast<int>(files.size()) < kFiles; ++i) {
      tolq::Event e;
      e.id = TestID("action_", i);
      e.text = "Event " + std::to_string(i) + " " + std::string(150, 'x');
      files["story/event/" + e.id + "/event.json"] = claimstest::Encode(e);
    }
    base::Result<tolq::LedgerChange> first =
        tolq::commitInitialStoryData(base::Background(), dir.path(), files, {}, drafttest::Change(1, "import"));
    if (!first.ok()) Fail(first.error());
    base::Result<tolq::MediaAsset> entry = tolq::prepareMedia(media_id, audio_path, r.audio, r.media, {});
    if (!entry.ok()) Fail(entry.error());
    if (base::Error err = tolq::RegisterMedia(base::Background(), dir.path(), *entry)) Fail(err);
  }
};

BenchPackage& Big() {
  static BenchPackage* p = new BenchPackage(kAudioBytes);
  return *p;
}

BenchPackage& Small() {
  static BenchPackage* p = new BenchPackage(kAudioBytes / 1000);
  return *p;
}

// The served-file check of ReadMedia's committed read, alone.
double ServedCheckSeconds(const std::string& root) {
  const base::Context ctx = base::Background();
  auto t0 = Clock::now();
  auto lock = tolq::acquireStoryReadLockRecovered(ctx, root);
  if (!lock.ok()) Fail(lock.error());
  tolq::StoryReadSession session(**lock);
  auto ledger = tolq::readRecoveryLedger(root);
  if (!ledger.ok()) Fail(ledger.error());
  const tolq::LedgerChange& head = (**ledger).changes.back();
  if (base::Error err =
          tolq::checkStoryDataAgainstSnapshotLocked(ctx, root, &session, head.snapshot.path, head.snapshot.digest)) {
    Fail(err);
  }
  return Seconds(t0);
}

void BM_ReadMediaTake(benchmark::State& state) {
  BenchPackage& pkg = Big();
  ServedCheckSeconds(pkg.dir.path());  // the first check fills the served-file cache
  double total = 0, floor = 0;
  int64_t n = 0;
  for (auto _ : state) {
    floor += ServedCheckSeconds(pkg.dir.path());
    auto t0 = Clock::now();
    base::Result<std::string> bytes = tolq::ReadMedia(base::Background(), pkg.dir.path(), pkg.media_id);
    const double took = Seconds(t0);
    if (!bytes.ok()) Fail(bytes.error());
    state.SetIterationTime(took);
    total += took;
    ++n;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(n) * 1000;
  state.counters["ratio"] = total / floor;
}

// The same read on the big package and, as the floor, on the small one.
template <class Read>
void RatioToSmallCopy(benchmark::State& state, const Read& read) {
  BenchPackage& big = Big();
  BenchPackage& small = Small();
  read(big);
  read(small);
  double total = 0, floor = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto f0 = Clock::now();
    read(small);
    floor += Seconds(f0);
    auto t0 = Clock::now();
    read(big);
    const double took = Seconds(t0);
    state.SetIterationTime(took);
    total += took;
    ++n;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(n) * 1000;
  state.counters["ratio"] = total / floor;
}

void BM_ReadVisualReferenceImageByID(benchmark::State& state) {
  RatioToSmallCopy(state, [](BenchPackage& pkg) {
    base::Result<std::string> img =
        tolq::ReadVisualReferenceImageByID(base::Background(), pkg.dir.path(), pkg.reference_id);
    if (!img.ok()) Fail(img.error());
    benchmark::DoNotOptimize(img);
  });
}

void BM_ReadAudioAssets(benchmark::State& state) {
  RatioToSmallCopy(state, [](BenchPackage& pkg) {
    base::Result<tolq::AudioAssetInventory> inv = tolq::ReadAudioAssets(base::Background(), pkg.dir.path());
    if (!inv.ok()) Fail(inv.error());
    if (inv->line_takes.size() != 1) std::abort();
    benchmark::DoNotOptimize(inv);
  });
}

BENCHMARK(BM_ReadMediaTake)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadVisualReferenceImageByID)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadAudioAssets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
