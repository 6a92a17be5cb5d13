// The pack readers against hostile bytes: a received pack, a package's own
// pack files and their indexes come from outside. Sizes, counts, offsets and
// chains that do not fit are refused with an error (never an allocation of
// what a header claims, a hang or a read out of bounds), and the well-formed
// forms next to them still read as Git reads them.
#include "zarnu-tools/code/src/gitplane/packfile.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/gitplane/clonepack.h"
#include "zarnu-tools/code/src/gitplane/git_testing.h"

namespace tools::gitplane {
namespace {

// Builds packs, indexes and deltas byte by byte, then checks how the readers take them. The small
// encoders below write the pack format's number forms. HandPack joins them into a whole pack and
// records where each entry starts, and indexFor uses those offsets to write a matching index. The
// tests feed such bytes to InflateExact, ParseEntryHeader, ApplyDelta, PackStore and IndexPack,
// mostly through tables of cases that differ in one claim and name the error expected. Where a
// correct result needs an outside measure, the tests compare with what the git command itself
// writes.
std::string deflated(std::string_view data) {
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::string out(bound, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION),
            Z_OK);
  // compress2 has set bound to the length really written, so this cuts off the unused tail of the
  // worst-case buffer.
  out.resize(bound);
  return out;
}

// The raw digest, 20 bytes and not hex, as packs and indexes store it in their trailers.
std::string sha1(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha1(), nullptr), 1);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A pack entry's header: type and size.
std::string entryHeader(PackType type, uint64_t size) {
  // The first byte holds the type in bits 4 to 6 and the low four bits of the size; later bytes
  // hold seven bits each, lowest first, and the high bit says that another follows. A blob of 300
  // bytes (0x12c) gives 0xbc 0x12: 0x30 for the type, 0xc for the low bits, 0x80 for more, then
  // 300 >> 4 = 18.
  std::string out;
  unsigned char c = static_cast<unsigned char>((static_cast<int>(type) << 4) | (size & 15u));
  size >>= 4;
  while (size != 0) {
    out.push_back(static_cast<char>(c | 0x80u));
    c = size & 0x7fu;
    size >>= 7;
  }
  out.push_back(static_cast<char>(c));
  return out;
}

// An offset delta's distance back to its base, as the pack format writes it.
std::string ofsBack(uint64_t back) {
  // Built from the last byte to the first, since the format puts the highest group first.
  std::string out(1, static_cast<char>(back & 0x7f));
  while (back >>= 7) {
    // Each byte before the last stores one less than its group, so that no distance has two
    // encodings. 300 is written 0x81 0x2c, read back as ((1 + 1) << 7) + 44.
    --back;
    out.insert(out.begin(), static_cast<char>(0x80 | (back & 0x7f)));
  }
  return out;
}

// A delta's size varint.
std::string varint(uint64_t v) {
  std::string out;
  // The body runs once even for 0, which takes one zero byte. Groups go lowest first, unlike
  // ofsBack, and with no size bits in a type byte, unlike entryHeader: 300 gives 0xac 0x02.
  do {
    unsigned char c = v & 0x7fu;
    v >>= 7;
    if (v != 0) c |= 0x80u;
    out.push_back(static_cast<char>(c));
  } while (v != 0);
  return out;
}

// A delta that copies the whole of a base of base_size (below 64 KiB) and
// adds text.
std::string appendDelta(size_t base_size, const std::string& text) {
  // A delta opens with two sizes, the base's and the result's, and both must agree with what the
  // instructions use and make.
  std::string d = varint(base_size) + varint(base_size + text.size());
  // 0x90 is a copy with one size byte and no offset bytes, so it starts at offset 0. base_size
  // must not be 0, because Git reads a copy size of 0 as 64 KiB.
  d += std::string("\x90", 1) + static_cast<char>(base_size & 0xff);
  if (base_size > 0xff) {
    // The opcode is now the byte before the last; 0xb0 announces a second size byte as well. For a
    // base of 300 bytes the copy becomes 0xb0 0x2c 0x01.
    d[d.size() - 2] = static_cast<char>(0xb0);
    d.push_back(static_cast<char>(base_size >> 8));
  }
  // An insert is its length, then the bytes. The length must be 1 to 127: with the high bit set it
  // would be read as a copy, and 0 is reserved.
  d.push_back(static_cast<char>(text.size()));
  return d + text;
}

