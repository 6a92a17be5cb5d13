/*
 * Tests the spool through its public calls and through the files it leaves on disk. Several tests
 * fill a spool in a temporary folder, let it go out of scope and open it again, because a second
 * opener is refused while the first lives; the later open shows what was durable. Others change or
 * list the files between or after such opens. The power-loss table at the end runs short steps
 * through RunSpoolPowerLossCase, which compares the texts that spoolState gives before and after.
 */
#include "synth/spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/power_loss_table_testing.h"
#include "base/power_loss_testing.h"
#include "base/strings.h"
#include "base/tempdir_testing.h"
#include "synth/error.h"
#include "synth/spool_power_loss_testing.h"
#include "synth/wire.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

const std::string kKey(32, 'k');

Instant at(int64_t s, int32_t ns = 0) { return Instant(base::Time{s, ns, 0}); }

// Zero-padded to 32 lowercase hex digits, 33 bytes with the terminator: hexID(20) is thirty zeros
// and then 14. The padding makes text order match number order for n of zero and above.
std::string hexID(int n) {
  char buf[33];
  snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// The same n gives the same id, so calling it again with another state yields a later version of
// the same record.
Generation record(int n, int64_t created, std::string state = kQueued) {
  Generation g;
  g.id = hexID(n);
  g.state = std::move(state);
  g.task = SpeechSynthesis{.text = "line " + std::to_string(n)};
  g.provider = {"local", "qwen", ""};
  g.created_at = at(created);
  g.cost = {std::nullopt, true};
  return g;
}

// A failed open is reported to the running test and answered with null.
std::unique_ptr<Spool> open(const std::string& dir, const std::string& key = kKey) {
  auto s = Spool::Open(dir, key);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return s.ok() ? std::move(*s) : nullptr;
}

std::vector<std::string> ids(const std::vector<Generation>& gs) {
  std::vector<std::string> out;
  for (const Generation& g : gs) out.push_back(g.id);
  return out;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SpoolTest, PutBindsOnceAndSurvivesReopen) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/spool";
  base::Context ctx;
  {
    auto s = open(dir);
    ASSERT_TRUE(s);
    auto r = s->Put(ctx, "key-1", Binding{"sha256:a", record(2, 100)});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->created);
    // Same id as the record just put, so the update moves that record from queued to running.
    Generation running = record(2, 100, kRunning);
    ASSERT_FALSE(s->UpdateGeneration(ctx, running.id, running));
    // A taken key answers the record's current state.
    auto again = s->Put(ctx, "key-1", Binding{"sha256:b", record(3, 100)});
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->created);
    // The second call offered sha256:b and record 3; neither is stored, and the caller sees the
    // digest that holds the key.
    EXPECT_EQ(again->binding.digest, "sha256:a");
    EXPECT_EQ(again->binding.generation.state, kRunning);
    ASSERT_TRUE(s->Put(ctx, "key-2", Binding{"sha256:c", record(1, 100)}).ok());
    ASSERT_TRUE(s->Put(ctx, "key-3", Binding{"sha256:d", record(9, 50)}).ok());
    ASSERT_FALSE(s->PutArtifact(ctx, hexID(7), "audio/wav", "RIFF"));
    Generation with_blob = record(9, 50, kSucceeded);
    with_blob.artifacts = {Artifact{.id = hexID(7), .role = "output"}};
    ASSERT_FALSE(s->UpdateGeneration(ctx, with_blob.id, with_blob));
  }
  auto s = open(dir);
  ASSERT_TRUE(s);
  // Oldest first, with equal times ordered by id: 9 was created at 50, while 1 and 2 share 100 and
  // were put in the order 2, 1.
  EXPECT_EQ(ids(*s->List(ctx)), (std::vector<std::string>{hexID(9), hexID(1), hexID(2)}));
  // Record 2 went to running and 9 to succeeded before the reopen, which leaves 1 as the queued
  // one.
  EXPECT_EQ(ids(*s->Queued(ctx)), (std::vector<std::string>{hexID(1)}));
  auto blob = s->GetArtifact(ctx, hexID(7));
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(blob->bytes, "RIFF");
  EXPECT_EQ(blob->media_type, "audio/wav");
  auto g = s->Get(ctx, hexID(2));
  ASSERT_TRUE(g.ok() && g->has_value());
  EXPECT_EQ((*g)->state, kRunning);
  // Remove frees the key.
  ASSERT_FALSE(s->Remove(ctx, hexID(2)));
  EXPECT_TRUE(IsCategory(s->Remove(ctx, hexID(2)), kNotFound));
  // key-1 was bound to record 2, so with that record gone it takes a new digest and a new record.
  auto fresh = s->Put(ctx, "key-1", Binding{"sha256:e", record(4, 100)});
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->created);
  EXPECT_TRUE(IsCategory(s->DeleteArtifact(ctx, hexID(8)), kNotFound));
  ASSERT_FALSE(s->DeleteArtifact(ctx, hexID(7)));
  EXPECT_TRUE(IsCategory(s->GetArtifact(ctx, hexID(7)).error(), kNotFound));
}

