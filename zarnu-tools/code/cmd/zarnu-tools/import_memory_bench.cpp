// The peak memory of a first import, as a user runs it: the built program's
// "parser parse --output <new package> <script>" in a process of its own,
// whose maximum resident size the kernel reports when it ends. The floor is
// the input itself (an import must hold the script), so the figure is a
// ratio to the input's size:
//   ratio          the process's peak over the input's size;
//   import_ratio   the peak less the program's own start (the same program
//                  answering "parser version", measured in the same run)
//                  over the input's size: what the import adds.
// Inputs: 15,000 one-line action paragraphs in one scene (about 250 KiB,
// the case where the package holds the most per byte of script), and a
// feature-length script: the corpus's Brick & Steel (shared/corpus,
// ZARNU_CORPUS_DIR) repeated to 120 pages of 250 words, each copy's scenes
// marked apart. Counters also give the input's KiB and the peaks in MiB.
// Packages live under $ZARNU_BENCH_DIR, else the current directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string benchRoot() {
  const char* env = std::getenv("ZARNU_BENCH_DIR");
  std::string root = env && *env ? env : fs::current_path().string();
  std::string dir = root + "/.import-memory-bench-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir + "/home");
  return dir;
}

const std::string& root() {
  static const std::string* dir = new std::string(benchRoot());
  return *dir;
}

// What one run of the program left: its exit status and its peak.
struct Run {
  int status = -1;
  double peak_bytes = 0;
  double seconds = 0;
};

// Runs the program with args, its home in the bench folder and its output
// discarded, and waits for it.
Run runTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZARNU_TOOLS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = {"HOME=" + root() + "/home", "ZARNU_HOME=" + root() + "/home/.zarnu",
                                  "PATH=/usr/bin:/bin", "NO_COLOR=1"};
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) std::abort();
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024;  // KiB on Linux
  return run;
}

// The peak of the program doing nothing but start and answer.
double baselineBytes() {
  static const double peak = [] {
    double least = 0;
    for (int i = 0; i < 3; ++i) {
      Run r = runTool({"parser", "version"});
      if (r.status != 0) std::abort();
      least = i == 0 ? r.peak_bytes : std::min(least, r.peak_bytes);
    }
    return least;
  }();
  return peak;
}

std::string write(const std::string& name, const std::string& text) {
  const std::string path = root() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string manyParagraphs() {
  std::string s = "Title: Many Lines\n\nINT. ROOM - DAY\n\n";
  char line[32];
  for (int i = 0; i < 15000; ++i) {
    std::snprintf(line, sizeof line, "Beat %05d goes\n\n", i);
    s += line;
  }
  return write("many-paragraphs.fountain", s);
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The corpus folder: ZARNU_CORPUS_DIR, else the nearest shared/corpus
// above the source tree; empty when there is none.
std::string corpusDir() {
  if (const char* env = std::getenv("ZARNU_CORPUS_DIR"); env != nullptr && *env != '\0') return env;
  for (fs::path up = fs::path(ZARNU_SOURCE_DIR).parent_path(); !up.empty(); up = up.parent_path()) {
    if (isDir((up / "shared" / "corpus").string())) return (up / "shared" / "corpus").string();
    if (up == up.root_path()) break;
  }
  return "";
}

size_t words(const std::string& s) {
  std::istringstream in(s);
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

// Brick & Steel's body repeated until the script holds 120 pages of 250
// words; after each heading of a copy an action line names the copy, as
// the scenes of a real script differ.
std::string featureScript() {
  const std::string dir = corpusDir();
  if (dir.empty()) return "";
  std::ifstream in(dir + "/Brick-and-Steel.fountain", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t start = s.find("EXT. BRICK'S PATIO");
  if (start == std::string::npos) return "";
  const std::string body = s.substr(start);
  std::string out = s;
  for (int copy = 2; words(out) < 120 * 250; ++copy) {
    out += "\n";
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
      out += line + "\n";
      if (line.rfind("EXT.", 0) == 0 || line.rfind("INT.", 0) == 0) out += "\nReel " + std::to_string(copy) + ".\n";
    }
  }
  return write("feature.fountain", out);
}

void importPeak(benchmark::State& state, const std::string& script) {
  if (script.empty()) {
    state.SkipWithError("no shared/corpus beside the repository and no ZARNU_CORPUS_DIR");
    return;
  }
  const double input = static_cast<double>(fs::file_size(script));
  const double base = baselineBytes();
  double peak = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string pkg = root() + "/pkg-" + std::to_string(n++) + ".tolq";
    Run r = runTool({"parser", "parse", "--output", pkg, script});
    if (r.status != 0) {
      state.SkipWithError("the import failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    peak = std::max(peak, r.peak_bytes);
    state.PauseTiming();
    fs::remove_all(pkg);
    state.ResumeTiming();
  }
  state.counters["input_KiB"] = input / 1024;
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["start_MiB"] = base / (1 << 20);
  state.counters["ratio"] = peak / input;
  state.counters["import_ratio"] = (peak - base) / input;
}

void BM_ImportPeakMemory15000Paragraphs(benchmark::State& state) {
  static const std::string* script = new std::string(manyParagraphs());
  importPeak(state, *script);
}
BENCHMARK(BM_ImportPeakMemory15000Paragraphs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ImportPeakMemoryFeatureScript(benchmark::State& state) {
  static const std::string* script = new std::string(featureScript());
  importPeak(state, *script);
}
BENCHMARK(BM_ImportPeakMemoryFeatureScript)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(root());
  return 0;
}