// A pack being built by hand: entries appended, then the trailer.
struct HandPack {
  std::string bytes;
  // Where each entry starts, in the order appended; OfsDelta finds its base here by entry number,
  // and indexFor takes the list as it is.
  std::vector<uint64_t> offsets;

  // The header is 12 bytes, so the first entry starts at offset 12. count is written as given and
  // not checked against the entries appended later.
  explicit HandPack(uint32_t count) { bytes = std::string("PACK") + be32(2) + be32(count); }
  void Whole(PackType type, const std::string& data) {
    offsets.push_back(bytes.size());
    bytes += entryHeader(type, data.size()) + deflated(data);
  }
  void OfsDelta(size_t base_entry, const std::string& delta) {
    // Taken before anything is appended, as the distance runs from the delta's own first byte back
    // to its base's. The base must already be in the pack.
    const uint64_t at = bytes.size();
    offsets.push_back(at);
    bytes += entryHeader(PackType::kOfsDelta, delta.size()) + ofsBack(at - offsets[base_entry]) + deflated(delta);
  }
  // The base is named by its 20 raw bytes and need not be in the pack, or may come later, which is
  // what lets a test build a cycle.
  void RefDelta(const git_oid& base, const std::string& delta) {
    offsets.push_back(bytes.size());
    bytes += entryHeader(PackType::kRefDelta, delta.size()) + std::string(reinterpret_cast<const char*>(base.id), 20) +
             deflated(delta);
  }
  // bytes stays without its trailer, so entries can still be appended after a call and Finish
  // called again.
  std::string Finish() const { return bytes + sha1(bytes); }
};

// A version 2 index naming entry i of pack (its offset offsets[i]) names[i];
// names must ascend.
std::string indexFor(const std::string& pack, const std::vector<uint64_t>& offsets, const std::vector<git_oid>& names) {
  std::string idx = std::string("\377tOc", 4) + be32(2);
  // k is not reset between rounds, because each fan-out entry counts all the names whose first
  // byte is at most first. The last entry is therefore the total.
  size_t k = 0;
  for (int first = 0; first < 256; ++first) {
    while (k < names.size() && names[k].id[0] == first) ++k;
    idx += be32(static_cast<uint32_t>(k));
  }
  for (const git_oid& n : names) idx.append(reinterpret_cast<const char*>(n.id), 20);
  for (size_t i = 0; i < offsets.size(); ++i) {
    // An entry ends where the next begins, and the last one ends at the pack's 20-byte trailer.
    // This holds only while offsets ascend along with names.
    const uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : pack.size() - 20;
    idx += be32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(pack.data() + offsets[i]), static_cast<uInt>(end - offsets[i]))));
  }
  // Offsets must stay below 2 GiB: the high bit of this field marks a place in a table of 64-bit
  // offsets, which is not written here.
  for (uint64_t o : offsets) idx += be32(static_cast<uint32_t>(o));
  // The index ends with the pack's checksum and then its own, taken over everything before it.
  idx += pack.substr(pack.size() - 20);
  return idx + sha1(idx);
}

// The name i stands for in a hand-made index: i in its first bytes.
git_oid nameFor(uint32_t i) {
  git_oid id{};
  // Big-endian, so that names sort as their numbers do and nameFor(1), nameFor(2) and so on meet
  // the ascending order an index needs.
  const std::string b = be32(i);
  std::memcpy(id.id, b.data(), 4);
  id.id[19] = 1;
  return id;
}

