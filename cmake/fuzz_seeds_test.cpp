// Replays one fuzz target's seed inputs as an ordinary test, so that every
// build with tests runs each target's checks, not only the clang fuzz build.
// zarnu_package links this file with the target's x_fuzz.cpp and defines
// ZARNU_FUZZ_TARGET (the target's name, which names the test) and
// ZARNU_FUZZ_SEEDS (its seed folder, x_fuzz_seeds beside the source). A
// missing or empty folder fails the test; a seed that breaks a promise of the
// target aborts it, after the seed's name has been printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The regular files of dir in name order; empty when there are none or dir
// cannot be listed.
std::vector<std::filesystem::path> SeedFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzSeedsTest, ZARNU_FUZZ_TARGET) {
  const std::filesystem::path dir = ZARNU_FUZZ_SEEDS;
  const std::vector<std::filesystem::path> seeds = SeedFiles(dir);
  ASSERT_FALSE(seeds.empty()) << "no seed files in " << dir.string();
  for (const std::filesystem::path& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << seed.string();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(in.bad()) << "cannot read " << seed.string();
    // An exactly sized copy, as the fuzzer passes it, so that a read past the
    // end is caught.
    auto data = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    std::fprintf(stderr, "seed %s (%zu bytes)\n", seed.string().c_str(), bytes.size());
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.get(), bytes.size()), 0) << seed.string();
  }
}

}  // namespace
