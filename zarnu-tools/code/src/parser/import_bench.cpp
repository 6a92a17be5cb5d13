// Import speed against the least the disk must do for it, measured in the
// same run:
//   BM_FirstImportSample    the first import of the sample against its
//                           write floor; goal within 2x;
//   BM_UnchangedReimport    a re-import of the unchanged sample, with its
//                           flush count (no target);
//   BM_FirstImport120Pages  a first import of a 120-page script (the sample's
//                           body repeated, each copy's scenes marked apart)
//                           against its write floor; goal
//                           within 2x;
//   BM_EditedReimport120    a re-import of that script with one word changed
//                           in one action line, against the write floor of
//                           the files it writes; goal within 2x;
//   BM_EditedReimportAsHistoryGrows
//                           a one-word re-import of the sample in a package
//                           whose history holds 1,000, then 100,000, then
//                           400,000 loose objects, against the write floor
//                           of each; "grown_<n>" is its time at n objects
//                           over its time at 1,000: goal at most 1.3.
// A write floor writes the files the timed import wrote (the same sizes,
// each straight into the folder where the import left it, with the folders
// the import made) and syncs them all and their folders in one concurrent
// pass; it is measured right after each import, and "ratio" is
// the mean import time over its mean. "flushes" counts the files synced,
// "waits" the syncs the import waited for one after another (a batch synced
// at once is one wait; work overlapped on a side thread counts in full, so
// it bounds the longest chain of waits from above).
// Packages live under $ZARNU_BENCH_DIR, else the current directory; a run
// whose flush costs under 10 us (a file system in memory) refuses to report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "base/context.h"
#include "base/fileio.h"
#include "base/forwarding_fs_testing.h"
#include "base/sha256.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/options.h"
#include "zarnu-tools/code/src/parser/parse.h"
#include "zarnu-tools/code/src/parser/unicode.h"

#ifndef ZARNU_SOURCE_DIR
#define ZARNU_SOURCE_DIR "."
#endif

namespace tools::parser {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kSample[] = ZARNU_SOURCE_DIR "/samples/the-kestrel-frequency.fountain";

std::string benchDir(const std::string& name) {
  const char* env = std::getenv("ZARNU_BENCH_DIR");
  std::string root = env && *env ? env : fs::current_path().string();
  std::string dir = root + "/.import-bench-" + name + "-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The median time of 100 flushes, each of a freshly written 4 KiB file.
double flushFloor(const std::string& dir) {
  std::vector<double> t;
  std::string block(4096, 'x');
  for (int i = 0; i < 100; ++i) {
    std::string path = dir + "/floor-" + std::to_string(i);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    auto s = Clock::now();
    fsync(fd);
    t.push_back(seconds(Clock::now() - s));
    close(fd);
    unlink(path.c_str());
  }
  std::sort(t.begin(), t.end());
  return t[50];
}

// The sample's body repeated until the script holds pages pages of 250
// words. Each copy's scenes open with an action line naming the copy, as
// the scenes of a real script differ: a scene repeated word for word matches
// every copy of itself on a re-import, so it would take a new identity (and
// rewrite its files) every time. The scenes are the ones the parser finds
// (headings without INT. or EXT. included).
std::string scriptOf(int pages) {
  std::string s = *base::ReadFile(kSample);
  base::Result<ParsedScreenplay> parsed = ParseFountain(s, DefaultParseOptions());
  if (!parsed.ok()) std::abort();
  std::set<int64_t> headings;  // the sample's heading lines, from 1
  for (const ParsedScene& scene : parsed->scenes) headings.insert(scene.heading_line);
  const size_t start = s.find("FADE IN:");
  const int64_t first_line = 1 + static_cast<int64_t>(std::count(s.begin(), s.begin() + start, '\n'));
  std::string body = s.substr(start);
  std::string out = s;
  for (int copy = 2; CountWords(out) < static_cast<size_t>(pages) * 250; ++copy) {
    out += "\n";
    size_t at = 0;
    for (int64_t line_no = first_line; at < body.size(); ++line_no) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      out.append(body, at, end - at);
      out += "\n";
      if (headings.count(line_no)) out += "\nReel " + std::to_string(copy) + ".\n";
      at = end + 1;
    }
  }
  return out;
}

// Passes every call on and notes what an import writes: the bytes written
// to each file, the files synced and the waits for the disk (one a Sync,
// one a batch). Batched calls go through in one step, as without it. Each
// call only appends to a list (the maps are made once the import is done),
// so that the recording adds as little as it can to the import's time.
class WriteRecorder final : public base::BatchForwardingFileSystem {
 public:
  base::Error WriteAll(const base::File& file, std::string_view bytes) override {
    note(Kind::kWrite, file.path, static_cast<int64_t>(bytes.size()));
    return ForwardingFileSystem::WriteAll(file, bytes);
  }
  base::Error Sync(const base::File& file) override {
    syncs.fetch_add(1);
    waits.fetch_add(1);
    return ForwardingFileSystem::Sync(file);
  }
  std::vector<base::Error> SyncAll(std::span<const base::File> files) override {
    syncs.fetch_add(static_cast<int>(files.size()));
    waits.fetch_add(1);
    return BatchForwardingFileSystem::SyncAll(files);
  }
  base::Error Rename(const std::string& old_path, const std::string& new_path) override {
    base::Error err = ForwardingFileSystem::Rename(old_path, new_path);
    if (!err) note(Kind::kMove, old_path, 0, new_path);
    return err;
  }
  base::Error Link(const std::string& old_path, const std::string& new_path) override {
    base::Error err = ForwardingFileSystem::Link(old_path, new_path);
    if (!err) note(Kind::kMove, old_path, 0, new_path);
    return err;
  }
  base::Error Mkdir(const std::string& path, mode_t mode) override {
    base::Error err = ForwardingFileSystem::Mkdir(path, mode);
    if (!err) note(Kind::kMkdir, path);
    return err;
  }
  base::Error Rmdir(const std::string& path) override {
    base::Error err = ForwardingFileSystem::Rmdir(path);
    if (!err) note(Kind::kRmdir, path);
    return err;
  }

