/*
 * Pins down the stored text of scene-read records and the rules that new plans and stored
 * documents must meet. The first tests compare exact JSON, hashes, identifier forms and the result
 * of sharing reference audio. The two large tests are tables: each case makes a small change to a
 * valid input and names the expected outcome. New plans are changed after shareReferences, the
 * form validatePlan expects. Stored documents come from a real Journal, are read back with
 * ReadDocument and are copied for each case, so one change cannot hide another.
 */
#include "zarnud/internal/sceneread/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal_testing.h"

namespace sceneread::internal {
namespace {

// The whole text is compared because digests are made from it: a renamed, added or reordered
// member would change the digests of plans already stored.
TEST(SceneReadRecordsTest, CanonicalFormUsesTheStoredMemberNamesInOrder) {
  EXPECT_EQ(*Canonical(Document{}), R"({"Version":1,"Records":[]})");
  EXPECT_EQ(Canonical(Document{})->size(), 26u);

  Record r;
  r.plan.id = "scene_take_1";
  // 1767225600 is midnight UTC on 1 January 2026. With half a second and an offset of 3600 seconds
  // it must print as 01:00:00.5+01:00, so the offset is kept and not turned into UTC.
  r.plan.expires_at = synth::Instant(base::Time{1767225600, 500000000, 3600});
  PlannedLine line;
  line.element_id = "dialogue_1";
  line.reuse = SavedTake{"take_1", "media_1", "ab"};
  r.plan.lines = {line};
  r.summary.cost.unpriced_consent = true;
  r.summary.revision = 3;
  // Unset instants print as year 1, the absent render as null, and empty lists as []. The empty
  // reference table leaves no member at all.
  EXPECT_EQ(*jsonx::Marshal(r),
            R"({"Plan":{"ID":"scene_take_1","SceneTakeID":"","SceneMediaID":"","Project":"","SceneID":"",)"
            R"("SceneHeading":"","Skipped":[],"PauseSeconds":0,"ExpiresAt":"2026-01-01T01:00:00.5+01:00",)"
            R"("Lines":[{"ElementID":"dialogue_1","CharacterID":"","VoiceProfileID":"","VoiceName":"",)"
            R"("ProviderName":"","ModelName":"","TakeID":"","MediaID":"","Render":null,)"
            R"("Reuse":{"TakeID":"take_1","MediaID":"media_1","ContentHash":"ab"}}]},)"
            R"("Summary":{"ID":"","SceneTakeID":"","SceneMediaID":"","SceneID":"","ScopeDigest":"","Digest":"",)"
            R"("AdmissionID":"","Revision":3,"State":"","ExpiresAt":"0001-01-01T00:00:00Z",)"
            R"("Cost":{"unpriced_consent":true},"Lines":[],"Skipped":[],"StartedAt":"0001-01-01T00:00:00Z",)"
            R"("RenderedAt":"0001-01-01T00:00:00Z"},"KeyHash":""})");
}

TEST(SceneReadRecordsTest, DigestForms) {
  std::string hex = Hash("abc");
  // This is the published SHA-256 test value for "abc", so it fixes the algorithm and the
  // lowercase form.
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Project and scene are joined by a zero byte. The length 4 is given because the string would
  // otherwise end at that byte, after "/p".
  EXPECT_EQ(ScopeDigest("/p", "s"), Hash(std::string("/p\0s", 4)));
  EXPECT_TRUE(digestValid(hex));
  std::string upper = hex;
  // The digest starts with 'b', so this changes only the case and not the value.
  upper[0] = 'B';
  EXPECT_FALSE(digestValid(upper));
  EXPECT_FALSE(digestValid(hex.substr(1)));
  EXPECT_TRUE(engineDigestValid("sha256:" + hex));
  EXPECT_FALSE(engineDigestValid(hex));
  EXPECT_FALSE(engineDigestValid("sha256:" + upper));
}

TEST(SceneReadRecordsTest, SafeIdentifiers) {
  EXPECT_TRUE(safeIdentifier("Az09-.:_"));
  EXPECT_TRUE(safeIdentifier(std::string(256, 'a')));
  // Covers both ends of the length rule, then a slash, a blank, a two-byte UTF-8 letter and a lone
  // byte that is not valid UTF-8.
  for (std::string bad : {std::string(), std::string(257, 'a'), std::string("a/b"), std::string("a b"),
                          std::string("caf\xc3\xa9"), std::string("a\xff")}) {
    EXPECT_FALSE(safeIdentifier(bad)) << bad;
  }
}

TEST(SceneReadRecordsTest, SharedReferenceAudioIsKeptOnceAndDigestsFollowIt) {
  TestClock clock;
  // d1 and d2 share text and clip, d3 has another clip and d4 has no audio, so four lines must
  // leave two table entries.
  Plan plan =
      TestPlan(clock, {RenderedLineWithAudio("d1", "One.", "clip-A"), RenderedLineWithAudio("d2", "One.", "clip-A"),
                       RenderedLineWithAudio("d3", "One.", "clip-B"), RenderedLine("d4", "Two.")});
  Plan shared = shareReferences(plan);
  ASSERT_EQ(shared.references.size(), 2u);
  EXPECT_EQ(shared.references.at(Hash("clip-A")).data, "clip-A");
  EXPECT_EQ(shared.lines[0].render->reference, Hash("clip-A"));
  EXPECT_EQ(shared.lines[1].render->reference, Hash("clip-A"));
  EXPECT_TRUE(shared.lines[0].render->speech.voice->ref_audio.empty());
  EXPECT_TRUE(shared.lines[1].render->speech.voice->ref_audio.empty());
  EXPECT_TRUE(shared.lines[3].render->reference.empty());
  EXPECT_TRUE(validReferences(shared));
  EXPECT_EQ(plan.lines[0].render->speech.voice->ref_audio.data, "clip-A");  // the input is a copy

  // Same render, same task digest; only the reference audio differs, the
  // digest differs.
  auto digest = [&](int i) { return summarizeLine(shared.lines[i])->task_digest; };
  // The two lines have different element ids and still agree, because the task digest covers the
  // render alone.
  EXPECT_EQ(digest(0), digest(1));
  EXPECT_NE(digest(0), digest(2));
  EXPECT_TRUE(digestValid(summarizeLine(shared.lines[3])->binding_scope_revision));

  // A reused line is recorded from the start, takes its content hash from the saved take and has
  // no binding to digest.
  LineSummary reused = *summarizeLine(ReusedLine("d9"));
  EXPECT_TRUE(reused.reused);
  EXPECT_EQ(reused.state, kLineRecorded);
  EXPECT_EQ(reused.content_hash, Hash("saved"));
  EXPECT_TRUE(reused.binding_scope_revision.empty());
}

TEST(SceneReadRecordsTest, PlanChecksInOrder) {
  TestClock clock;
  // The small limits put the capacity cases in reach: a fourth line or skipped element is one too
  // many, and a heading of 5000 bytes alone exceeds 4096.
  Options options = TestOptions(clock, 8, /*max_lines=*/3, /*max_bytes=*/4096);
  // A default Error means success and marks the cases that must pass.
  const base::Error ok;
  struct Case {
    std::string name;
    std::function<void(Plan&)> change;
    base::Error want;
  };
  // Two lines on top of the usual two make four, over the limit of 3. The last is also malformed,
  // so getting ErrCapacity shows that the count is checked first.
  auto badLine = [](Plan& p) {
    p.lines.push_back(RenderedLine("d3", "Three."));
    p.lines.push_back(RenderedLine("", ""));  // invalid, but one line too many first
  };
  std::vector<Case> cases = {
      {"valid", [](Plan&) {}, ok},
      {"id given", [](Plan& p) { p.id = "scene_take_x"; }, ErrInvalidInput()},
      {"scene media id given", [](Plan& p) { p.scene_media_id = "media_x"; }, ErrInvalidInput()},
      {"no project", [](Plan& p) { p.project.clear(); }, ErrInvalidInput()},
      {"scene id with a slash", [](Plan& p) { p.scene_id = "scene/1"; }, ErrInvalidInput()},
      {"pause not a number", [](Plan& p) { p.pause_seconds = std::nan(""); }, ErrInvalidInput()},
      {"pause infinite", [](Plan& p) { p.pause_seconds = std::numeric_limits<double>::infinity(); }, ErrInvalidInput()},
      {"pause negative", [](Plan& p) { p.pause_seconds = -0.1; }, ErrInvalidInput()},
      {"expires now", [&](Plan& p) { p.expires_at = synth::Instant(clock.Now()); }, ErrInvalidInput()},
      {"skip reason with a blank", [](Plan& p) { p.skipped[0].reason = "not spoken"; }, ErrInvalidInput()},
      {"no lines", [](Plan& p) { p.lines.clear(); }, ErrInvalidInput()},
      {"lines over the limit before their checks", badLine, ErrCapacity()},
      {"skipped over the limit",
       [](Plan& p) {
         // Each of the four entries is valid in itself; a malformed one would give ErrInvalidInput
         // before the count is looked at.
         p.skipped.assign(4, SkippedElement{"action_1", "action", std::string(kNotSpoken)});
       },
       ErrCapacity()},
      {"element id of 256 bytes", [](Plan& p) { p.lines[0].element_id = std::string(256, 'e'); }, ok},
      {"element id of 257 bytes", [](Plan& p) { p.lines[0].element_id = std::string(257, 'e'); }, ErrInvalidInput()},
      {"element id with a non-ASCII letter", [](Plan& p) { p.lines[0].element_id = "d\xc3\xa9"; }, ErrInvalidInput()},
      {"element id used twice", [](Plan& p) { p.lines[1].element_id = p.lines[0].element_id; }, ErrInvalidInput()},
      {"take id given", [](Plan& p) { p.lines[0].take_id = "take_x"; }, ErrInvalidInput()},
      {"render and reuse", [](Plan& p) { p.lines[0].reuse = ReusedLine("x").reuse; }, ErrInvalidInput()},
      {"neither render nor reuse", [](Plan& p) { p.lines[0].render.reset(); }, ErrInvalidInput()},
      {"reuse hash in upper case", [](Plan& p) { p.lines[1].reuse->content_hash = std::string(64, 'A'); },
       ErrInvalidInput()},
      {"render without text", [](Plan& p) { p.lines[0].render->speech.text.clear(); }, ErrInvalidInput()},
      {"render profile unsafe", [](Plan& p) { p.lines[0].render->provider.profile = "a b"; }, ErrInvalidInput()},
      {"render speed infinite",
       [](Plan& p) { p.lines[0].render->speech.speed = std::numeric_limits<double>::infinity(); }, ErrInvalidInput()},
      {"reference not in the table", [](Plan& p) { p.lines[0].render->reference = Hash("elsewhere"); },
       ErrInvalidInput()},
      {"table entry nobody names", [](Plan& p) { p.references[Hash("x")] = synth::Bytes{"x"}; }, ErrInvalidInput()},
      {"heading not UTF-8", [](Plan& p) { p.scene_heading = "\xff"; }, ErrInvalidInput()},
      {"plan over the byte limit", [](Plan& p) { p.scene_heading = std::string(5000, 'h'); }, ErrCapacity()},
  };
  for (const Case& c : cases) {
    Plan plan = TestPlan(clock, {RenderedLineWithAudio("d1", "One.", "clip"), ReusedLine("d2")});
    Plan shared = shareReferences(plan);
    // Applied after sharing, so a case can damage the reference table itself without
    // shareReferences putting it right again.
    c.change(shared);
    // The time comes from the same test clock as in the "expires now" case, so the two are equal
    // there and the limit itself is tested.
    base::Error got = validatePlan(options, synth::Instant(clock.Now()), shared);
    if (c.want.ok()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.message();
    } else {
      EXPECT_TRUE(got.SameAs(c.want)) << c.name << ": got \"" << got.message() << "\"";
    }
  }
}

// A stored document of three records (running, completed, prepared) read
// back from a real journal, changed one field at a time.
class StoredDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto j = Journal::Open(dir_.path() + "/j", kTestKey, options_);
    ASSERT_TRUE(j.ok());
    base::Context ctx;
    Summary running = *(*j)->Prepare(ctx, TestPlan(clock_, {RenderedLineWithAudio("d1", "One.", "clip"),
                                                            RenderedLine("d2", "Two."), ReusedLine("d3")}));
    // The summary is replaced after each step because the later calls need the current one;
    // Finish, for example, is given its revision.
    running = (*j)->Admit(ctx, running.id, running.digest, "key-1", false)->summary;
    running = RecordLine(**j, running, 0);
    Summary done = *(*j)->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")}));
    done = (*j)->Admit(ctx, done.id, done.digest, "key-2", false)->summary;
    done = RecordLine(**j, done, 0);
    ASSERT_TRUE((*j)->Finish(ctx, done.id, done.revision, kCompleted).ok());
    ASSERT_TRUE((*j)->Prepare(ctx, TestPlan(clock_, {RenderedLine("d1", "One.")})).ok());
    ASSERT_FALSE((*j)->Close());
    doc_ = ReadDocument(dir_.path() + "/j", kTestKey, options_.identity);
    ASSERT_EQ(doc_.records.size(), 3u);
  }