TEST(SpoolTest, DueSelectsExpiredRecordsAndContent) {
  base::ScopedTempDir tmp;
  auto s = open(tmp.path() + "/spool");
  base::Context ctx;
  Generation a = record(1, 10, kSucceeded);
  // Two expiries on one record: the content is due at 1000, the record itself at 5000.
  a.artifacts = {Artifact{.id = hexID(11), .expires_at = at(1000)}};
  a.record_expires_at = at(5000);
  Generation b = record(2, 10, kFailed);
  b.record_expires_at = at(2000, 1);
  Generation c = record(3, 10);  // no retention: never due
  for (const Generation& g : {a, b, c}) ASSERT_TRUE(s->Put(ctx, g.id, Binding{"d", g}).ok());
  // One nanosecond before the artifact of a expires. The next check asks at 1000 exactly, where an
  // expiry already counts as due.
  EXPECT_TRUE(s->Due(ctx, at(999, 999999999))->empty());
  EXPECT_EQ(ids(*s->Due(ctx, at(1000))), std::vector<std::string>{hexID(1)});
  EXPECT_EQ(ids(*s->Due(ctx, at(2000, 1))), (std::vector<std::string>{hexID(1), hexID(2)}));
  // The same instant written with an offset is the same instant.
  EXPECT_EQ(s->Due(ctx, Instant(base::WithOffset(at(1000).time, 7200)))->size(), 1u);
  // Without the artifact only the record expiry at 5000 counts for a, so at 2000 s and 1 ns b
  // alone is due. This also shows that Due follows updates.
  a.artifacts.clear();
  ASSERT_FALSE(s->UpdateGeneration(ctx, a.id, a));
  EXPECT_EQ(ids(*s->Due(ctx, at(2000, 1))), std::vector<std::string>{hexID(2)});
}

TEST(SpoolTest, SecondOpenerIsRefused) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/spool";
  auto first = open(dir);
  auto second = Spool::Open(dir, kKey);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("in use by another engine"), std::string::npos);
  // Destroying the first spool releases the folder, so the same process can open it again.
  first.reset();
  EXPECT_TRUE(Spool::Open(dir, kKey).ok());
}

TEST(SpoolTest, LockThatIsASymlinkIsRefused) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/spool";
  fs::create_directory(dir);
  // The link dangles. An open that followed it and created the file would make elsewhere appear,
  // which the last check would catch.
  fs::create_symlink(tmp.path() + "/elsewhere", dir + "/LOCK");
  EXPECT_FALSE(Spool::Open(dir, kKey).ok());
  EXPECT_FALSE(fs::exists(tmp.path() + "/elsewhere"));
}

