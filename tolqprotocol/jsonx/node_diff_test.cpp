// Differential test: the encoder's numbers and strings must equal what
// node's JSON.stringify writes for the same values, over a large random
// sample checked in one node run. Minus zero and integers beyond 2^53, where
// the two differ on purpose, have golden tests in encode_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace jsonx {
namespace {

// Strings travel to node as hexadecimal because the input file holds one value per line and the
// samples contain newlines and zero bytes.
std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High half first, so the byte 0xe9 becomes "e9", the order Buffer.from expects.
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

double RandomDouble(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: {  // any finite bit pattern
      for (;;) {
        // Draws again on infinities and NaN, which JSON cannot express, and on minus zero, which
        // JSON.stringify writes as 0.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d) && !(d == 0 && std::signbit(d))) return d;
      }
    }
    case 1:  // around the plain/exponent boundaries
      // A whole number from 1 to 1000000 times a power of two from 2^-90 to 2^49, with either
      // sign.
      return std::ldexp(static_cast<double>(rng() % 1000000) + 1, static_cast<int>(rng() % 140) - 90) *
             ((rng() & 1) ? -1 : 1);
    case 2:  // short decimals
      // A whole number from -1000000 to 1000000 over 10^0 to 10^11: 123 over 10^2 gives 1.23. A
      // zero comes from an integer, so it is never minus zero.
      return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
             std::pow(10.0, static_cast<double>(rng() % 12));
    default:  // integers within 2^53
      // The range is -2^53 to 2^53 - 1, where a double holds every integer exactly.
      return static_cast<double>(static_cast<int64_t>(rng() % (1ULL << 54)) - (1LL << 53));
  }
}

std::string RandomString(std::mt19937_64& rng) {
  static const char32_t kSpecial[] = {'"', '\\', '/', '\b',   '\f',   '\n', '\r',   '\t',   0,      0x1f,   0x7f,
                                      '<', '>',  '&', 0x2028, 0x2029, 0xe9, 0x2603, 0xfffd, 0xfeff, 0x1f600};
  std::string s;
  size_t n = rng() % 12;
  for (size_t i = 0; i < n; ++i) {
    char32_t r;
    switch (rng() % 4) {
      case 0:
        r = kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
        break;
      case 1:
        r = static_cast<char32_t>(rng() % 0x80);
        break;
      case 2:
        // Yields 1 to 0xD7FF, ending just below the surrogates, which have no UTF-8 form.
        r = static_cast<char32_t>(rng() % 0xD7FF) + 1;
        break;
      default:
        // Yields 0x10000 to 0x10FFFF, the characters that take four bytes in UTF-8.
        r = static_cast<char32_t>(0x10000 + rng() % 0x100000);
        break;
    }
    base::AppendRune(s, r);
  }
  return s;
}

TEST(NodeDiffTest, NumbersAndStringsMatchJsonStringify) {
  constexpr int kDoubles = 60000, kInts = 20000, kStrings = 30000;
  // The fixed seed makes the engine give the same numbers in every run, so a mismatch can be
  // repeated.
  std::mt19937_64 rng(20261221);
  std::vector<double> doubles;
  std::vector<int64_t> ints;
  std::vector<std::string> strings;
  std::string input;
  for (int i = 0; i < kDoubles; ++i) {
    double d = RandomDouble(rng);
    doubles.push_back(d);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // The bit pattern is sent as an integer, so no decimal conversion can alter the double before
    // node formats it.
    input += "d " + std::to_string(bits) + "\n";
  }
  for (int i = 0; i < kInts; ++i) {
    int64_t v = static_cast<int64_t>(rng() % (1ULL << 54)) - (1LL << 53);
    ints.push_back(v);
    input += "i " + std::to_string(v) + "\n";
  }
  for (int i = 0; i < kStrings; ++i) {
    strings.push_back(RandomString(rng));
    input += "s " + Hex(strings.back()) + "\n";
  }

  // mkdtemp replaces the X characters in place, hence a writable array.
  char dir[] = "/tmp/jsonx-node-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in_path = std::string(dir) + "/in.txt";
  std::string js_path = std::string(dir) + "/check.js";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(in_path) << input;
  std::ofstream(js_path) << R"JS(
const fs = require('fs');
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [kind, v] = [line[0], line.slice(2)];
  if (kind === 'd') {
    const b = new BigUint64Array([BigInt(v)]);
    out.push(JSON.stringify(new Float64Array(b.buffer)[0]));
  } else if (kind === 'i') {
    out.push(JSON.stringify(Number(v)));
  } else {
    out.push(JSON.stringify(Buffer.from(v, 'hex').toString('utf8')));
  }
}
process.stdout.write(out.join('\n') + '\n');
)JS";
  std::string cmd = "node " + js_path + " " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr) << "node must be installed (scripts/bootstrap installs it)";
  std::string node_out;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) node_out.append(buf, got);
  int status = pclose(p);
  // Cleanup comes before the status check, since a failed ASSERT returns at once. The files go
  // first because rmdir removes only an empty directory.
  std::remove(in_path.c_str());
  std::remove(js_path.c_str());
  rmdir(dir);
  // popen starts a shell and succeeds even without node; a missing program shows up here as a
  // nonzero status.
  ASSERT_EQ(status, 0) << "node failed; is it installed?";

  std::vector<std::string> want;
  size_t start = 0;
  // JSON escapes newlines inside strings, so each output line is exactly one answer.
  for (size_t i; (i = node_out.find('\n', start)) != std::string::npos; start = i + 1) {
    want.push_back(node_out.substr(start, i - start));
  }
  // Must hold before the comparison, which indexes want by position without a bounds check.
  ASSERT_EQ(want.size(), static_cast<size_t>(kDoubles + kInts + kStrings));
  size_t k = 0, mismatches = 0;
  // k walks through want across the three loops below, so they must run in the order the input was
  // written: doubles, integers, strings. All mismatches are counted, but only the first ten are
  // printed.
  auto check = [&](const std::string& got_text, const std::string& label) {
    if (got_text != want[k] && ++mismatches <= 10) {
      ADD_FAILURE() << label << ": jsonx " << got_text << " node " << want[k];
    }
    ++k;
  };
  for (double d : doubles) check(*Marshal(d), "double");
  for (int64_t v : ints) check(*Marshal(v), "int");
  for (const std::string& s : strings) check(*Marshal(s), "string " + Hex(s));
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace jsonx