TEST(PackfileTest, InflateTakesOnlyASizeItsBytesCanHold) {
  std::string large;
  // The multiplier varies the numbers from line to line, giving 3 MiB of text that does not shrink
  // to almost nothing as a run of one letter would.
  for (uint64_t i = 0; large.size() < (3u << 20); ++i) large += "line " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string hello = deflated("hello");
  struct Case {
    const char* name;
    std::string in;
    uint64_t size;
    // The content expected; none means that InflateExact must fail.
    std::optional<std::string> want;
  } cases[] = {
      {"exact", hello, 5, "hello"},
      {"followed by other bytes", hello + "next entry", 5, "hello"},
      {"empty", deflated(""), 0, ""},
      {"past its first part", deflated(large), large.size(), large},
      {"a size no bytes here can inflate to", hello, uint64_t{1} << 40, std::nullopt},
      {"the largest size", hello, UINT64_MAX, std::nullopt},
      {"a size past the stream", hello, 6, std::nullopt},
      {"a size short of the stream", hello, 4, std::nullopt},
      {"a stream cut short", hello.substr(0, hello.size() - 6), 5, std::nullopt},
      {"a large stream cut short", deflated(large).substr(0, 1000), large.size(), std::nullopt},
      {"no stream", "not zlib at all", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t used = 0;
    base::Result<std::string> got = InflateExact(c.in, c.size, &used);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
      // What is left after used must be what followed the stream. Deflating the expected content
      // again gives the stream's length, so "next entry" must remain whole in the second case.
      EXPECT_EQ(c.in.substr(used), std::string(c.in).substr(deflated(*c.want).size()));
    } else {
      ASSERT_FALSE(got.ok());
      // One message covers every failure: a size too large or too small, a cut stream and bytes
      // that are not zlib.
      EXPECT_EQ(got.error().message(), "zlib: the stored object does not inflate to its size");
    }
  }
}

TEST(PackfileTest, EntryHeadersOutOfBoundsAreMalformed) {
  // A full 12-byte pack header, so each header under test lies at offset 12. An offset delta
  // reaching back 13 would thus start one byte before the pack.
  const std::string lead = std::string("PACK") + be32(2) + be32(1);
  struct Case {
    const char* name;
    std::string header;
    // Judges the header alone: no compressed bytes follow, so a blob claiming 2^62 bytes still
    // parses. That size needs 63 bits, while the refused one carries 4 + 8 * 7 + 7 = 67.
    bool ok;
  } cases[] = {
      {"a blob", entryHeader(PackType::kBlob, 5), true},
      {"a large blob", entryHeader(PackType::kBlob, uint64_t{1} << 62), true},
      {"a size past 64 bits", std::string("\xb5") + std::string(8, '\xff') + "\x7f", false},
      {"a size cut short", "\xb5", false},
      {"type 0", "\x05", false},
      {"the reserved type 5", "\x55", false},
      {"an offset delta reaching before the pack", entryHeader(PackType::kOfsDelta, 5) + ofsBack(13), false},
      {"an offset delta on itself", entryHeader(PackType::kOfsDelta, 5) + std::string(1, '\0'), false},
      {"an offset cut short", entryHeader(PackType::kOfsDelta, 5) + "\x81", false},
      {"an offset past 64 bits", entryHeader(PackType::kOfsDelta, 5) + std::string(10, '\xff') + "\x01", false},
      {"a ref delta's base cut short", entryHeader(PackType::kRefDelta, 5) + std::string(19, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<EntryHeader> h = ParseEntryHeader(lead + c.header, 12);
    EXPECT_EQ(h.ok(), c.ok);
    if (!h.ok()) {
      EXPECT_EQ(h.error().message(), "malformed pack entry at offset 12");
    }
  }
  // The pack ends at byte 12, so there is not even a first byte to read.
  EXPECT_FALSE(ParseEntryHeader(lead, 12).ok());
}

TEST(PackfileTest, DeltasClaimingMoreThanTheyCanMakeAreRefused) {
  const std::string base(16, 'a');
  struct Case {
    const char* name;
    // The pair 0x90 0x10 copies all 16 bytes of the base. Three of them make 48 against a stated
    // 32, and one makes 16 against a stated 2^40; the stated size must be met exactly.
    std::string delta;
    std::optional<std::string> want;
  } cases[] = {
      {"copies past the target", varint(16) + varint(32) + "\x90\x10\x90\x10\x90\x10", std::nullopt},
      {"a target larger than its instructions make", varint(16) + varint(uint64_t{1} << 40) + "\x90\x10", std::nullopt},
      {"the largest target", varint(16) + varint(UINT64_MAX) + "\x90\x10", std::nullopt},
      {"a size past 64 bits", varint(16) + std::string(10, '\xff') + "\x01", std::nullopt},
  };
  // Four copies of the whole base: 64 bytes from a delta of 10.
  std::string repeated = varint(16) + varint(64);
  for (int i = 0; i < 4; ++i) repeated += "\x90\x10";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> got = ApplyDelta(base, c.delta);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "bad delta");
  }
  // A result may be larger than base and delta together, so their lengths alone are no ground for
  // refusing it.
  base::Result<std::string> got = ApplyDelta(base, repeated);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, std::string(64, 'a'));

  // A large file changed at its end, as Git writes it: two copies naming
  // three size bytes each and a one-byte insert make 24 MiB from a delta of
  // a score of bytes.
  const uint64_t big = uint64_t{24} << 20;
  std::string large_base(big, 'b');
  // The first byte differs from the rest, so a second copy that wrongly began at offset 0 would
  // show in the result.
  large_base[0] = 'c';
  // big is 0x1800000, so second is 0x800000. The parts add up to the target: 0xffffff + 0x800000 +
  // 1 = 0x1800000.
  const uint64_t second = big - 0xffffff - 1;
  auto byte = [](uint64_t v, int k) { return static_cast<char>((v >> (8 * k)) & 0xff); };
  std::string large = varint(big) + varint(big);
  large += "\xf0\xff\xff\xff";  // copy from offset 0, 0xffffff bytes
  large += "\xf7\xff\xff";      // copy from offset 0xffffff, the rest but one
  large += "\xff";
  // Given as a list of characters because the two low bytes are zero, and a string literal
  // appended as a C string would end there.
  large += {byte(second, 0), byte(second, 1), byte(second, 2)};
  large += "\x01z";
  got = ApplyDelta(large_base, large);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const std::string want = large_base.substr(0, big - 1) + "z";
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 24 MiB.
  EXPECT_TRUE(*got == want);
}