TEST(SpoolTest, TamperedEntriesFailTheOpenNamingThem) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/spool";
  base::Context ctx;
  {
    auto s = open(dir);
    ASSERT_TRUE(s->Put(ctx, "k1", Binding{"d", record(1, 10)}).ok());
    ASSERT_TRUE(s->Put(ctx, "k2", Binding{"d", record(2, 10)}).ok());
  }
  std::string g1 = dir + "/g-" + hexID(1), g2 = dir + "/g-" + hexID(2);
  std::string original = readAll(g1);
  // A flipped byte.
  std::string flipped = original;
  // Changes the lowest bit of the middle byte, so the file keeps its length and only its content
  // differs.
  flipped[flipped.size() / 2] ^= 1;
  std::ofstream(g1, std::ios::binary | std::ios::trunc) << flipped;
  auto r = Spool::Open(dir, kKey);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("g-" + hexID(1)), std::string::npos) << r.error().message();
  // One record copied over another's name.
  std::ofstream(g1, std::ios::binary | std::ios::trunc) << readAll(g2);
  r = Spool::Open(dir, kKey);
  // The copied bytes are a whole entry sealed under the right key, so the refusal has to come from
  // the entry being tied to its file name.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("g-" + hexID(1)), std::string::npos) << r.error().message();
  // Another key opens nothing.
  std::ofstream(g1, std::ios::binary | std::ios::trunc) << original;
  // The folder must open with kKey first, so that the failure below is down to the key alone. The
  // temporary spool ends with this statement and frees the folder for the next open.
  EXPECT_TRUE(Spool::Open(dir, kKey).ok());
  EXPECT_FALSE(Spool::Open(dir, std::string(32, 'x')).ok());
}

TEST(SpoolTest, NoPlantedSecretInAnySpoolFile) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/spool";
  base::Context ctx;
  {
    auto s = open(dir);
    Generation g = record(1, 10);
    g.task = SpeechSynthesis{.text = "PLANTED-PROMPT-7731"};
    g.labels = {{"PLANTED-LABEL-KEY", "PLANTED-LABEL-VALUE"}};
    ASSERT_TRUE(s->Put(ctx, "PLANTED-IDEMPOTENCY-KEY", Binding{"sha256:PLANTED-DIGEST", g}).ok());
    ASSERT_FALSE(s->PutArtifact(ctx, hexID(2), "audio/PLANTED-TYPE", "PLANTED-BLOB-BYTES"));
  }
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // The name is searched together with the content, since an idempotency key or label must not
    // show up in a file name either.
    std::string bytes = readAll(e.path()) + name;
    ++files;
    for (const char* planted : {"PLANTED", kKey.c_str(), "line"}) {
      EXPECT_EQ(bytes.find(planted), std::string::npos) << name << " holds " << planted;
    }
    if (name != "LOCK") {
      // Mode 0600: the owner may read and write, and nobody else has access. LOCK is left out of
      // this check.
      EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << name;
    }
  }
  // Makes sure the loop had entries to search; an empty folder would otherwise pass.
  EXPECT_GE(files, 3);
}

TEST(SpoolTest, MalformedIdsAreNotFoundWithoutAFileSystemCall) {
  base::ScopedTempDir tmp;
  base::Context ctx;
  // Opened before the counting file system is installed, so the calls made by the open are not
  // counted.
  auto s = open(tmp.path() + "/spool");
  // The double counts every call: malformed ids must never reach it.
  base::PowerLossFileSystem counting;
  base::ScopedFileSystemForTesting use(counting);
  // The ids cover path separators, a wrong length, uppercase letters, a prefix followed by non-hex
  // letters, the empty id, a slash after 32 valid digits and the name of the lock file.
  for (std::string id : {std::string("../x"), std::string("a/b"), std::string(31, 'a'), std::string(32, 'A'),
                         std::string("lora-") + std::string(32, 'G'), std::string(""), std::string(32, 'a') + "/",
                         std::string("LOCK")}) {
    auto g = s->Get(ctx, id);
    // Get answers a missing record with success and std::nullopt, unlike the calls below, which
    // return an error.
    ASSERT_TRUE(g.ok());
    EXPECT_FALSE(g->has_value()) << id;
    EXPECT_TRUE(IsCategory(s->GetArtifact(ctx, id).error(), kNotFound)) << id;
    EXPECT_TRUE(IsCategory(s->DeleteArtifact(ctx, id), kNotFound)) << id;
    EXPECT_TRUE(IsCategory(s->Remove(ctx, id), kNotFound)) << id;
    EXPECT_TRUE(IsCategory(s->UpdateGeneration(ctx, id, Generation{}), kNotFound)) << id;
    // Storing has no missing entry to report, so here the id itself is refused as invalid input.
    EXPECT_TRUE(IsCategory(s->PutArtifact(ctx, id, "x", "y"), kInvalidInput)) << id;
  }
  EXPECT_EQ(counting.calls(), 0) << base::Join(counting.Log(), "\n");
}

