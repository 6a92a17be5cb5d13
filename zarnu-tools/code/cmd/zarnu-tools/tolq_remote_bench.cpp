// The cost of sharing a long package history through the storage Git
// plane, against Git's own commands on the same history and the same plane
// in the same run. The history is made as a user makes it: the bundled
// sample (or the screenplay at $ZARNU_BENCH_SCRIPT) imported, "tolq init", then a "tolq checkpoint" after each
// re-import of the script with one scene changed, up to 25, 100 and 400
// checkpoints. The plane is the storage stand-in (git http-backend behind
// the bearer check) on 127.0.0.1; each measured command is the built
// program (or git) in a process of its own, whose wall time and peak
// resident size are taken when it ends:
//   BM_FirstPush/N   "tolq push" of the history to a new repository, beside
//                    "git push" of the same branches to another;
//   BM_LaterPush/N   the same when the remote already has all but the last
//                    checkpoint;
//   BM_Clone/N       "tolq clone" of the pushed history, beside "git clone".
// Counters: tolq_s and git_s (wall), ratio (tolq_s over git_s), tolq_MiB and
// git_MiB (peaks; a peak is never below what this process holds when the
// command starts, bench_MiB) and over_git_MiB. At the end the growth of each from 100
// to 400 checkpoints is printed beside Git's. The history is built once per
// run, in a folder under $ZARNU_BENCH_DIR (else the current directory) that
// holds a copy of it at each size asked for and is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/gitplane/standin_testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kKey = "bench-storage-key";

std::string makeRoot() {
  const char* env = std::getenv("ZARNU_BENCH_DIR");
  const std::string base = env && *env ? env : fs::current_path().string();
  const std::string dir = base + "/.tolq-remote-bench-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir + "/home");
  return dir;
}

const std::string& root() {
  static const std::string* dir = new std::string(makeRoot());
  return *dir;
}

// The plane, made on first use and stopped (its folder removed) at the end.
std::unique_ptr<tools::gitplane::StorageStandIn>& plane() {
  static auto* s = new std::unique_ptr<tools::gitplane::StorageStandIn>();
  return *s;
}
tools::gitplane::StorageStandIn& storage() {
  // Git's own push of a feature-length script's long history runs past the
  // tests' bound on each git run of the stand-in: here the bound is an hour.
  if (!plane()) plane() = std::make_unique<tools::gitplane::StorageStandIn>(kKey, std::chrono::hours(1));
  return *plane();
}

// What one process did: its exit status, wall time, peak and output.
struct Run {
  int status = -1;
  double seconds = 0;
  double peak_bytes = 0;
  std::string out;
};

// Runs argv with env, its standard output kept (in a file), its error
// stream discarded, and waits for it.
Run run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = args;
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envs = env;
  std::vector<char*> cenv;
  for (std::string& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string out_path = root() + "/out.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A child started from this process has its peak begin at this process's
  // high-water mark (the kernel keeps it across the exec), which the
  // stand-in's buffers raise: both are brought down to what is resident
  // now, so that the peak measured is the child's own.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  Run r;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) std::abort();
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024;  // KiB on Linux
  std::ifstream in(out_path);
  std::stringstream ss;
  ss << in.rdbuf();
  r.out = ss.str();
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

// What this process holds now.
double residentBytes() {
  std::ifstream in("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  in >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

std::vector<std::string> toolEnv() {
  return {"HOME=" + root() + "/home", "ZARNU_HOME=" + root() + "/home/.zarnu", "PATH=/usr/bin:/bin", "NO_COLOR=1",
          "ZARNU_STORAGE_ENDPOINT=" + storage().URL()};
}

// Git with no configuration of the machine, the bearer header set through
// its environment.
std::vector<std::string> gitEnv() {
  return {"HOME=" + root() + "/home",
          "PATH=/usr/bin:/bin",
          "GIT_CONFIG_NOSYSTEM=1",
          "GIT_CONFIG_GLOBAL=/dev/null",
          "GIT_CONFIG_COUNT=1",
          "GIT_CONFIG_KEY_0=http.extraHeader",
          "GIT_CONFIG_VALUE_0=Authorization: Bearer " + kKey,
          "GIT_AUTHOR_NAME=b",
          "GIT_AUTHOR_EMAIL=b@localhost",
          "GIT_COMMITTER_NAME=b",
          "GIT_COMMITTER_EMAIL=b@localhost"};
}

Run tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZARNU_TOOLS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, toolEnv());
}

Run git(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, gitEnv());
}

