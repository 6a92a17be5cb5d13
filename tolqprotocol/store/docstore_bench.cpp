// The document store's hot paths, each beside a peer measured in the same
// run that does only the file and JSON work underneath:
//   Load of a 1 MB durable document   vs  reading and decoding the file;
//   Save of it (revision test, lock)  vs  encoding and atomicWrite alone;
//   List of 10,000 documents          vs  reading the directory's names.
// Saves flush to stable storage as the programs do (unless a build with the
// durability marker turns that off).
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/listing.h"

namespace {

struct Entry {
  std::string id;
  std::string text;
  int64_t seq = 0;
  std::vector<std::string> tags;
  static const jsonx::RecordDesc& JsonFields() {
    // Allocated once and never freed, so the returned reference stays valid for the whole run,
    // static destruction included.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &Entry::id),
        jsonx::Field("text", &Entry::text),
        jsonx::Field("seq", &Entry::seq),
        jsonx::Field("tags", &Entry::tags, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// A media-registry-like document (bound to the "media" row).
struct BigDoc {
  std::vector<Entry> entries;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("entries", &BigDoc::entries)});
    return *d;
  }
  base::Error Validate() const { return base::Error(); }
};

// A composition-like document (bound to the "composition" row).
struct SmallDoc {
  std::string text;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("text", &SmallDoc::text)});
    return *d;
  }
  base::Error Validate() const { return base::Error(); }
};

// Starts from an empty directory even if an earlier run left files behind. main rebuilds the same
// path to delete it, so the prefix, the /tmp fallback and the list of names there must change
// together with this function.
std::string MakeRoot(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp ? tmp : "/tmp") + "/zarnu-docstore-bench-" + name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

void Setup() {
  // The static initialiser runs the lambda once, however many roots ask for it. The catalogue
  // comes first because the bindings name its rows.
  static bool done = [] {
    tolq::EnsureCatalogueRegistered();
    tolq::BindDocumentType<BigDoc>("media");
    tolq::BindDocumentType<SmallDoc>("composition");
    return true;
  }();
  (void)done;
}

// About 1 MB once encoded with two-space indentation.
BigDoc MakeBig() {
  BigDoc doc;
  // The text members alone come to 4200 * 150 = 630,000 bytes; ids, member names, tags and
  // indentation make up the rest.
  for (int i = 0; i < 4200; ++i) {
    Entry e;
    e.id = "asset_" + std::to_string(1000000 + i);
    e.text = std::string(150, static_cast<char>('a' + i % 26));
    e.seq = i;
    e.tags = {"voice", "take"};
    doc.entries.push_back(std::move(e));
  }
  return doc;
}

// Built on first use and shared by the four 1 MB benchmarks, so a filtered run that needs none of
// them never writes the file.
std::string BigRoot() {
  static const std::string root = [] {
    Setup();
    std::string r = MakeRoot("big");
    auto bytes = jsonx::MarshalIndent(MakeBig(), "  ");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a benchmark reads it.
    std::ofstream(r + "/media.json") << *bytes << "\n";
    std::fprintf(stderr, "document size: %zu bytes\n", bytes->size() + 1);
    return r;
  }();
  return root;
}

void BM_Load1MB(benchmark::State& state) {
  const std::string root = BigRoot();
  for (auto _ : state) {
    auto h = tolq::Load<BigDoc>(base::Background(), root, "");
    if (!h.ok()) state.SkipWithError(h.error().message().c_str());
    benchmark::DoNotOptimize(h);
  }
  // Load and its peer both count the stored file's size for each pass, so their byte rates compare
  // directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(root + "/media.json")));
}
BENCHMARK(BM_Load1MB)->Unit(benchmark::kMillisecond);

void BM_Peer_ReadAndDecode1MB(benchmark::State& state) {
  const std::string root = BigRoot();
  for (auto _ : state) {
    auto bytes = base::ReadFile(root + "/media.json");
    // A new document each pass keeps the cost of allocating its entries inside the loop; a reused
    // one could keep capacity from the pass before.
    BigDoc doc;
    base::Error err = jsonx::Unmarshal(*bytes, &doc);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(root + "/media.json")));
}
BENCHMARK(BM_Peer_ReadAndDecode1MB)->Unit(benchmark::kMillisecond);

void BM_Save1MB(benchmark::State& state) {
  const std::string root = BigRoot();
  // Loaded once, outside the timed loop, so a pass covers only the edit and the Save.
  auto h = tolq::Load<BigDoc>(base::Background(), root, "");
  if (!h.ok()) {
    state.SkipWithError(h.error().message().c_str());
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    h->Value()->entries[0].seq = ++n;  // new bytes each time
    base::Error err = h->Save(base::Background());
    if (err) state.SkipWithError(err.message().c_str());
  }
}
BENCHMARK(BM_Save1MB)->Unit(benchmark::kMillisecond);

void BM_Peer_EncodeAndAtomicWrite1MB(benchmark::State& state) {
  const std::string root = BigRoot();
  BigDoc doc = MakeBig();
  int64_t n = 0;
  for (auto _ : state) {
    doc.entries[0].seq = ++n;
    auto bytes = jsonx::MarshalIndent(doc, "  ");
    std::string out = std::move(*bytes);
    out += '\n';
    // Writes beside media.json, in the same directory, without disturbing the document that the
    // other benchmarks load.
    base::Error err = tolq::atomicWrite(root + "/peer.json", out);
    if (err) state.SkipWithError(err.message().c_str());
  }
}
BENCHMARK(BM_Peer_EncodeAndAtomicWrite1MB)->Unit(benchmark::kMillisecond);

std::string ListRoot() {
  static const std::string root = [] {
    Setup();
    std::string r = MakeRoot("list");
    std::filesystem::create_directories(r + "/story/composition");
    for (int i = 0; i < 10000; ++i) {
      char id[64];
      // Twelve characters of prefix, 26 digits and .json make 43 plus the terminator, which fits
      // in 64. For i = 42 the digits are 24 zeros and then 42.
      std::snprintf(id, sizeof id, "composition_%026d.json", i);
      std::ofstream(r + "/story/composition/" + id) << "{}\n";
    }
    return r;
  }();
  return root;
}

void BM_List10000(benchmark::State& state) {
  const std::string root = ListRoot();
  for (auto _ : state) {
    auto keys = tolq::List<SmallDoc>(base::Background(), root);
    // The count is tested too, since a listing that left out names would look fast for doing less
    // work.
    if (!keys.ok() || keys->size() != 10000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_List10000)->Unit(benchmark::kMillisecond);

void BM_Peer_ReadDirNames10000(benchmark::State& state) {
  const std::string dir = ListRoot() + "/story/composition";
  for (auto _ : state) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    benchmark::DoNotOptimize(names);
  }
  // names also holds the . and .. entries where the file system returns them, but the count stays
  // at the 10,000 documents to match BM_List10000.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Peer_ReadDirNames10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The packages made for the run go with it.
  for (const char* name : {"big", "list"}) {
    const char* tmp = std::getenv("TMPDIR");
    // BigRoot and ListRoot are not called for the path, since a first call would build the
    // package. remove_all accepts a path that does not exist, as after a run filtered to one root.
    std::filesystem::remove_all(std::string(tmp ? tmp : "/tmp") + "/zarnu-docstore-bench-" + name);
  }
  return 0;
}
