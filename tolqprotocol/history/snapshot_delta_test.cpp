/*
 * Tests the delta record's rules, the limits on manifests and the compute and apply
 * transformations. Small helpers build valid manifests and records, so that a case can break one
 * rule at a time, and Sentence picks out the part of the error that is compared. A base::Error is
 * true when it holds a failure, so EXPECT_FALSE around a validation means that it passed. The last
 * test ties the pieces together: from random trees it computes a record, stores and decodes it,
 * applies it to the base and compares the outcome with the target, byte for byte.
 */
#include "tolqprotocol/history/snapshot_delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/history/json_preflight.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

using coretest::Sentence;

std::string Digest(int64_t n) { return base::DigestText(std::to_string(n)); }

// n sets both the digest and the size, so File(p, 1) and File(p, 2) differ in both, while the same
// path and n give an equal entry. As the size, n must not be negative in a valid entry.
StorySnapshotFile File(std::string path, int64_t n = 1) { return {std::move(path), Digest(n), n}; }

// A valid manifest of the given files plus the two required ones, sorted.
StorySnapshotManifest Manifest(std::vector<StorySnapshotFile> files) {
  // The caller must not pass these two paths itself, or they would be in the list twice. They also
  // count towards the file limit: 65,534 files given make 65,536.
  files.push_back(File("info.json", 10));
  files.push_back(File("text.fountain", 20));
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  m.files = std::move(files);
  return m;
}

// The lists are kept in the order given, so that a case can pass unsorted ones. The two digests
// differ, as Validate demands, but belong to no manifest here; applying works all the same because
// it leaves digests to its caller.
StorySnapshotDelta Delta(std::vector<StorySnapshotFile> upserts, std::vector<std::string> removes) {
  StorySnapshotDelta d;
  d.schema_version = std::string(kStorySnapshotDeltaSchema);
  d.target = Digest(1000);
  d.base = Digest(2000);
  d.upserts = std::move(upserts);
  d.removes = std::move(removes);
  return d;
}

// "story/<letter><i, six digits>.json".
std::string Numbered(char letter, int i) {
  // Six padded digits make numeric order the same as byte order, which the ascending lists rely
  // on; unpadded, 10 would sort before 9. Such a path takes 18 characters and the terminator, well
  // within the buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "story/%c%06d.json", letter, i);
  return buf;
}

// story/f<i>.json for i in [from, to).
std::vector<StorySnapshotFile> Files(int from, int to) {
  std::vector<StorySnapshotFile> out;
  // Needs from <= to: a negative difference would turn into a huge size_t.
  out.reserve(static_cast<size_t>(to - from));
  for (int i = from; i < to; ++i) out.push_back(File(Numbered('f', i), i));
  return out;
}

// Ascending paths with the letter r, where Files uses f, so the two can fill one record without
// overlapping.
std::vector<std::string> Paths(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(Numbered('r', i));
  return out;
}

TEST(DeltaPathTest, SnapshotPathsOfAtMost4096ValidBytes) {
  EXPECT_TRUE(deltaPath("text.fountain"));
  EXPECT_TRUE(deltaPath("story/scene/a.json"));
  // The prefix "story/" has 6 bytes, so 4,090 more reach the limit exactly and the next line goes
  // one over.
  EXPECT_TRUE(deltaPath("story/" + std::string(4090, 'p')));  // 4,096 bytes
  EXPECT_FALSE(deltaPath("story/" + std::string(4091, 'p')));
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_FALSE(deltaPath("story/\xff.json"));
  EXPECT_FALSE(deltaPath("story/ledger.json"));
  EXPECT_FALSE(deltaPath("media.json"));
  EXPECT_FALSE(deltaPath(""));
}