  // The files written, by the path where the import left them: a temporary
  // renamed or linked into place counts at its last name.
  std::map<std::string, int64_t> written() {
    std::lock_guard<std::mutex> hold(mu_);
    std::map<std::string, int64_t> sizes;
    std::map<std::string, std::string> moved;
    for (const Call& c : calls_) {
      if (c.kind == Kind::kWrite) sizes[c.path] += c.size;
      if (c.kind == Kind::kMove) moved[c.path] = c.to;
    }
    std::map<std::string, int64_t> out;
    for (const auto& [path, size] : sizes) {
      std::string at = path;
      for (int hops = 0; hops < 8; ++hops) {
        auto next = moved.find(at);
        if (next == moved.end()) break;
        at = next->second;
      }
      out[at] += size;
    }
    return out;
  }

  // The folders the import made and kept.
  std::set<std::string> made() {
    std::lock_guard<std::mutex> hold(mu_);
    std::set<std::string> out;
    for (const Call& c : calls_) {
      if (c.kind == Kind::kMkdir) out.insert(c.path);
      if (c.kind == Kind::kRmdir) out.erase(c.path);
    }
    return out;
  }

  std::atomic<int> syncs{0};
  std::atomic<int> waits{0};

 private:
  enum class Kind { kWrite, kMove, kMkdir, kRmdir };
  struct Call {
    Kind kind;
    std::string path;
    int64_t size = 0;
    std::string to;
  };

  void note(Kind kind, const std::string& path, int64_t size = 0, const std::string& to = "") {
    std::lock_guard<std::mutex> hold(mu_);
    calls_.push_back(Call{kind, path, size, to});
  }