// Ends the run, taking away what it made.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tolq_remote_bench: %s\n", what.c_str());
  plane().reset();
  fs::remove_all(root());
  std::exit(1);
}

void must(const Run& r, const std::string& what) {
  if (r.status != 0) fail(what + " failed");
}

// The script with an action line added after the heading of scene
// (round modulo the number of scenes), naming the round.
std::string rewrite(const std::string& script, int round) {
  std::istringstream in(script);
  std::vector<std::string> lines;
  std::vector<size_t> headings;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("INT.", 0) == 0 || line.rfind("EXT.", 0) == 0) headings.push_back(lines.size());
    lines.push_back(line);
  }
  if (headings.empty()) fail("the sample has no scene heading");
  const size_t at = headings[static_cast<size_t>(round) % headings.size()];
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i] + "\n";
    if (i == at) out += "\nRound " + std::to_string(round) + " of the rewrite touches this scene.\n";
  }
  return out;
}

// The history, built once and copied at each size asked for.
class History {
 public:
  // A copy of the package at checkpoints checkpoints (built up to there
  // when needed; sizes must be asked for in growing order).
  const std::string& At(int checkpoints) {
    auto it = copies_.find(checkpoints);
    if (it != copies_.end()) return it->second;
    if (checkpoints < made_) fail("history sizes must be asked for in growing order");
    if (made_ == 0) start();
    while (made_ < checkpoints) {
      script_ = rewrite(script_, made_);
      std::ofstream(script_path_, std::ios::binary) << script_;
      must(tool({"parser", "parse", "--output", pkg_, script_path_}), "a re-import");
      must(tool({"tolq", "checkpoint", pkg_, "--message", "round " + std::to_string(made_)}), "a checkpoint");
      ++made_;
    }
    const std::string copy = root() + "/history-" + std::to_string(checkpoints);
    fs::copy(pkg_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return copies_[checkpoints] = copy;
  }

 private:
  void start() {
    const char* chosen = std::getenv("ZARNU_BENCH_SCRIPT");
    const std::string path = chosen != nullptr && *chosen != '\0'
                                 ? std::string(chosen)
                                 : std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    script_ = ss.str();
    script_path_ = root() + "/script.fountain";
    pkg_ = root() + "/package.tolq";
    std::ofstream(script_path_, std::ios::binary) << script_;
    must(tool({"providers", "install"}), "providers install");
    must(tool({"storage", "login", "--actor", "actor_bench", "--key", kKey}), "storage login");
    must(tool({"parser", "parse", "--output", pkg_, script_path_}), "the import");
    must(tool({"tolq", "init", pkg_}), "tolq init");
    made_ = 1;
  }

  std::string script_;
  std::string script_path_;
  std::string pkg_;
  int made_ = 0;
  std::map<int, std::string> copies_;
};

History& history() {
  static auto* h = new History();
  return *h;
}

// The measures of one benchmark at one size, for the growth printed last.
struct Measure {
  double tolq_s = 0;
  double git_s = 0;
};
std::map<std::string, std::map<int, Measure>>& measures() {
  static auto* m = new std::map<std::string, std::map<int, Measure>>();
  return *m;
}

std::string planeURL(const std::string& repo) { return storage().URL() + "/v1/git/bench/" + repo; }

std::string newRepo(const char* kind) {
  static int n = 0;
  const std::string name = std::string(kind) + "-" + std::to_string(n++);
  storage().CreateEmpty("bench", name);
  return name;
}

void dropRepo(const std::string& name) { fs::remove_all(storage().BarePath("bench", name)); }

std::string head(const std::string& dir, const std::string& ref) {
  Run r = git({"-C", dir, "rev-parse", ref});
  must(r, "git rev-parse " + ref);
  return r.out;
}

void report(benchmark::State& state, const char* name, const Run& ours, const Run& theirs) {
  state.counters["tolq_s"] = ours.seconds;
  state.counters["git_s"] = theirs.seconds;
  state.counters["ratio"] = ours.seconds / theirs.seconds;
  state.counters["tolq_MiB"] = ours.peak_bytes / (1 << 20);
  state.counters["git_MiB"] = theirs.peak_bytes / (1 << 20);
  state.counters["over_git_MiB"] = (ours.peak_bytes - theirs.peak_bytes) / (1 << 20);
  state.counters["bench_MiB"] = residentBytes() / (1 << 20);
  measures()[name][static_cast<int>(state.range(0))] = Measure{ours.seconds, theirs.seconds};
}

// Pushes the history at state.range(0) checkpoints to two new
// repositories, with tolq and with git; with seeded, each first gets all
// but the last checkpoint from git (not measured).
void push(benchmark::State& state, const char* name, bool seeded) {
  const std::string& pkg = history().At(static_cast<int>(state.range(0)));
  const std::string branch = git({"-C", pkg, "symbolic-ref", "--short", "HEAD"}).out;
  for (auto _ : state) {
    const std::string ours = newRepo("tolq");
    const std::string theirs = newRepo("git");
    if (seeded) {
      for (const std::string& repo : {ours, theirs}) {
        must(git({"-C", pkg, "push", "-q", planeURL(repo), "HEAD~1:refs/heads/" + branch}), "seeding the remote");
      }
    }
    git({"-C", pkg, "remote", "remove", "origin"});
    must(git({"-C", pkg, "remote", "add", "origin", planeURL(ours)}), "git remote add");
    Run t = tool({"tolq", "push", pkg});
    must(t, "tolq push");
    Run g = git({"-C", pkg, "push", "-q", planeURL(theirs), "refs/heads/*:refs/heads/*"});
    must(g, "git push");
    const std::string want = head(pkg, "HEAD");
    if (head(storage().BarePath("bench", ours), branch) != want) fail("tolq push did not deliver the branch");
    if (head(storage().BarePath("bench", theirs), branch) != want) fail("git push did not deliver the branch");
    state.SetIterationTime(t.seconds);
    report(state, name, t, g);
    dropRepo(ours);
    dropRepo(theirs);
  }
}

void BM_FirstPush(benchmark::State& state) { push(state, "first push", false); }
BENCHMARK(BM_FirstPush)->Arg(25)->Arg(100)->Arg(400)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_LaterPush(benchmark::State& state) { push(state, "later push", true); }
BENCHMARK(BM_LaterPush)->Arg(25)->Arg(100)->Arg(400)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_Clone(benchmark::State& state) {
  const std::string& pkg = history().At(static_cast<int>(state.range(0)));
  const std::string want = head(pkg, "HEAD");
  for (auto _ : state) {
    const std::string repo = newRepo("clone");
    must(git({"-C", pkg, "push", "-q", planeURL(repo), "refs/heads/*:refs/heads/*"}), "seeding the remote");
    const std::string ours = root() + "/clone-tolq";
    const std::string theirs = root() + "/clone-git";
    Run t = tool({"tolq", "clone", planeURL(repo), ours});
    must(t, "tolq clone");
    Run g = git({"clone", "-q", planeURL(repo), theirs});
    must(g, "git clone");
    if (head(ours, "HEAD") != want || head(theirs, "HEAD") != want) fail("a clone did not check out the branch");
    state.SetIterationTime(t.seconds);
    report(state, "clone", t, g);
    fs::remove_all(ours);
    fs::remove_all(theirs);
    dropRepo(repo);
  }
}
BENCHMARK(BM_Clone)->Arg(25)->Arg(100)->Arg(400)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, by_size] : measures()) {
    auto from = by_size.find(100);
    auto to = by_size.find(400);
    if (from == by_size.end() || to == by_size.end()) continue;
    std::printf("%s, growth from 100 to 400 checkpoints: tolq %.2fx, git %.2fx\n", name.c_str(),
                to->second.tolq_s / from->second.tolq_s, to->second.git_s / from->second.git_s);
  }
  plane().reset();
  fs::remove_all(root());
  return 0;
}