TEST(DeltaValidateTest, FirstFailingRule) {
  // Applies change to a fresh valid record and returns it. The upserts a and c interleave with the
  // removals b and d, so the lists are ascending and disjoint until a case alters them.
  auto with = [](auto change) {
    StorySnapshotDelta d = Delta({File("story/a.json"), File("story/c.json")}, {"story/b.json", "story/d.json"});
    change(d);
    return d;
  };
  struct Case {
    const char* name;
    StorySnapshotDelta delta;
    std::string want;  // empty: valid
  };
  // The limit counts both lists together: 4,000 upserts and 96 removals make 4,096 and pass, one
  // more removal fails. In "overlap" the removals become b and c, still ascending, so only the
  // clash with upsert c is left to report.
  const std::vector<Case> cases = {
      {"valid", with([](auto&) {}), ""},
      {"empty lists", Delta({}, {}), ""},
      {"schema", with([](auto& d) { d.schema_version = "tolq.story-snapshot-delta.v2"; }), "invalid snapshot delta"},
      {"target digest", with([](auto& d) { d.target = "sha256:abc"; }), "invalid snapshot delta"},
      {"base upper case", with([](auto& d) { d.base = "sha256:" + std::string(64, 'A'); }), "invalid snapshot delta"},
      {"target equals base", with([](auto& d) { d.base = d.target; }), "invalid snapshot delta"},
      {"no upserts", with([](auto& d) { d.upserts.reset(); }), "invalid snapshot delta"},
      {"no removes", with([](auto& d) { d.removes.reset(); }), "invalid snapshot delta"},
      {"4,096 operations", Delta(Files(0, 4000), Paths(0, 96)), ""},
      {"4,097 operations", Delta(Files(0, 4000), Paths(0, 97)), "invalid snapshot delta"},
      {"upsert path", with([](auto& d) { (*d.upserts)[0].path = "media.json"; }), "invalid delta upsert"},
      {"upsert digest", with([](auto& d) { (*d.upserts)[1].digest = "sha256:"; }), "invalid delta upsert"},
      {"upsert size", with([](auto& d) { (*d.upserts)[1].size = -1; }), "invalid delta upsert"},
      {"upserts unordered", with([](auto& d) { std::swap((*d.upserts)[0], (*d.upserts)[1]); }), "invalid delta upsert"},
      {"upsert twice", with([](auto& d) { (*d.upserts)[1] = (*d.upserts)[0]; }), "invalid delta upsert"},
      {"removal path", with([](auto& d) { (*d.removes)[0] = "story/ledger.json"; }), "invalid delta removal"},
      {"removals unordered", with([](auto& d) { std::swap((*d.removes)[0], (*d.removes)[1]); }),
       "invalid delta removal"},
      {"overlap", with([](auto& d) { (*d.removes)[1] = "story/c.json"; }), "overlapping delta operations"},
      // Each removal is checked, then looked up, before the next one.
      {"overlap before a bad removal", with([](auto& d) {
         *d.removes = {"story/a.json", "story/../x"};
       }),
       "overlapping delta operations"},
  };
  for (const Case& c : cases) {
    base::Error err = c.delta.Validate();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
    } else {
      EXPECT_EQ(Sentence(err), c.want) << c.name;
    }
  }
}

TEST(DeltaValidateTest, AbsentListsInTheStoredFormAreInvalid) {
  const std::string t = Digest(1), b = Digest(2);
  // The first text has a null list, the second leaves one out. The rest of each is valid, with two
  // different digests, so the absent list alone can fail it.
  for (const std::string& text : {
           base::Sprintf("{\"schemaVersion\":\"tolq.story-snapshot-delta.v1\",\"target\":%q,\"base\":%q,"
                         "\"upserts\":[],\"removes\":null}",
                         t, b),
           base::Sprintf("{\"schemaVersion\":\"tolq.story-snapshot-delta.v1\",\"target\":%q,\"base\":%q,"
                         "\"removes\":[\"story/a.json\"]}",
                         t, b),
       }) {
    // A new record for each text, so no list left from the previous one can stand in for the
    // absent one. Decoding succeeds; it is Validate that refuses.
    StorySnapshotDelta d;
    ASSERT_FALSE(jsonx::Unmarshal(text, &d)) << text;
    EXPECT_EQ(Sentence(d.Validate()), "invalid snapshot delta") << text;
  }
}

