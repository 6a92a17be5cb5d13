/*
 * Checks the digests against three references: fixed vectors, the one-call functions for streamed
 * input, and the sha256sum program. The filler is the same on every run, so a failure can be
 * repeated. The comparison with sha256sum is skipped where that program cannot be run.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

std::string Hex(const Sha256Digest& d) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Deterministic filler bytes covering every byte value.
std::string Filler(size_t n, unsigned seed) {
  // Unsigned arithmetic wraps, so the sequence is well defined. Seed 1 gives x = 1103527590, and x
  // >> 16 = 16838, whose low byte 0xC6 comes first.
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(Sha256Test, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(Sha256Hex(c.input), c.hex);
    EXPECT_EQ(Hex(Sha256Bytes(c.input)), c.hex);
    EXPECT_EQ(DigestText(c.input), std::string("sha256:") + c.hex);
  }
}

TEST(Sha256Test, StreamingInPiecesMatchesOneShotAndFinalStartsOver) {
  const std::string data = Filler(100003, 7);
  Sha256 h;
  // Uneven pieces, including empty ones, across block boundaries.
  for (size_t at = 0, step = 0; at < data.size(); at += step) {
    // The pieces start at 13, 104, 32 and 56 bytes. A step of 0 would loop forever; it needs at %
    // 200 == 141, which this sequence, starting from 0, never reaches. Check that again when
    // changing the constants.
    step = std::min(data.size() - at, (at * 7 + 13) % 200);
    h.Update(std::string_view(data).substr(at, step));
    h.Update("");
  }
  EXPECT_EQ(h.Final(), Sha256Bytes(data));
  // After Final the object hashes a new, empty stream.
  EXPECT_EQ(Hex(h.Final()), Sha256Hex(""));
  h.Update("abc");
  Sha256 moved = std::move(h);
  EXPECT_EQ(Hex(moved.Final()), Sha256Hex("abc"));
}

// The sha256sum program is an independent reference.
TEST(Sha256Test, AgreesWithSha256sum) {
  ScopedTempDir dir;
  // 55 bytes is the longest input whose padding (one byte and an 8-byte length) still fits one
  // 64-byte block; 64 and 65 lie at and just past a block's end.
  const std::vector<std::string> contents = {
      "", "abc\n", Filler(55, 1), Filler(64, 2), Filler(65, 3), Filler(1 << 20, 4)};
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string path = dir.path() + "/f" + std::to_string(i);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before sha256sum reads it.
    std::ofstream(path, std::ios::binary) << contents[i];
    std::string cmd = "sha256sum '" + path + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    int status = ::pclose(p);
    // Only a failure on the first file counts as a missing program; a later one fails the test.
    if (status != 0 && i == 0) GTEST_SKIP() << "sha256sum is not available";
    ASSERT_EQ(status, 0);
    ASSERT_GE(n, 64u);
    EXPECT_EQ(Sha256Hex(contents[i]), std::string(buf, 64)) << "file " << i;
  }
}

}  // namespace
}  // namespace base
