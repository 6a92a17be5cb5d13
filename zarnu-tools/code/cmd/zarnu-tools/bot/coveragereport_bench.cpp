// bot coverage-report without a provider, as the router hands it out, on an
// imported package of 300 scenes whose scenes, characters and places were
// all analysed by the mock and whose stored report is stale (rebuilt every
// iteration), beside its floor measured in the same run: the first-pass
// check and the report assembly called directly. Counters: "ratio" (the
// command over its floor) and "floor_ms".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/staleness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/router.h"
#include "zarnu-tools/code/src/bot/coverage/assemble.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"

namespace {

namespace commands = tools::botcmd::commands;
using Clock = std::chrono::steady_clock;

// Ends the process at once, since timings of a failed command would mean nothing.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "coveragereport_bench: %s\n", why.c_str());
  std::exit(1);
}

// Drops everything written.
class discard : public tools::logging::Writer {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

// 300 scenes over ten places, three of twelve speakers in each.
std::string screenplay() {
  std::string f = "Title: Long Night\n\n";
  for (int i = 0; i < 300; ++i) {
    // Scene 4 gives "INT. PLACE 4 - NIGHT". Ten is even, so a place keeps one time of day
    // throughout, while INT and EXT vary for it.
    f += base::Sprintf("%s. PLACE %d - %s\n\nThe room waits.\n\n", i % 3 ? "INT" : "EXT", i % 10,
                       i % 2 ? "DAY" : "NIGHT");
    // Offsets 0, 5 and 10 stay distinct modulo 12, so a scene never repeats a speaker: scene 4 has
    // speakers 4, 9 and 2.
    for (int k = 0; k < 3; ++k) f += base::Sprintf("SPEAKER %d\nLine %d of scene %d.\n\n", (i + k * 5) % 12, k, i);
  }
  return f;
}

struct BenchPackage {
  base::ScopedTempDir dir;
  std::string path;
  std::shared_ptr<tools::botcmd::CommandHandler> handler;
};

// Built from the production factories and dependency table, so routing costs what it does in the
// real program; only the output is thrown away.
std::shared_ptr<tools::botcmd::CommandHandler> newHandler() {
  return std::make_shared<tools::botcmd::CommandHandler>(
      std::make_shared<tools::botcmd::config::DefaultProviderFactory>(),
      std::make_shared<tools::botcmd::config::DefaultRegistryFactory>(), tools::botcmd::NewDependencies(), nullptr,
      std::make_shared<discard>());
}

// Routes and executes with the same options, so a timed call includes the creation of the command.
base::Error runCommand(tools::botcmd::CommandHandler& h, const std::string& name, std::vector<std::string> args) {
  commands::CommandOptions options;
  options.Args = std::move(args);
  base::Result<std::shared_ptr<commands::Command>> cmd =
      h.Route(base::Background(), name, std::make_shared<discard>(), options);
  if (!cmd.ok()) return cmd.error();
  return (*cmd)->Execute(base::Background(), options);
}

const BenchPackage& package() {
  // Set up once on first use and never deleted, so the directory and handler stay valid for every
  // later benchmark run. The analyses must precede the report, which depends on them.
  static BenchPackage* pkg = [] {
    auto* p = new BenchPackage();
    ::setenv("ZARNU_HOME", (p->dir.path() + "/home").c_str(), 1);
    p->path = tools::graph::ImportFountain(p->dir.path(), "long", screenplay());
    p->handler = newHandler();
    for (const char* kind : {"analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"}) {
      if (base::Error err = runCommand(*p->handler, kind, {"--provider", "mock", p->path})) {
        Fail(std::string(kind) + ": " + err.message());
      }
    }
    // Every analysis present: the gate lets the report through.
    if (base::Error err = runCommand(*p->handler, "coverage-report", {p->path})) Fail(err.message());
    return p;
  }();
  return *pkg;
}

// Times the first-pass check and the report assembly without the router or command around them.
double floorSeconds(const BenchPackage& pkg) {
  // Initialised before the clock starts, so building the table is not counted in the floor.
  static const commands::CommandContext cc = [] {
    commands::CommandContext c;
    c.Deps = tools::botcmd::NewDependencies();
    return c;
  }();
  const auto t0 = Clock::now();
  base::Result<commands::Readiness> r =
      commands::checkFirstPass(base::Background(), pkg.path, commands::currentScenePrompt(base::Background(), &cc),
                               tools::bot::AnalysisStore{pkg.path});
  if (!r.ok()) Fail(r.error().message());
  // An incomplete pass would make the floor measure a different case from the command, which needs
  // a complete one.
  if (!r->Ready()) Fail("the first pass is not complete");
  tools::bot::coverage::AssembleOptions options;
  // Mirrors the --force given to the timed command, so both sides rebuild the report.
  options.Force = true;
  base::Result<tools::bot::coverage::CoverageReport> report =
      tools::bot::coverage::AssembleCoverageReport(base::Background(), pkg.path, options);
  if (!report.ok()) Fail(report.error().message());
  // Keeps the compiler from dropping a report that nothing else reads.
  benchmark::DoNotOptimize(report->scenes.data());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_CoverageReportCommand(benchmark::State& state) {
  const BenchPackage& pkg = package();
  double total = 0, floor = 0;
  for (auto _ : state) {
    // Floor and command alternate within each iteration, so a slow spell of the machine weighs on
    // both sums. The floor stays out of the reported time, which is set by hand below.
    floor += floorSeconds(pkg);
    const auto t0 = Clock::now();
    base::Error err = runCommand(*pkg.handler, "coverage-report", {"--force", pkg.path});
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (err) Fail(err.message());
    state.SetIterationTime(took);
    total += took;
  }
  // Mean floor per iteration, from seconds to milliseconds: 0.6 s over 30 iterations gives 20.
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  // Both sums cover the same iterations, so no division by their number is needed: 0.9 s over 0.6
  // s gives 1.5.
  state.counters["ratio"] = total / floor;
}

// Manual time is required because the loop body also runs the floor; the two-second minimum counts
// the command's time alone.
BENCHMARK(BM_CoverageReportCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