TEST(DeltaEncodingTest, CompactMembersInOrderAndListsAlwaysWritten) {
  StorySnapshotDelta d = Delta({{"story/a.json", Digest(1), 7}}, {});
  d.removes.reset();  // absent still writes []
  auto bytes = jsonx::Marshal(d);
  ASSERT_TRUE(bytes.ok());
  // Comparing the whole text fixes the member order and the lack of white space and final newline.
  // It also shows that absence is not kept by the encoding: a list that was reset reads back as
  // present and empty.
  EXPECT_EQ(*bytes, base::Sprintf("{\"schemaVersion\":\"tolq.story-snapshot-delta.v1\",\"target\":%q,"
                                  "\"base\":%q,\"upserts\":[{\"path\":\"story/a.json\",\"digest\":%q,\"size\":7}],"
                                  "\"removes\":[]}",
                                  Digest(1000), Digest(2000), Digest(1)));
}

TEST(EligibleDeltaManifestTest, LimitsThenValidate) {
  std::vector<StorySnapshotFile> many = Files(0, 65534);  // with the two required files: 65,536
  EXPECT_FALSE(eligibleDeltaManifest(Manifest(many)));
  // Now 65,535 files and the two required ones, 65,537 in all.
  many.push_back(File("story/zzz.json"));
  EXPECT_EQ(Sentence(eligibleDeltaManifest(Manifest(many))), "delta entry limit");

  EXPECT_EQ(Sentence(eligibleDeltaManifest(Manifest({File("story/" + std::string(4091, 'p'))}))), "delta path limit");
  EXPECT_EQ(Sentence(eligibleDeltaManifest(Manifest({File("story/\xfe.json")}))), "delta path limit");

  StorySnapshotManifest lacking = Manifest({});
  // The manifest holds just the two required files, and "info.json" sorts before "text.fountain",
  // so the first is the one erased.
  lacking.files->erase(lacking.files->begin());  // info.json
  EXPECT_EQ(Sentence(eligibleDeltaManifest(lacking)), "story snapshot lacks source or package info");
}

TEST(ApplyDeltaTest, Refusals) {
  const StorySnapshotManifest base = Manifest({File("story/a.json", 1), File("story/b.json", 2)});
  const StorySnapshotManifest before = base;
  struct Case {
    const char* name;
    StorySnapshotDelta delta;
    std::string want;
  };
  // The info.json case passes the record and base checks and names a file that exists; it fails
  // only when the finished manifest is validated. In the last case b differs from the base entry,
  // so the overlap, not a no-op, is what is refused.
  const std::vector<Case> cases = {
      {"removes info.json", Delta({}, {"info.json"}), "story snapshot lacks source or package info"},
      {"removes an absent path", Delta({}, {"story/a.json", "story/x.json"}), "delta removes absent path"},
      {"repeats the base entry", Delta({File("story/b.json", 2)}, {}), "no-op delta upsert"},
      {"invalid record", Delta({File("story/b.json", 3)}, {"story/b.json"}), "overlapping delta operations"},
  };
  for (const Case& c : cases) {
    base::Result<StorySnapshotManifest> r = applySnapshotDelta(base, c.delta);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(Sentence(r.error()), c.want) << c.name;
  }
  // Applying must leave the caller's base as it was, also when it fails.
  EXPECT_EQ(base, before);

  // Sorted, the base is info.json, a, b, text.fountain, so index 1 is story/a.json. The long path
  // also breaks the order, yet the path limit is reported because it is checked before Validate.
  StorySnapshotManifest ineligible = base;
  (*ineligible.files)[1].path = "story/" + std::string(4091, 'p');
  EXPECT_EQ(Sentence(applySnapshotDelta(ineligible, Delta({}, {})).error()), "delta path limit");
}