  std::mutex mu_;
  std::vector<Call> calls_;  // in the order they returned
};

// The least the files an import wrote cost: the folders the import made
// (mirrored below floor_root), each file's bytes written once straight into
// the folder where the import left it, then every file and folder synced in
// one concurrent pass. Folders that were there before the import are made
// beforehand, untimed. Returns the seconds the folders, writes and syncs
// took. The files stay until the benchmark ends: ext4
// passes over inodes freed in the last minute when it allocates new ones,
// so removing thousands of them here made the next import's file creations
// scan past every one (a cost no import on a settled disk pays).
double writeFloor(const std::string& base_dir, const std::string& floor_root,
                  const std::map<std::string, int64_t>& written, const std::set<std::string>& made) {
  auto mirror = [&](const std::string& path) {
    std::string rel = fs::path(path).lexically_relative(base_dir).string();
    if (rel.empty() || rel.starts_with("..")) rel = "elsewhere";
    return floor_root + "/" + rel;
  };
  std::set<std::string> dirs;
  std::vector<std::pair<std::string, int64_t>> files;
  int n = 0;
  for (const auto& [path, size] : written) {
    std::string dir = mirror(fs::path(path).parent_path().string());
    dirs.insert(dir);
    files.emplace_back(dir + "/f" + std::to_string(n++), size);
  }
  // Parents sort before their children, so each new folder is made after
  // the one holding it; a made folder's parent is synced with the rest.
  std::set<std::string> fresh;
  for (const std::string& d : made) {
    fresh.insert(mirror(d));
    dirs.insert(mirror(fs::path(d).parent_path().string()));
  }
  for (const std::string& d : dirs) {
    if (!fresh.count(d)) fs::create_directories(d);
  }
  for (const std::string& d : fresh) {
    fs::path up = fs::path(d).parent_path();
    while (fresh.count(up.string())) up = up.parent_path();
    fs::create_directories(up);
  }
  std::string bytes;
  auto s = Clock::now();
  for (const std::string& d : fresh) {
    if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) std::abort();
    dirs.insert(d);
  }
  std::vector<base::File> open;
  for (const auto& [path, size] : files) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    bytes.assign(static_cast<size_t>(size), 'x');
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    open.push_back(base::File{fd, path});
  }
  for (const base::Error& err : base::PosixFs().SyncAll(open)) {
    if (err) std::abort();
  }
  const std::vector<std::string> folders(dirs.begin(), dirs.end());
  for (const base::Error& err : base::SyncDirectories(base::PosixFs(), folders)) {
    if (err) std::abort();
  }
  double took = seconds(Clock::now() - s);
  for (base::File& f : open) ::close(f.fd);
  return took;
}

// Commits what the untimed work before an import left to the file system
// (the files a re-import replaced, whose freed blocks a journal commit
// must settle, and the script just written), so that the import's first
// sync does not wait for it.
void settleDisk(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) std::abort();
  ::close(fd);
}

// One import of the script at path into pkg, its calls seen by recorder.
struct TimedImport {
  base::Result<StoryImportResult> result = base::Error::New("not run");
  double seconds = 0;
};

TimedImport timedImport(const std::string& path, const std::string& pkg, WriteRecorder& recorder) {
  TimedImport out;
  auto s = Clock::now();
  {
    base::ScopedFileSystemForTesting use(recorder);
    out.result = ImportStory(base::Background(), path, pkg, std::nullopt);
  }
  out.seconds = seconds(Clock::now() - s);
  return out;
}

enum class Floor { kNone, kWrites };

// Times imports of script (alternating with edited, when given, into one
// package); reimport imports once before timing.
void runImports(benchmark::State& state, const std::string& name, const std::string& script, bool reimport,
                Floor target, const std::string& edited = "") {
  tolq::InitLibrary();
  std::string dir = benchDir(name);
  double flush = flushFloor(dir);
  if (flush < 10e-6) {
    fs::remove_all(dir);
    return state.SkipWithError("a flush costs under 10 us here (a file system in memory); set ZARNU_BENCH_DIR");
  }
  const std::string path = dir + "/script.fountain";
  auto put = [&](const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; };
  put(script);
  int n = 0;
  double total = 0;
  double floors = 0;
  int syncs = 0;
  int waits = 0;
  for (auto _ : state) {
    std::string pkg = dir + "/pkg" + std::to_string(reimport ? 0 : n);
    state.PauseTiming();
    if (reimport && n == 0) {
      if (!ImportStory(base::Background(), path, pkg, std::nullopt).ok()) std::abort();
    }
    if (!edited.empty()) put(n % 2 == 0 ? edited : script);
    settleDisk(dir);
    state.ResumeTiming();
    WriteRecorder recorder;
    const TimedImport r = timedImport(path, pkg, recorder);
    total += r.seconds;
    if (!r.result.ok()) return state.SkipWithError(r.result.error().message().c_str());
    syncs += recorder.syncs.load();
    waits += recorder.waits.load();
    if (target == Floor::kWrites) {
      state.PauseTiming();
      floors += writeFloor(dir, dir + "/floor" + std::to_string(n), recorder.written(), recorder.made());
      state.ResumeTiming();
    }
    ++n;
  }
  double per = total / n;
  double flushes = static_cast<double>(syncs) / n;
  state.counters["import_ms"] = per * 1e3;
  state.counters["flushes"] = flushes;
  state.counters["waits"] = static_cast<double>(waits) / n;
  state.counters["flush_us"] = flush * 1e6;
  if (target == Floor::kWrites) {
    state.counters["floor_ms"] = floors / n * 1e3;
    state.counters["ratio"] = per / (floors / n);
  }
  fs::remove_all(dir);
}

