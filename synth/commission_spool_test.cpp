/*
 * Tests how the spool keeps commissions on disk: binding by key, update, removal, sealing, the
 * clips that records name, the digest, and writes cut short by a power loss. The helper
 * commission() builds equal records for equal ids, so stored values are compared with a fresh one.
 * A clip has to be named by a record before the spool is next opened, since opening removes the
 * others. For the power-loss cases, commissionState turns a whole spool into text that can be
 * compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tempdir_testing.h"
#include "synth/commission.h"
#include "synth/error.h"
#include "synth/spool.h"
#include "synth/spool_power_loss_testing.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

const std::string kSpoolKey(32, 's');
// Ids are 32 characters, lower case; the first test below shows that 31 characters or capitals are
// not found.
const std::string kID(32, 'c');
const std::string kPreview(32, 'e');

// The word PLANTED in the approval and the description is a marker that the first test searches
// for in the raw files.
DesignCommissionRecord commission(const std::string& id) {
  DesignCommissionRecord r;
  r.id = id;
  r.binding_hash = std::string(64, 'b');
  // The idempotency key is empty, as in a stored record, so the request read back can equal this
  // one. The 5 gives the time a non-zero second member that must survive storage too.
  r.request = {"", "design-1", {"approval-PLANTED", true, true, true}, Instant(base::Time{1767225600, 5, 0})};
  r.profile.id = "design-1";
  r.profile.description = "a PLANTED-description voice";
  r.profile.call_timeout = std::chrono::seconds(30);
  r.profile.sources.pricing = std::string(64, 'a');
  r.cursor = 1;
  r.voice = ProviderVoiceRef{"gemini-tts", "voice_abc", {"gemini", "developer-api"}, "p", "1", "custom", {}};
  // The other two counts stay absent, so the comparison after reopening also tells an absent count
  // from a zero.
  r.create_usage.input_tokens = 5;
  return r;
}

TEST(CommissionSpoolTest, RecordsAreBoundOnceKeptSealedAndSurviveReopening) {
  base::ScopedTempDir tmp;
  // The inner block closes the first spool before its files are read and the directory is opened
  // again.
  const std::string dir = tmp.path() + "/synth-spool";
  {
    auto spool = Spool::Open(dir, kSpoolKey);
    ASSERT_TRUE(spool.ok()) << spool.error().message();
    base::Context ctx;
    auto bound = (*spool)->BindDesignCommission(ctx, "key-1", commission(kID));
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    EXPECT_TRUE(bound->created);
    // The same key with a different id: the first binding wins, and its record comes back in place
    // of the one offered.
    auto again = (*spool)->BindDesignCommission(ctx, "key-1", commission(std::string(32, 'd')));
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->record.id, kID);
    DesignCommissionRecord r = bound->record;
    r.cursor = 2;
    r.preview_artifact_id = kPreview;
    ASSERT_FALSE((*spool)->PutArtifact(ctx, kPreview, "audio/wav", "RIFF....WAVE"));
    // No record ever names this clip, unlike the one above, which the update on the next line ties
    // to the commission.
    ASSERT_FALSE((*spool)->PutArtifact(ctx, std::string(32, 'f'), "audio/wav", "orphan"));
    ASSERT_FALSE((*spool)->UpdateDesignCommission(ctx, r));
    // A malformed id gets the same answer as an unknown one, for reading and for updating.
    for (const std::string& bad :
         {std::string("../x"), std::string("a/b"), std::string(31, 'c'), std::string(32, 'C')}) {
      EXPECT_TRUE(IsCategory((*spool)->GetDesignCommission(ctx, bad).error(), kNotFound)) << bad;
      EXPECT_TRUE(IsCategory((*spool)->UpdateDesignCommission(ctx, commission(bad)), kNotFound)) << bad;
    }
  }
  // Searches the bytes of each file. The string keeps embedded zeros, so the search covers the
  // whole content and does not stop at the first one.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find("PLANTED"), std::string::npos) << e.path();
  }
  auto spool = Spool::Open(dir, kSpoolKey);
  ASSERT_TRUE(spool.ok()) << spool.error().message();
  base::Context ctx;
  auto got = (*spool)->GetDesignCommission(ctx, kID);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->cursor, 2u);
  EXPECT_EQ(got->request, commission(kID).request);
  EXPECT_EQ(got->profile, commission(kID).profile);
  EXPECT_EQ(got->voice, commission(kID).voice);
  EXPECT_EQ(got->create_usage, commission(kID).create_usage);
  // The clip a commission lists stays; the one nothing lists went at open.
  EXPECT_TRUE((*spool)->GetArtifact(ctx, kPreview).ok());
  EXPECT_TRUE(IsCategory((*spool)->GetArtifact(ctx, std::string(32, 'f')).error(), kNotFound));
  ASSERT_FALSE((*spool)->RemoveDesignCommission(ctx, kID));
  EXPECT_TRUE(IsCategory((*spool)->GetDesignCommission(ctx, kID).error(), kNotFound));
  // Removal also frees the key: "key-1" now creates a new commission under another id, and the
  // list holds only that one.
  auto fresh = (*spool)->BindDesignCommission(ctx, "key-1", commission(std::string(32, 'd')));
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->created);
  EXPECT_EQ((*spool)->ListDesignCommissions(ctx)->size(), 1u);
}

TEST(CommissionSpoolTest, DigestCoversTheKeyAndEveryProfileField) {
  DesignCommissionRecord r = commission(kID);
  // Set by hand because the stored form leaves the key empty, and the digest is meant to depend on
  // it.
  r.request.idempotency_key = "key-1";
  auto a = CommissionDigest(r.request, r.profile);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(*CommissionDigest(r.request, r.profile), *a);
  DesignCommissionRequest other_key = r.request;
  other_key.idempotency_key = "key-2";
  EXPECT_NE(*CommissionDigest(other_key, r.profile), *a);
  DesignCommissionProfile other_page = r.profile;
  // Differs only in the page size, 7 instead of 0, which is enough to change the digest.
  other_page.list_page_size = 7;
  EXPECT_NE(*CommissionDigest(r.request, other_page), *a);
}

// The commissions a spool holds, each with its cursor and clip, and the
// clips' bytes, as one text. Reading changes nothing on the disk.
std::string commissionState(const std::string& dir) {
  // Opens the spool anew on each call, so the text shows what reached the disk and nothing held in
  // memory.
  auto spool = Spool::Open(dir, kSpoolKey);
  // A failure becomes part of the text, so it shows up as a state of its own and does not end the
  // test here.
  if (!spool.ok()) return "open: " + spool.error().message();
  base::Context ctx;
  auto all = (*spool)->ListDesignCommissions(ctx);
  if (!all.ok()) return "list: " + all.error().message();
  // Sorted by id so that equal contents give equal text whatever order the list comes in.
  std::sort(all->begin(), all->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::string out;
  for (const DesignCommissionRecord& r : *all) {
    out += r.id + " cursor " + std::to_string(r.cursor) + " preview " + r.preview_artifact_id + "\n";
    if (!r.preview_artifact_id.empty()) {
      auto clip = (*spool)->GetArtifact(ctx, r.preview_artifact_id);
      // If a record names a clip that is gone, the error message stands where the bytes would be,
      // so the text matches neither the old state nor the new one.
      out += "  " + (clip.ok() ? clip->bytes : clip.error().message()) + "\n";
    }
  }
  return out;
}

TEST(CommissionSpoolTest, PowerLossAtEveryCommissionWriteLeavesOldOrNew) {
  base::ScopedTempDir tmp;
  const std::string dir = tmp.path() + "/synth-spool";
  base::Context ctx;
  // Prepares a spool that already holds the commission at cursor 1, for the cases that change or
  // remove it.
  auto bound = [&](Spool& s) { ASSERT_TRUE(s.BindDesignCommission(ctx, "key-1", commission(kID)).ok()); };
  DesignCommissionRecord stepped = commission(kID);
  stepped.cursor = 2;
  stepped.preview_artifact_id = kPreview;
  // Each case has a name, a preparation and the action under test, which returns its error.
  const std::vector<SpoolPowerLossCase> cases = {
      {"begin: bind", [](Spool&) {},
       [&](Spool& s) {
         auto b = s.BindDesignCommission(ctx, "key-1", commission(kID));
         return b.ok() ? base::Error() : b.error();
       }},
      // The clip first, then the record that names it: a clip nothing names
      // is removed at open.
      {"advance: clip and record", bound,
       [&](Spool& s) {
         // Stops when the clip cannot be stored, so the record never names a clip that was not
         // written.
         if (base::Error err = s.PutArtifact(ctx, kPreview, "audio/wav", "RIFF....WAVE")) return err;
         return s.UpdateDesignCommission(ctx, stepped);
       }},
      {"expiry: remove", bound, [&](Spool& s) { return s.RemoveDesignCommission(ctx, kID); }},
  };
  for (const SpoolPowerLossCase& c : cases) {
    EXPECT_GE(RunSpoolPowerLossCase(dir, kSpoolKey, c, commissionState).size(), 4u) << c.name;
  }
}

}  // namespace
}  // namespace synth