TEST(ApplyDeltaTest, ChangingOnlyTheSizeIsAnUpsert) {
  const StorySnapshotManifest base = Manifest({File("story/a.json", 1)});
  StorySnapshotFile resized = File("story/a.json", 1);
  resized.size = 99;
  base::Result<StorySnapshotManifest> r = applySnapshotDelta(base, Delta({resized}, {}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, Manifest({resized}));
}

TEST(ApplyDeltaTest, EntryLimitCountsRemovalsFirst) {
  const StorySnapshotManifest full = Manifest(Files(0, 65534));  // 65,536 files
  ASSERT_EQ(full.files->size(), 65536u);
  // One out and one in keeps the count at 65,536. Were upserts applied first, the new path would
  // meet a full manifest and be refused.
  base::Result<StorySnapshotManifest> swapped =
      applySnapshotDelta(full, Delta({File("story/new.json")}, {"story/f000000.json"}));
  ASSERT_TRUE(swapped.ok()) << swapped.error().message();
  EXPECT_EQ(swapped->files->size(), 65536u);
  EXPECT_EQ(Sentence(applySnapshotDelta(full, Delta({File("story/new.json")}, {})).error()), "delta entry limit");
  // Replacing an entry adds nothing.
  EXPECT_TRUE(applySnapshotDelta(full, Delta({File("story/f000001.json", 7)}, {})).ok());
}

TEST(ComputeDeltaTest, ManifestAgainstItselfIsAnInvalidEmptyDelta) {
  const StorySnapshotManifest m = Manifest({File("story/a.json")});
  StorySnapshotDelta d = computeSnapshotDelta(Digest(5), Digest(5), m, m);
  ASSERT_TRUE(d.upserts.has_value() && d.removes.has_value());
  EXPECT_TRUE(d.upserts->empty());
  EXPECT_TRUE(d.removes->empty());
  // Empty lists alone are valid; the record fails because target and base are the same digest.
  EXPECT_EQ(Sentence(d.Validate()), "invalid snapshot delta");
}

// A random package tree: the two required files and a random subset of a
// pool of nested paths, each with a random digest and size.
StorySnapshotManifest RandomTree(std::mt19937_64& rng, const std::vector<std::string>& pool) {
  std::vector<StorySnapshotFile> files;
  std::bernoulli_distribution keep(0.4);
  for (const std::string& path : pool) {
    // Fifty digests and five sizes make chance matches likely, so unrelated trees can share a path
    // with only the digest, only the size or both equal.
    if (keep(rng)) files.push_back({path, Digest(static_cast<int64_t>(rng() % 50)), static_cast<int64_t>(rng() % 5)});
  }
  return Manifest(std::move(files));
}

// The tree changed at random: entries dropped, changed in digest or size,
// and added from the pool.
StorySnapshotManifest Mutate(std::mt19937_64& rng, const StorySnapshotManifest& base,
                             const std::vector<std::string>& pool) {
  // Ordered by path, so the files come out sorted without a further step.
  std::map<std::string, StorySnapshotFile> files;
  std::uniform_int_distribution<int> action(0, 9);
  for (const StorySnapshotFile& f : *base.files) {
    StorySnapshotFile g = f;
    int a = action(rng);
    // The target must stay valid, so the required files are never dropped; for them a draw of 0
    // changes nothing.
    if (a == 0 && f.path != "info.json" && f.path != "text.fountain") continue;  // removed
    if (a == 1) g.digest = Digest(static_cast<int64_t>(rng() % 1000));
    if (a == 2) g.size = static_cast<int64_t>(rng() % 1000);
    files[g.path] = g;
  }
  for (const std::string& path : pool) {
    // A path dropped above may come back here with another digest and size, which makes it a
    // change rather than a removal.
    if (action(rng) == 0 && !files.contains(path)) files[path] = {path, Digest(7), 7};
  }
  // Built by hand because Manifest would add the two required files a second time.
  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  m.files.emplace();
  for (auto& [path, f] : files) m.files->push_back(f);
  return m;
}

TEST(DeltaPropertyTest, ComputeThenApplyGivesTheTarget) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> pool;
    const int dirs = 1 + static_cast<int>(rng() % 6);
    // May be 0: both trees then hold just the required files, and an odd seed gives equal
    // manifests, the case handled by the digest comparison below.
    const int files = static_cast<int>(rng() % 120);
    for (int i = 0; i < files; ++i) {
      const char* top[] = {"story", "graph", "assets"};
      pool.push_back(base::Sprintf("%s/d%d/e%d/f%03d.json", top[rng() % 3], static_cast<int>(rng() % dirs),
                                   static_cast<int>(rng() % 3), i));
    }
    std::sort(pool.begin(), pool.end());
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());

    const StorySnapshotManifest base = RandomTree(rng, pool);
    // Half the cases edit the base; the other half are unrelated trees.
    const StorySnapshotManifest target = seed % 2 == 0 ? Mutate(rng, base, pool) : RandomTree(rng, pool);
    ASSERT_FALSE(base.Validate()) << seed;
    ASSERT_FALSE(target.Validate()) << seed;

    auto base_bytes = jsonx::Marshal(base);
    auto target_bytes = jsonx::Marshal(target);
    ASSERT_TRUE(base_bytes.ok() && target_bytes.ok());
    const std::string base_digest = base::DigestText(*base_bytes);
    const std::string target_digest = base::DigestText(*target_bytes);
    StorySnapshotDelta d = computeSnapshotDelta(target_digest, base_digest, base, target);
    // Equal encodings mean equal manifests, for which no valid record exists; Validate must return
    // an error.
    if (target_digest == base_digest) {
      EXPECT_TRUE(d.Validate()) << seed;
      continue;
    }
    ASSERT_FALSE(d.Validate()) << seed << ": " << d.Validate().message();

    // The stored form passes the preflight and decodes to the same record.
    auto stored = jsonx::Marshal(d);
    ASSERT_TRUE(stored.ok());
    ASSERT_FALSE(preflightSnapshotJSON(*stored, true)) << seed;
    StorySnapshotDelta decoded;
    ASSERT_FALSE(jsonx::Unmarshal(*stored, &decoded));
    EXPECT_EQ(decoded, d) << seed;

    // Applies the decoded record, not d, so the stored form is what rebuilds the target.
    base::Result<StorySnapshotManifest> rebuilt = applySnapshotDelta(base, decoded);
    ASSERT_TRUE(rebuilt.ok()) << seed << ": " << rebuilt.error().message();
    EXPECT_EQ(*rebuilt, target) << seed;
    auto rebuilt_bytes = jsonx::Marshal(*rebuilt);
    ASSERT_TRUE(rebuilt_bytes.ok());
    // Equal bytes give the rebuilt manifest the digest named by the record's target, which
    // applying does not check itself.
    EXPECT_EQ(*rebuilt_bytes, *target_bytes) << seed;

    // The record holds no more than it must: every upsert differs from the
    // base and every removal is a base path the target lacks.
    std::map<std::string, StorySnapshotFile> in_base, in_target;
    for (const auto& f : *base.files) in_base[f.path] = f;
    for (const auto& f : *target.files) in_target[f.path] = f;
    for (const auto& u : *d.upserts) {
      // contains goes first because operator[] would insert a missing path into in_base and spoil
      // the removal check that follows.
      EXPECT_FALSE(in_base.contains(u.path) && in_base[u.path] == u) << seed << " " << u.path;
    }
    for (const auto& r : *d.removes) EXPECT_TRUE(in_base.contains(r) && !in_target.contains(r)) << seed << " " << r;
  }
}

}  // namespace
}  // namespace tolq