  base::ScopedTempDir dir_;
  TestClock clock_;
  // The limit of 3 equals the number of records SetUp stores, so adding one more goes over it.
  Options options_ = TestOptions(clock_, 3);
  Document doc_;
};

TEST_F(StoredDocumentTest, EveryRuleOfAStoredDocument) {
  // The unchanged document must pass first; otherwise the failures expected below would prove
  // nothing.
  ASSERT_TRUE(validateDocument(doc_, options_));
  // Kept so that a case can put a real render back into the completed record, whose own was
  // removed by compaction.
  const Record running = doc_.records[0];
  struct Case {
    std::string name;
    std::function<void(Document&)> change;
  };
  // Each change below makes the document invalid.
  std::vector<Case> cases = {
      {"version 2", [](Document& d) { d.version = 2; }},
      {"more records than the limit", [&](Document& d) { d.records.push_back(d.records[1]); }},
      {"an id held twice", [](Document& d) { d.records[2].summary.id = d.records[0].summary.id; }},
      {"revision 0", [](Document& d) { d.records[0].summary.revision = 0; }},
      {"plan digest in upper case",
       [](Document& d) {
         // Record 1 is compact, so its digest is not recomputed from the plan. Only the check of
         // the digest's form can refuse this change.
         for (char& c : d.records[1].summary.digest) c = static_cast<char>(std::toupper(c));
       }},
      {"one key hash for two records", [](Document& d) { d.records[1].key_hash = d.records[0].key_hash; }},
      {"prepared record with a key hash", [&](Document& d) { d.records[2].key_hash = Hash("k"); }},
      {"running record without admission id", [](Document& d) { d.records[0].summary.admission_id.clear(); }},
      {"started without a key", [](Document& d) { d.records[2].summary.started_at = d.records[0].summary.started_at; }},
      {"unknown record state", [](Document& d) { d.records[0].summary.state = "paused"; }},
      {"skipped differing from the plan", [](Document& d) { d.records[0].summary.skipped[0].kind = "scene"; }},
      {"plan changed after preparation", [](Document& d) { d.records[0].plan.scene_heading += "!"; }},
      {"plan project moved", [](Document& d) { d.records[0].plan.project = "/elsewhere"; }},
      {"completed plan keeping its project", [](Document& d) { d.records[1].plan.project = "/p"; }},
      {"completed line keeping its render",
       [&](Document& d) { d.records[1].plan.lines[0].render = running.plan.lines[1].render; }},
      {"completed record with a line failed without work",
       [](Document& d) {
         // The line keeps its generation id, so the source itself is acceptable. It fails because
         // a completed record may hold only recorded lines.
         LineSummary& l = d.records[1].summary.lines[0];
         l.state = std::string(kLineFailedNoWork);
         l.no_work_source = std::string(kSourceEngineFailedNoWork);
       }},
      {"reused line not recorded",
       [](Document& d) { d.records[0].summary.lines[2].state = std::string(kLinePending); }},
      {"task digest not the render's", [](Document& d) { d.records[0].summary.lines[1].task_digest = Hash("x"); }},
      {"line take id not the plan's", [](Document& d) { d.records[0].summary.lines[1].take_id = "take_other"; }},
      {"attempted line with an engine digest without prefix",
       [](Document& d) {
         LineSummary& l = d.records[0].summary.lines[0];
         // Cuts the 7 bytes of "sha256:" and leaves 64 valid hex digits, so only the missing
         // prefix is wrong.
         l.engine_request_digest = l.engine_request_digest.substr(7);
       }},
      {"pending line with an attempt", [](Document& d) { d.records[0].summary.lines[1].attempt = 1; }},
      {"accepted line without generation",
       [](Document& d) {
         // The attempt and its engine digest stay in place, so the missing generation id is the
         // only thing an accepted line lacks.
         LineSummary& l = d.records[0].summary.lines[0];
         l.state = std::string(kLineAccepted);
         l.generation_id.clear();
       }},
      {"no-work source on a recorded line",
       [](Document& d) { d.records[0].summary.lines[0].no_work_source = std::string(kSourceAcceptRejectedNoWork); }},
      {"retired line in a running record",
       [](Document& d) { d.records[0].summary.lines[1].state = std::string(kLineRetired); }},
      {"reference audio back in the voice",
       [](Document& d) { d.records[0].plan.lines[0].render->speech.voice->ref_audio.data = "clip"; }},
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps the changes from adding up.
    Document d = doc_;
    c.change(d);
    EXPECT_FALSE(validateDocument(d, options_)) << c.name;
  }
  // A retired record that was never admitted keeps neither key nor
  // admission id; a recorded line after a failure keeps its source only
  // while it is failed.
  Document d = doc_;
  // Record 2 has no key hash, admission id or start time, which is the form allowed for a record
  // retired before admission.
  d.records[2].summary.state = std::string(kRetired);
  // Without this the check fails, because a retired record must have an empty project and heading
  // and no renders.
  compactPlan(d.records[2].plan);
  d.records[2].summary.lines[0].state = std::string(kLineRetired);
  EXPECT_TRUE(validateDocument(d, options_));
}

}  // namespace
}  // namespace sceneread::internal