void BM_FirstImportSample(benchmark::State& state) {
  runImports(state, "first", *base::ReadFile(kSample), false, Floor::kWrites);
}
BENCHMARK(BM_FirstImportSample)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_UnchangedReimport(benchmark::State& state) {
  runImports(state, "again", *base::ReadFile(kSample), true, Floor::kNone);
}
BENCHMARK(BM_UnchangedReimport)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FirstImport120Pages(benchmark::State& state) {
  runImports(state, "long", scriptOf(120), false, Floor::kWrites);
}
BENCHMARK(BM_FirstImport120Pages)->Iterations(3)->Unit(benchmark::kMillisecond);

// One word of one action line changed, in the script's first scene only.
void BM_EditedReimport120(benchmark::State& state) {
  const std::string script = scriptOf(120);
  std::string edited = script;
  const size_t at = edited.find("hums in the gale.");
  if (at == std::string::npos) std::abort();
  edited.replace(at, 17, "hums in the storm.");
  runImports(state, "edited", script, true, Floor::kWrites, edited);
}
BENCHMARK(BM_EditedReimport120)->Iterations(4)->Unit(benchmark::kMillisecond);

// Fills the package's blob folder with well-formed loose objects (small
// files named by the SHA-256 of their bytes) until its history holds total
// loose objects, then lets the disk settle.
void growLooseHistory(const std::string& pkg, int64_t total) {
  const std::string blobs = pkg + "/history/blobs/sha256";
  int64_t have = 0;
  for (const char* d : {"/history/blobs/sha256", "/history/snapshots/sha256"}) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(pkg + d, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++have;
  }
  for (int64_t i = 0; have < total; ++i) {
    const std::string bytes = "{\"filler\":" + std::to_string(i) + "}\n";
    const std::string path = blobs + "/" + base::Sha256Hex(bytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
    ++have;
  }
  settleDisk(pkg);
}

// The sample with one word of one action line changed.
std::string editedSample() {
  std::string edited = *base::ReadFile(kSample);
  const size_t at = edited.find("hums in the gale.");
  if (at == std::string::npos) std::abort();
  edited.replace(at, 17, "hums in the storm.");
  return edited;
}

void BM_EditedReimportAsHistoryGrows(benchmark::State& state) {
  tolq::InitLibrary();
  const std::string dir = benchDir("grown");
  if (flushFloor(dir) < 10e-6) {
    fs::remove_all(dir);
    return state.SkipWithError("a flush costs under 10 us here (a file system in memory); set ZARNU_BENCH_DIR");
  }
  const std::string script = *base::ReadFile(kSample);
  const std::string edited = editedSample();
  const std::string path = dir + "/script.fountain";
  const std::string pkg = dir + "/pkg";
  auto put = [&](const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; };
  put(script);
  if (!ImportStory(base::Background(), path, pkg, std::nullopt).ok()) std::abort();
  constexpr int kRounds = 5;
  int n = 0;
  int floor_n = 0;
  std::map<int64_t, double> median_ms;
  for (auto _ : state) {
    for (int64_t objects : {int64_t{1000}, int64_t{100000}, int64_t{400000}}) {
      state.PauseTiming();
      growLooseHistory(pkg, objects);
      state.ResumeTiming();
      std::vector<double> took;
      double floors = 0;
      for (int round = 0; round < kRounds; ++round) {
        state.PauseTiming();
        put(n++ % 2 == 0 ? edited : script);
        settleDisk(dir);
        state.ResumeTiming();
        WriteRecorder recorder;
        const TimedImport r = timedImport(path, pkg, recorder);
        took.push_back(r.seconds);
        if (!r.result.ok()) return state.SkipWithError(r.result.error().message().c_str());
        state.PauseTiming();
        floors += writeFloor(dir, dir + "/floor" + std::to_string(floor_n++), recorder.written(), recorder.made());
        state.ResumeTiming();
      }
      std::sort(took.begin(), took.end());
      const double median = took[kRounds / 2];
      median_ms[objects] = median * 1e3;
      const std::string at = std::to_string(objects);
      state.counters["ms_" + at] = median * 1e3;
      state.counters["ratio_" + at] = median / (floors / kRounds);
    }
  }
  for (const auto& [objects, ms] : median_ms) {
    if (objects != 1000) state.counters["grown_" + std::to_string(objects)] = ms / median_ms.at(1000);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_EditedReimportAsHistoryGrows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::parser
BENCHMARK_MAIN();