TEST(SpoolTest, OpenRemovesInterruptedWritesAndUnlistedBlobs) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/spool";
  base::Context ctx;
  {
    auto s = open(dir);
    Generation g = record(1, 10, kSucceeded);
    // Record 1 lists blob 20 but not 21, and the index below lists weights 30 but not 31. The
    // reopen must keep 20 and 30 and drop the other two.
    g.artifacts = {Artifact{.id = hexID(20)}};
    ASSERT_TRUE(s->Put(ctx, "k", Binding{"d", g}).ok());
    for (int n : {20, 21}) ASSERT_FALSE(s->PutArtifact(ctx, hexID(n), "audio/wav", "x"));
    std::string lora = "lora-" + hexID(30);
    ASSERT_FALSE(s->PutArtifact(ctx, lora, "application/x-safetensors", "w"));
    ASSERT_FALSE(s->PutArtifact(ctx, "lora-" + hexID(31), "application/x-safetensors", "w"));
    // The index is itself stored as an artifact, under a fixed id, and its JSON names the weights
    // to keep.
    ASSERT_FALSE(s->PutArtifact(ctx, "lora-index", "application/json", "[{\"ID\":\"" + lora + "\"}]"));
  }
  // Planted while no spool holds the folder, standing for a write that was cut short.
  std::ofstream(dir + "/.tmp-123") << "leftover";
  auto s = open(dir);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->GetArtifact(ctx, hexID(20)).ok());
  EXPECT_TRUE(IsCategory(s->GetArtifact(ctx, hexID(21)).error(), kNotFound));
  EXPECT_TRUE(s->GetArtifact(ctx, "lora-" + hexID(30)).ok());
  EXPECT_TRUE(IsCategory(s->GetArtifact(ctx, "lora-" + hexID(31)).error(), kNotFound));
  EXPECT_TRUE(s->GetArtifact(ctx, "lora-index").ok());
  EXPECT_FALSE(fs::exists(dir + "/.tmp-123"));
  // Looks at the file itself, since a failed GetArtifact alone would not show that the bytes have
  // left the disk.
  EXPECT_FALSE(fs::exists(dir + "/a-" + hexID(21)));
}

TEST(SpoolTest, SixteenThreadsPuttingOneKeyCreateOneRecord) {
  base::ScopedTempDir tmp;
  auto s = open(tmp.path() + "/spool");
  base::Context ctx;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // One key but sixteen different records, ids 100 to 115, so a second winner would show up as
      // an extra record.
      auto r = s->Put(ctx, "same", Binding{"d", record(100 + i, 10)});
      if (r.ok() && r->created) ++created;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  // The fifteen losing calls must not leave their own records behind.
  EXPECT_EQ(s->List(ctx)->size(), 1u);
}

// The spool's logical content, read by opening it afresh: every record's
// wire form, the number of bindings and every blob.
std::string spoolState(const std::string& dir) {
  auto s = Spool::Open(dir, kKey);
  // A failed open becomes text as well, so it shows up as a difference from a state that opened.
  if (!s.ok()) return "open failed: " + s.error().message();
  base::Context ctx;
  std::string out;
  std::vector<Generation> all = *(*s)->List(ctx);
  for (const Generation& g : all) out += *EncodeGeneration(g) + "\n";
  int bindings = 0;
  std::vector<std::string> blobs;
  // Scanned after the open, which has by then removed interrupted writes and unlisted blobs, so
  // such leftovers do not count as a third state.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind("b-", 0) == 0) ++bindings;
    if (name.rfind("a-", 0) == 0) blobs.push_back(name.substr(2));
  }
  // Directory order is unspecified; sorting makes equal spools give equal text.
  std::sort(blobs.begin(), blobs.end());
  out += "bindings " + std::to_string(bindings) + "\n";
  for (const std::string& b : blobs) {
    auto blob = (*s)->GetArtifact(ctx, b);
    out += b + " = " + (blob.ok() ? blob->media_type + ":" + blob->bytes : blob.error().message()) + "\n";
  }
  return out;
}

