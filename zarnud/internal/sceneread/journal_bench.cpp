// One line change on a full journal (4,096 records of eight lines, all but
// the running one completed and compact) beside its floor measured in the
// same run: encoding that document canonically, sealing it and writing it
// through the file seam (temporary file, write, sync, rename, folder sync).
// What the change adds is the copy of the document and its validation.
// Counters: "ratio" (Transition over the floor, to be kept within 3),
// "floor_ms" and "file_mb".
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/benchtime_testing.h"
#include "base/context.h"
#include "base/fsys.h"
#include "zarnud/internal/sceneread/document.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/sceneread/journal_testing.h"
#include "zarnud/internal/sceneread/seal.h"

namespace sceneread {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 4096;
constexpr int kLines = 8;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "journal_bench: %s\n", what.c_str());
  std::abort();
}

void check(const base::Error& err, const char* what) {
  if (err) fail(std::string(what) + ": " + err.message());
}

// The full journal, written once: a template run to completion and one
// left running are made by a real journal, then the completed one is
// copied under fresh ids and keys.
struct Fixture {
  std::string root;
  std::string dir;
  Options options;
  internal::Document doc;
  std::string running_id;
};

const Fixture& fixture() {
  static const Fixture* f = [] {
    auto* out = new Fixture;
    out->root = benchtest::TempDirRemovedAtExit("/tmp/sceneread-bench-XXXXXX");
    out->dir = out->root + "/scene-reads";
    TestClock clock;
    out->options = DaemonOptions();
    out->options.clock = clock.Fn();
    base::Context ctx;
    {
      auto j = Journal::Open(out->dir, kTestKey, out->options);
      if (!j.ok()) fail(j.error().message());
      std::vector<PlannedLine> lines;
      for (int i = 0; i < kLines; ++i) {
        lines.push_back(RenderedLine("dialogue_" + std::to_string(i), "A line of some length, as a scene has."));
      }
      for (int r = 0; r < 2; ++r) {
        Summary s = *(*j)->Prepare(ctx, TestPlan(clock, lines));
        s = (*j)->Admit(ctx, s.id, s.digest, "key-" + std::to_string(r), false)->summary;
        if (r == 0) {
          for (int i = 0; i < kLines; ++i) s = RecordLine(**j, s, i);
          if (!(*j)->Finish(ctx, s.id, s.revision, kCompleted).ok()) fail("finish");
        } else {
          s = *(*j)->Transition(ctx, s.id, s.revision, 0, kLineIntent, "", "", EngineDigest("r"), std::nullopt);
          ReceiptProof p = ProofFor(s.lines[0], kSourceEngine);
          p.generation_id = "gen-bench";
          s = *(*j)->Transition(ctx, s.id, s.revision, 0, kLineAccepted, "gen-bench", "", "", p);
          out->running_id = s.id;
        }
      }
    }
    internal::Document made = ReadDocument(out->dir, kTestKey, out->options.identity);
    const internal::Record done = made.records[0];
    const internal::Record running = made.records[1];
    out->doc.records.reserve(kRecords);
    for (int r = 0; r < kRecords - 1; ++r) {
      internal::Record copy = done;
      std::string id = done.summary.id.substr(0, done.summary.id.size() - 6) + std::to_string(100000 + r);
      copy.plan.id = copy.plan.scene_take_id = copy.summary.id = copy.summary.scene_take_id = id;
      copy.key_hash = Hash("key-" + id);
      out->doc.records.push_back(std::move(copy));
    }
    out->doc.records.push_back(running);
    if (!internal::validateDocument(out->doc, out->options)) fail("the built document is not valid");
    WriteSealedDocument(out->dir, kTestKey, out->options.identity, out->doc);
    return out;
  }();
  return *f;
}

// The least work a change needs: the canonical bytes, the seal, and one
// durable replacement of the file.
void floorWrite(const Fixture& f, const std::string& target, const internal::Key& key) {
  base::FileSystem& fs = base::Fs();
  base::Result<std::string> json = internal::Canonical(f.doc);
  if (!json.ok()) fail("encode");
  base::Result<std::string> sealed = internal::sealFile(key, f.options.identity, *json);
  if (!sealed.ok()) fail("seal");
  std::string temp = target + ".tmp";
  base::Result<base::File> file = fs.Open(temp, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!file.ok()) fail(file.error().message());
  check(fs.WriteAll(*file, *sealed), "write");
  check(fs.Sync(*file), "sync");
  check(fs.Close(*file), "close");
  check(fs.Rename(temp, target), "rename");
  base::Result<base::File> dir = fs.Open(target.substr(0, target.rfind('/')), O_RDONLY | O_DIRECTORY, 0);
  if (!dir.ok()) fail(dir.error().message());
  check(fs.Sync(*dir), "sync folder");
  check(fs.Close(*dir), "close folder");
}

double secondsOf(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_TransitionOverFloor(benchmark::State& state) {
  const Fixture& f = fixture();
  auto j = Journal::Open(f.dir, kTestKey, f.options);
  if (!j.ok()) fail(j.error().message());
  internal::Key key{};
  std::copy(kTestKey.begin(), kTestKey.end(), key.begin());
  const std::string floor_target = f.root + "/floor-journal";
  base::Context ctx;
  Summary s = *(*j)->Get(ctx, f.running_id);
  double change = 0, floor = 0;
  bool undecided = false;
  for (auto _ : state) {
    floor += secondsOf([&] { floorWrite(f, floor_target, key); });
    const double took = secondsOf([&] {
      // The line goes back and forth between accepted and indeterminate.
      base::Result<Summary> next =
          undecided ? (*j)->Transition(ctx, s.id, s.revision, 0, kLineAccepted, "gen-bench", "", "",
                                       ProofFor(s.lines[0], kSourceEngine))
                    : (*j)->Transition(ctx, s.id, s.revision, 0, kLineIndeterminate, "", "", "", std::nullopt);
      if (!next.ok()) fail(next.error().message());
      s = std::move(*next);
    });
    undecided = !undecided;
    change += took;
    state.SetIterationTime(took);
  }
  state.counters["ratio"] = change / floor;
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
  state.counters["file_mb"] = static_cast<double>(FileBytes(f.dir + "/journal").size()) / (1 << 20);
}
BENCHMARK(BM_TransitionOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace sceneread

BENCHMARK_MAIN();
