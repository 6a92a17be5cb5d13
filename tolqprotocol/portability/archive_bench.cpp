// Export and import of a package of 5,000 files and 200 MB, each beside a
// floor measured in the same run: for export, reading the tree twice and
// deflating it once at the export's level; for import, writing, hashing and
// flushing the same files. Counters: "ratio" (time over the floor) and
// "floor_ms".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "base/context.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/portability/package_archive.h"
#include "tolqprotocol/transaction/first_import.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each benchmark builds its own package on disk, times a floor over that tree, then hands the
// library call to Measure, which divides the mean time by the floor. The archive, the floor's
// scratch folder and the imported copies sit beside the package root, so they never enter the tree
// being walked. The import benchmark first needs an untimed export to have an archive to read. A
// failed preparation step that is checked aborts the run, while a failed timed call skips the
// benchmark with its message.
constexpr int kFiles = 5000;
// Half of it is 20,000 bytes, or 2,500 whole 8-byte words, so the noise in Content ends exactly
// where the text begins.
constexpr size_t kFileSize = 40000;  // 5,000 x 40,000 bytes = 200 MB

void Put(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// File i's bytes: half noise (as audio or images are), half text.
std::string Content(int i) {
  // Seeded from the index, so file i has the same bytes in every run while no two files share a
  // seed.
  std::mt19937_64 rng(static_cast<uint64_t>(i) + 1);
  std::string out(kFileSize, '\0');
  for (size_t k = 0; k < kFileSize / 2; k += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + k, &v, 8);
  }
  const std::string line = "INT. KITCHEN - NIGHT. Anna pours coffee for take " + std::to_string(i) + ".\n";
  // Indexing by k starts the text mid-line: for file 0 the line is 52 bytes and 20,000 % 52 is 32.
  for (size_t k = kFileSize / 2; k < kFileSize; ++k) out[k] = line[k % line.size()];
  return out;
}

// Spreads the files over 50 folders of 100 each; file 123 becomes part23/note123.bin.
std::string Rel(int i) { return "analysis/scene/part" + std::to_string(i % 50) + "/note" + std::to_string(i) + ".bin"; }

struct BenchPackage {
  // Must stay declared before root, whose initialiser reads dir.path(); members are built in
  // declaration order.
  base::ScopedTempDir dir;
  std::string root;
  BenchPackage() : root(dir.path() + "/package") {
    std::filesystem::create_directories(root);
    tolq::LedgerChange c;
    c.id = "change_00000000000000000000000001";
    c.at = "2026-01-02T03:04:05Z";
    c.kind = "import";
    c.actor = "bench";
    std::map<std::string, std::string> files = {{"text.fountain", "INT. HALL - DAY\n"},
                                                {"info.json", "{\"title\":\"Bench\"}\n"}};
    if (!tolq::commitInitialStoryData(base::Background(), root, files, {}, c).ok()) std::abort();
    // Written straight into the tree after the commit, so these files are not among those handed
    // to it.
    for (int i = 0; i < kFiles; ++i) Put(root + "/" + Rel(i), Content(i));
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TreeFiles(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path().string());
  }
  // Directory iteration has no set order; sorting gives both floors a repeatable one.
  std::sort(out.begin(), out.end());
  return out;
}

// Reading the tree twice and deflating it once at the export's level.
double ExportFloorSeconds(const std::string& root) {
  // Listed before the clock starts, so the walk is not part of the floor.
  const std::vector<std::string> files = TreeFiles(root);
  auto t0 = Clock::now();
  size_t read = 0;
  for (const std::string& f : files) read += ReadAll(f).size();
  benchmark::DoNotOptimize(read);
  std::string out(compressBound(kFileSize * 2), '\0');
  for (const std::string& f : files) {
    const std::string bytes = ReadAll(f);
    z_stream z{};
    // Negative window bits give raw deflate without a zlib header or trailer, the form a zip entry
    // holds.
    deflateInit2(&z, tolq::kExportDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound needs an initialised stream, and an output this large lets the single Z_FINISH
    // call below complete.
    out.resize(deflateBound(&z, bytes.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    benchmark::DoNotOptimize(z.total_out);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writing, hashing and flushing the same files.
double ImportFloorSeconds(const std::string& root, const std::string& scratch) {
  const std::vector<std::string> files = TreeFiles(root);
  std::vector<std::string> bytes;
  bytes.reserve(files.size());
  // Holds the whole tree in memory, about 200 MB, so that reading stays out of the timed part.
  for (const std::string& f : files) bytes.push_back(ReadAll(f));
  auto t0 = Clock::now();
  std::filesystem::create_directories(scratch);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = scratch + "/f" + std::to_string(i);
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    // A short write counts as a failure too, as nothing here writes the remainder.
    if (fd < 0 || ::write(fd, bytes[i].data(), bytes[i].size()) != static_cast<ssize_t>(bytes[i].size())) {
      std::abort();
    }
    benchmark::DoNotOptimize(base::Sha256Bytes(bytes[i]));
    ::fsync(fd);
    ::close(fd);
  }
  // The folder is opened to be flushed itself, since flushing a file need not make its new name
  // durable.
  int dfd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dfd);
  ::close(dfd);
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  std::filesystem::remove_all(scratch);
  return took;
}

// Times op once per iteration and reports the mean against floor.
void Measure(benchmark::State& state, double floor, const std::function<base::Error(int64_t n)>& op,
             const std::function<void(int64_t n)>& after = nullptr) {
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // An Error converts to true when the call failed; returning here leaves both counters unset.
    if (base::Error err = op(n)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(took);
    total += took;
    // Runs after the time is taken, so clean-up is not charged to op.
    if (after) after(n);
    ++n;
  }
  state.counters["floor_ms"] = floor * 1000;
  // With three runs totalling 6 s and a floor of 0.5 s, this is 6 / 3 / 0.5 = 4.
  state.counters["ratio"] = n > 0 ? total / static_cast<double>(n) / floor : 0;
}

// Every iteration exports to the same path, so the later ones find the earlier archive there.
void BM_Export(benchmark::State& state) {
  BenchPackage pkg;
  const std::string archive = pkg.dir.path() + "/film.zip";
  const double floor = ExportFloorSeconds(pkg.root);
  Measure(state, floor, [&](int64_t) { return tolq::ExportPackage(base::Background(), pkg.root, archive); });
}

void BM_Import(benchmark::State& state) {
  BenchPackage pkg;
  const std::string archive = pkg.dir.path() + "/film.zip";
  if (tolq::ExportPackage(base::Background(), pkg.root, archive)) std::abort();
  const double floor = ImportFloorSeconds(pkg.root, pkg.dir.path() + "/floor");
  // Numbered by iteration, so each import gets a destination of its own, removed again once its
  // time is recorded.
  auto dest = [&](int64_t n) { return pkg.dir.path() + "/copy" + std::to_string(n); };
  Measure(
      state, floor, [&](int64_t n) { return tolq::ImportPackage(base::Background(), archive, dest(n)); },
      [&](int64_t n) { std::filesystem::remove_all(dest(n)); });
}

// Manual time makes the library report what Measure passes to SetIterationTime, leaving out the
// removal of copies.
BENCHMARK(BM_Export)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