TEST(SpoolTest, PowerLossAtEveryDurableStepLeavesOldOrNew) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/spool";
  base::Context ctx;
  Generation done = record(1, 10, kSucceeded);
  done.artifacts = {Artifact{.id = hexID(40), .media_type = "audio/wav"}};
  // ASSERT_TRUE leaves the enclosing function with a plain return, so this lambda must return
  // void.
  auto base_state = [&](Spool& s) { ASSERT_TRUE(s.Put(ctx, "k1", Binding{"d1", record(1, 10, kRunning)}).ok()); };
  std::vector<SpoolPowerLossCase> cases = {
      {"accept: put", [](Spool&) {},
       [&](Spool& s) {
         // Put answers with a result while a case needs a base::Error, so failure is mapped onto
         // one.
         return s.Put(ctx, "k1", Binding{"d1", record(1, 10)}).ok() ? base::Error() : base::Error::New("put");
       }},
      {"accept: queued update",
       [&](Spool& s) {
         // Starts as accepted so that the update to queued changes the text; the helper fails a
         // step that leaves the state equal.
         ASSERT_TRUE(s.Put(ctx, "k1", Binding{"d1", record(1, 10, kAccepted)}).ok());
       },
       [&](Spool& s) { return s.UpdateGeneration(ctx, hexID(1), record(1, 10)); }},
      // The blob and the record that lists it: a blob no record lists is
      // removed at open, so a loss between the two leaves the old state.
      {"finish: output and record", base_state,
       [&](Spool& s) {
         if (base::Error err = s.PutArtifact(ctx, hexID(40), "audio/wav", "RIFFDATA")) return err;
         return s.UpdateGeneration(ctx, hexID(1), done);
       }},
      {"consume: delete blob",
       [&](Spool& s) {
         base_state(s);
         ASSERT_FALSE(s.PutArtifact(ctx, hexID(40), "audio/wav", "RIFFDATA"));
         // The record must list blob 40, or the step's own open would remove the blob and the
         // delete would find nothing.
         ASSERT_FALSE(s.UpdateGeneration(ctx, hexID(1), done));
       },
       [&](Spool& s) { return s.DeleteArtifact(ctx, hexID(40)); }},
      {"consume: tombstone",
       [&](Spool& s) {
         base_state(s);
         // Already succeeded before the step, so the step's change comes from Tombstone() alone.
         ASSERT_FALSE(s.UpdateGeneration(ctx, hexID(1), record(1, 10, kSucceeded)));
       },
       [&](Spool& s) { return s.UpdateGeneration(ctx, hexID(1), record(1, 10, kSucceeded).Tombstone()); }},
      {"expiry: remove record", base_state, [&](Spool& s) { return s.Remove(ctx, hexID(1)); }},
      {"lora: weights and index", base_state,
       [&](Spool& s) {
         std::string id = "lora-" + hexID(5);
         // Weights go before the index: a loss between the two leaves weights that no index lists,
         // which the next open removes, so the old state reads back.
         if (base::Error err = s.PutArtifact(ctx, id, "application/x-safetensors", "W")) return err;
         return s.PutArtifact(ctx, "lora-index", "application/json", "[{\"ID\":\"" + id + "\"}]");
       }},
  };
  for (const SpoolPowerLossCase& c : cases) {
    // With very few crash points the table would have interrupted the step hardly anywhere and the
    // case would prove little.
    EXPECT_GE(RunSpoolPowerLossCase(dir, kKey, c, spoolState).size(), 4u) << c.name;
  }
}

}  // namespace
}  // namespace synth