// A package's own pack whose index does not fit it is left out of the
// store: nothing is found in it, and nothing is read out of bounds.
TEST(PackfileTest, APackWhoseIndexDoesNotFitIsLeftOut) {
  base::ScopedTempDir tmp;
  const std::string dir = tmp.path() + "/repo";
  std::filesystem::create_directories(dir);
  TestGit(dir, {"init", "-q", "-b", "main"});
  for (int i = 0; i < 4; ++i) {
    WriteTestFile(dir + "/f" + std::to_string(i), std::string(300, static_cast<char>('a' + i)) + std::to_string(i));
    WriteTestFile(dir + "/g", "version " + std::to_string(i) + "\n" + std::string(500, 'g'));
    TestGit(dir, {"add", "-A"});
    TestGit(dir, {"commit", "-q", "-m", std::to_string(i)});
  }
  // Gathers the loose objects into one pack, so that HEAD's commit is in the pack the cases below
  // copy.
  TestGit(dir, {"repack", "-q", "-a", "-d"});
  std::string stem;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/.git/objects/pack")) {
    if (e.path().extension() == ".idx") stem = e.path().string().substr(0, e.path().string().size() - 4);
  }
  ASSERT_FALSE(stem.empty());
  const std::string pack = ReadTestFile(stem + ".pack");
  const std::string idx = ReadTestFile(stem + ".idx");
  // The fan-out follows the 4-byte signature and the 4-byte version. Its 256 entries take 1024
  // bytes, and the last of them, read next, is the number of objects.
  const size_t fanout = 8;
  const uint32_t count = static_cast<uint32_t>(
      (static_cast<unsigned char>(idx[fanout + 1020]) << 24) | (static_cast<unsigned char>(idx[fanout + 1021]) << 16) |
      (static_cast<unsigned char>(idx[fanout + 1022]) << 8) | static_cast<unsigned char>(idx[fanout + 1023]));
  ASSERT_GT(count, 4u);
  const size_t names = fanout + 1024;
  // Past 20 bytes of name and 4 of CRC-32 for each object; with 16 objects, the offsets start at
  // 1032 + 384 = 1416.
  const size_t offsets = names + size_t{count} * 24;
  git_oid head;
  ASSERT_EQ(git_oid_fromstr(&head, TestGit(dir, {"rev-parse", "HEAD"}).c_str()), 0);
  // Overwrites as many bytes as it is given, so every table stays where the positions above say it
  // is.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string out = idx;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  // The two checksums of 20 bytes each. They are split off so that one case can put an 8-byte
  // entry of a 64-bit offset table between body and trailers; that entry, 1 then 0, reads as 2^32.
  const std::string trailers = idx.substr(idx.size() - 40);
  const std::string body = idx.substr(0, idx.size() - 40);
  struct Case {
    const char* name;
    std::string idx;
    bool found;
  } cases[] = {
      {"as written", idx, true},
      {"the fan-out falls", with(fanout + 4 * 0x10, be32(count)), false},
      {"an offset past the pack", with(offsets, be32(static_cast<uint32_t>(pack.size()))), false},
      {"an offset inside the header", with(offsets, be32(4)), false},
      {"two names at one offset", with(offsets, idx.substr(offsets + 4, 4)), false},
      {"a 64-bit offset past its table", with(offsets, be32(0x80000003u)), false},
      {"a 64-bit offset past the pack",
       with(offsets, be32(0x80000000u)).substr(0, body.size()) + be32(1) + be32(0) + trailers, false},
      {"names out of order", with(names, std::string(20, '\xff')), false},
      {"cut short", idx.substr(0, offsets), false},
      {"another version", with(4, be32(3)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, numbered by its place in the table, so that a store opens just the
    // one pack and index.
    const std::string objects = tmp.path() + "/case-" + std::to_string(&c - cases);
    WriteTestFile(objects + "/pack/pack-x.pack", pack);
    WriteTestFile(objects + "/pack/pack-x.idx", c.idx);
    base::Result<std::unique_ptr<PackStore>> store = PackStore::Open(objects);
    // Opening succeeds even for a bad index: the pack is left out and the store is merely empty.
    ASSERT_TRUE(store.ok()) << store.error().message();
    std::optional<PackStore::Location> at = (*store)->Find(head);
    ASSERT_EQ(at.has_value(), c.found);
    if (!at) continue;
    base::Result<PackStore::Object> commit = (*store)->Read(*at);
    ASSERT_TRUE(commit.ok()) << commit.error().message();
    // TestGit's result lacks the final newline that the stored commit ends with, so it is put
    // back.
    EXPECT_EQ(commit->data, TestGit(dir, {"cat-file", "commit", "HEAD"}) + "\n");
  }
}

// Delta chains that cycle or run deeper than any writer makes end with an
// error, both where a package's own packs are read and where a received
// pack is indexed; a long chain within the bound, with a branch, is indexed
// as git index-pack indexes it.
TEST(PackfileTest, DeltaChainsThatCycleOrRunTooDeepAreRefused) {
  base::ScopedTempDir tmp;
  // A on B, B on A.
  HandPack cycle(2);
  const git_oid a = nameFor(1);
  const git_oid b = nameFor(2);
  // This entry is indexed under a's name and the next under b's, because the loop below names
  // entry i nameFor(i + 1).
  cycle.RefDelta(b, appendDelta(3, "x"));
  cycle.RefDelta(a, appendDelta(4, "y"));
  const std::string cycled = cycle.Finish();

  // A blob and then a chain of offset deltas, each on the one before.
  auto chain = [](int deltas) {
    HandPack p(static_cast<uint32_t>(deltas + 1));
    std::string text = "start\n";
    p.Whole(PackType::kBlob, text);
    for (int i = 0; i < deltas; ++i) {
      const std::string line = std::to_string(i % 10);
      p.OfsDelta(static_cast<size_t>(i), appendDelta(text.size(), line));
      // Kept only for its length: delta i must state a base of 6 + i bytes. The longest here,
      // 10,006, stays below appendDelta's limit of 64 KiB.
      text += line;
    }
    return p;
  };
  const HandPack deep = chain(10001);
  const std::string too_deep = deep.Finish();

  struct Case {
    const char* name;
    std::string pack;
    std::vector<uint64_t> offsets;
    // The two readers word a cycle differently. The store follows the names its index gives;
    // IndexPack gets no index, and the made-up names match no content in the pack, so the base
    // counts as lacking.
    std::string read_error;   // of PackStore::Read of the last entry
    std::string index_error;  // of IndexPack
  } cases[] = {
      {"a cycle", cycled, cycle.offsets, "its delta chain comes back to itself",
       "received pack: it holds a delta whose base it lacks"},
      {"too deep", too_deep, deep.offsets, "its delta chain is too deep", "received pack: a delta chain is too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<git_oid> names;
    for (size_t i = 0; i < c.offsets.size(); ++i) names.push_back(nameFor(static_cast<uint32_t>(i + 1)));
    const std::string objects = tmp.path() + "/" + c.name;
    WriteTestFile(objects + "/pack/pack-x.pack", c.pack);
    WriteTestFile(objects + "/pack/pack-x.idx", indexFor(c.pack, c.offsets, names));
    base::Result<std::unique_ptr<PackStore>> store = PackStore::Open(objects);
    ASSERT_TRUE(store.ok());
    // The last entry is the far end of the chain, so reading it has to walk all the deltas.
    std::optional<PackStore::Location> at = (*store)->Find(names.back());
    ASSERT_TRUE(at.has_value());
    base::Result<PackStore::Object> read = (*store)->Read(*at);
    ASSERT_FALSE(read.ok());
    // Looks for a part of the message only, whereas IndexPack's message below must match in full.
    EXPECT_NE(read.error().message().find(c.read_error), std::string::npos) << read.error().message();
    std::string idx;
    std::string checksum;
    EXPECT_EQ(IndexPack(c.pack, nullptr, nullptr, nullptr, &idx, &checksum).message(), c.index_error);
  }

  // Within the bound: a chain of 3,000, and a second delta on its fifth.
  HandPack within = chain(3000);
  // The count is in bytes 8 to 11 of the header. chain wrote 3,001, for the blob and its deltas,
  // and one more entry follows.
  within.bytes.replace(8, 4, be32(3002));
  // Entry 5 is the fifth delta, as entry 0 is the blob; its content is the 6 bytes of the start
  // and 5 digits. It now has two deltas on it.
  within.OfsDelta(5, appendDelta(6 + 5, "branch"));
  const std::string whole = within.Finish();
  std::string idx;
  std::string checksum;
  git_indexer_progress stats{};
  ASSERT_FALSE(IndexPack(whole, &stats, nullptr, nullptr, &idx, &checksum));
  // The 3,000 of the chain and the branch; the blob is not a delta.
  EXPECT_EQ(stats.indexed_deltas, 3001u);
  const std::string repo = tmp.path() + "/git";
  TestGit(tmp.path(), {"init", "-q", "--bare", repo});
  WriteTestFile(tmp.path() + "/within.pack", whole);
  TestGit(repo, {"index-pack", "-o", tmp.path() + "/within.idx", tmp.path() + "/within.pack"});
  // Equal byte for byte, which covers the names worked out through the deltas, the CRC-32s, the
  // offsets and both checksums.
  EXPECT_EQ(idx, ReadTestFile(tmp.path() + "/within.idx"));
}

TEST(PackfileTest, AReceivedPackThatClaimsMoreThanItHoldsIsRefused) {
  // The checksum is made to fit each altered body, so a refusal comes from the claim under test
  // and not from the trailer.
  auto finished = [](const std::string& body) { return body + sha1(body); };
  const std::string lead = std::string("PACK") + be32(2);
  // 14 bytes, one of header and 13 of stream. After the 12-byte pack header a second entry would
  // start at offset 26, hence the offset in one message and the distance of 14 in the delta case.
  const std::string blob = entryHeader(PackType::kBlob, 5) + deflated("hello");
  struct Case {
    const char* name;
    std::string pack;
    std::string want;
  } cases[] = {
      {"a count past its bytes", finished(lead + be32(0xffffffffu) + blob),
       "received pack: it counts more entries than it can hold"},
      {"a count short of its entries", finished(lead + be32(0) + blob), "received pack: bytes follow its last entry"},
      {"a count past its entries", finished(lead + be32(2) + blob), "received pack: malformed pack entry at offset 26"},
      {"an entry's size past its bytes",
       finished(lead + be32(1) + entryHeader(PackType::kBlob, uint64_t{1} << 40) + deflated("hello")),
       "received pack: zlib: the stored object does not inflate to its size"},
      {"a delta's target past its instructions",
       finished(lead + be32(2) + blob + entryHeader(PackType::kOfsDelta, 9) + ofsBack(14) +
                deflated(varint(5) + varint(uint64_t{1} << 40) + "\x90\x05")),
       "received pack: bad delta"},
      {"another version", finished(std::string("PACK") + be32(4) + be32(1) + blob),
       "received pack: an unknown pack version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string idx;
    std::string checksum;
    // Each message starts with "received pack: ", also where the rest is the wording of
    // ParseEntryHeader, InflateExact or ApplyDelta.
    EXPECT_EQ(IndexPack(c.pack, nullptr, nullptr, nullptr, &idx, &checksum).message(), c.want);
  }
}

}  // namespace
}  // namespace tools::gitplane
