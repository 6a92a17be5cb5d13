/*
 * Exercises visual references and design revisions at two levels. Table tests edit one valid
 * record at a time and compare the exact message of the first failing rule, while the image tests
 * feed real and damaged PNG and JPEG bytes to the header reader and decoder. The VisualCommitTest
 * cases run whole edits against a package that already holds one character with one committed
 * reference, then read the result back. Two of them also count history reads, to show when a
 * commit loads image bytes and when it does not.
 */
#include "tolqprotocol/media/visual_reference.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/context.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/media/image_decode.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/media/visual_design.h"
#include "tolqprotocol/media/visual_reads.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {
namespace {

using storetest::TestID;

// The text that errors based on ErrNotConform() begin with, kept here so that the tables list only
// the part that differs.
const std::string kNC = "tolq: document does not conform: ";
const std::string kBob = TestID("character_", 1);

// A rule table's verdict: want "" passes, else the message after kNC.
void ExpectVerdict(const base::Error& err, const std::string& want, const char* name) {
  // An empty message doubles as the mark for a passing case, so a case that should fail has to
  // spell out its text.
  if (want.empty()) {
    EXPECT_FALSE(err) << name << ": " << err.message();
  } else {
    EXPECT_EQ(err.message(), kNC + want) << name;
  }
}

// A reference whose metadata passes, for the metadata table.
VisualReference Valid() { return mediatest::Reference("character", kBob, 1, "image/png", "x", 4096, 4096); }

// Each case makes its edit on a fresh valid reference. As Validate stops at the first failing
// rule, the edited record must still satisfy the earlier rules for the expected message to appear.
TEST(VisualReferenceTest, MetadataRules) {
  struct Case {
    const char* name;
    std::function<void(VisualReference*)> edit;
    std::string want;  // "" passes
  };
  // Declared outside the table because several of the lambdas capture it by reference and run
  // later, in the loop.
  const std::string folder = "assets/characters/" + kBob + "/";
  // The size cases sit on the limits: 4096 x 4096 and 8192 x 2048 both make exactly 16777216
  // pixels and pass, while 4097 x 4096 is 4096 pixels over. The prefixed digest swaps its first
  // seven characters for sha256:, which keeps the length at 64, so it is the characters and not
  // the length that get it refused.
  const Case cases[] = {
      {"4096 x 4096", [](VisualReference*) {}, ""},
      {"8192 x 2048", [](VisualReference* r) { r->image.width = 8192, r->image.height = 2048; }, ""},
      {"4097 x 4096", [](VisualReference* r) { r->image.width = 4097; },
       "invalid visual image digest, dimensions or size"},
      {"size 0", [](VisualReference* r) { r->image.size_bytes = 0; },
       "invalid visual image digest, dimensions or size"},
      {"size 20 MiB", [](VisualReference* r) { r->image.size_bytes = 20971520; }, ""},
      {"size 20 MiB + 1", [](VisualReference* r) { r->image.size_bytes = 20971521; },
       "invalid visual image digest, dimensions or size"},
      {"upper-case digest",
       [](VisualReference* r) {
         // Digits are unaffected by toupper, so the refusal comes from the letters a to f in the
         // digest.
         for (char& c : r->image.sha256) c = static_cast<char>(std::toupper(c));
       },
       "invalid visual image digest, dimensions or size"},
      {"prefixed digest", [](VisualReference* r) { r->image.sha256 = "sha256:" + r->image.sha256.substr(7); },
       "invalid visual image digest, dimensions or size"},
      {"gif", [](VisualReference* r) { r->image.mime_type = "image/gif"; }, "invalid visual image format or path"},
      {"character folder jpeg",
       [&](VisualReference* r) { r->image.mime_type = "image/jpeg", r->image.path = folder + "face.jpeg"; }, ""},
      {"character folder capitals",
       [&](VisualReference* r) { r->image.mime_type = "image/jpeg", r->image.path = folder + "face.JPG"; },
       "image extension disagrees with MIME type"},
      {"own address jpeg",
       [](VisualReference* r) {
         r->image.mime_type = "image/jpeg";
         // Turns the ending png into jpeg. The MIME type agrees with that, but the reference's own
         // address allows only .jpg, so the ownership rule fails before the extension is looked
         // at.
         r->image.path.replace(r->image.path.size() - 3, 3, "jpeg");
       },
       "image path is not owned by this visual reference or character"},
      {"subfolder", [&](VisualReference* r) { r->image.path = folder + "old/face.png"; },
       "image path is not owned by this visual reference or character"},
      {"location under characters",
       [&](VisualReference* r) {
         // The subject itself is valid here and the folder carries its id. What fails is the kind,
         // since files under assets/characters/ are open to characters only.
         r->subject = VisualSubject{"location", TestID("location_", 1)};
         r->image.path = "assets/characters/" + TestID("location_", 1) + "/a.png";
       },
       "image path is not owned by this visual reference or character"},
      {"offset time", [](VisualReference* r) { r->created_at = "2026-01-03T00:00:00+00:00"; },
       "visual reference createdAt must be UTC RFC3339"},
      {"fraction and Z", [](VisualReference* r) { r->created_at = "2026-01-03T00:00:00.25Z"; }, ""},
      {"upload with provenance", [](VisualReference* r) { r->provenance.emplace(); },
       "upload cannot declare generation provenance"},
      {"generated without provenance", [](VisualReference* r) { r->origin = "generated"; },
       "generated image requires provenance"},
      {"generated with empty inputs",
       [](VisualReference* r) {
         r->origin = "generated";
         r->provenance = VisualGenerationProvenance{};
         r->provenance->generation_id = "g", r->provenance->provider_id = "p", r->provenance->model_id = "m";
         r->provenance->prompt_digest = std::string(64, 'a');
         // Makes the list present but empty, which is enough for provenance. The next case leaves
         // this step out and fails.
         r->provenance->input_digests.emplace();
       },
       ""},
      {"generated without inputs",
       [](VisualReference* r) {
         // Identical to the case above except that input_digests stays absent.
         r->origin = "generated";
         r->provenance = VisualGenerationProvenance{};
         r->provenance->generation_id = "g", r->provenance->provider_id = "p", r->provenance->model_id = "m";
         r->provenance->prompt_digest = std::string(64, 'a');
       },
       "incomplete visual generation provenance"},
      {"subject kind", [](VisualReference* r) { r->subject.kind = "prop"; }, "unknown visual subject kind \"prop\""},
      {"subject id", [](VisualReference* r) { r->subject.kind = "location"; }, "visual subject id disagrees with kind"},
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps one edit from leaking into the next.
    VisualReference r = Valid();
    c.edit(&r);
    ExpectVerdict(r.Validate(), c.want, c.name);
  }
}

// Goes through the stages of ValidateVisualReferenceImage in order. Each damaged input is built to
// pass the stages before the one under test, so the message shows which stage refused it.
TEST(VisualReferenceImageTest, BytesHeaderAndDecoding) {
  struct Image {
    const char* name;
    std::string bytes;
    const char* mime;
  };
  const Image images[] = {
      {"png", mediatest::PNG(37, 21), "image/png"},
      {"jpeg", mediatest::JPEG(37, 21), "image/jpeg"},
      {"progressive jpeg", mediatest::JPEG(37, 21, true), "image/jpeg"},
  };
  for (const Image& img : images) {
    VisualReference r = mediatest::Reference("character", kBob, 1, img.mime, img.bytes, 37, 21);
    // An error converts to true, so EXPECT_FALSE means that the image was accepted.
    EXPECT_FALSE(ValidateVisualReferenceImage(img.bytes, r)) << img.name;

    std::string changed = img.bytes;
    // Flipping one bit keeps the length, so the digest alone has to catch it.
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_EQ(ValidateVisualReferenceImage(changed, r).message(),
              kNC + "visual image size or digest does not match bytes")
        << img.name;

    VisualReference wide = r;
    // The bytes still match the recorded size and digest, and 38 x 21 is a legal size, so only the
    // comparison with the header, which says 37, can fail.
    wide.image.width = 38;
    EXPECT_EQ(ValidateVisualReferenceImage(img.bytes, wide).message(),
              kNC + "visual image dimensions or type do not match bytes")
        << img.name;

    // Truncated bytes recorded as they are: only the decoder can tell.
    std::string cut = img.bytes.substr(0, img.bytes.size() * 2 / 3);
    // The record is made from the cut bytes, so size and digest agree. Two thirds of the file
    // still include the header with 37 x 21.
    VisualReference truncated = mediatest::Reference("character", kBob, 1, img.mime, cut, 37, 21);
    base::Error err = ValidateVisualReferenceImage(cut, truncated);
    EXPECT_TRUE(base::Is(err, ErrNotConform())) << img.name;
    // Searching with rfind from position 0 tests for a prefix. The decoder's own wording follows
    // it and is left open.
    EXPECT_EQ(err.message().rfind(kNC + "malformed visual image: ", 0), 0u) << img.name << ": " << err.message();
  }
  // A PNG recorded as a JPEG is a type mismatch.
  std::string png = mediatest::PNG(4, 4);
  // Size, digest and dimensions all agree here, which leaves the type found in the header as the
  // one difference.
  VisualReference as_jpeg = mediatest::Reference("character", kBob, 1, "image/jpeg", png, 4, 4);
  EXPECT_EQ(ValidateVisualReferenceImage(png, as_jpeg).message(),
            kNC + "visual image dimensions or type do not match bytes");
}

TEST(ImageHeaderTest, ReadsBothFormatsAndRefusesOthers) {
  // Width and height differ in both images, so a reader that swapped them would fail. The 300 also
  // needs more than one byte, which checks the byte order of the size fields.
  base::Result<ImageHeader> p = readImageHeader(mediatest::PNG(300, 7));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->mime_type, "image/png");
  EXPECT_EQ(p->width, 300);
  EXPECT_EQ(p->height, 7);
  base::Result<ImageHeader> j = readImageHeader(mediatest::JPEG(9, 300));
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ(j->mime_type, "image/jpeg");
  EXPECT_EQ(j->width, 9);
  EXPECT_EQ(j->height, 300);
  // Each input consists of a few opening bytes with no dimensions to read. Both functions have to
  // refuse it, the header reader through a failed result and the decoder through an error, which
  // is why the second expectation is EXPECT_TRUE.
  for (std::string bad : {std::string("GIF89a"), std::string("\x89PNG\r\n\x1a\n", 8), std::string("\xff\xd8\xff", 3)}) {
    EXPECT_FALSE(readImageHeader(bad).ok());
    EXPECT_TRUE(decodeImage(bad));
  }
}

// Base for the commit tests. Every test starts from its own package in which the character's
// profile, ref_ and its 16 x 8 PNG are already committed, so later edits see them as base content.
class VisualCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mediatest::BindTypes();
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    png_ = mediatest::PNG(16, 8);
    ref_ = mediatest::Reference("character", kBob, 1, "image/png", png_, 16, 8);
    // The profile is staged in the same edit because the commit looks the subject up in the draft;
    // without it the reference would be refused.
    base::Error err = Edit([&](StoryDataDraft* d) -> base::Error {
      CharacterProfile bob;
      bob.id = kBob;
      bob.name = "BOB";
      if (base::Error e = StageStoryDocument(ctx_, d, kBob, bob)) return e;
      return StageReference(d, ref_, png_);
    });
    ASSERT_FALSE(err) << err.message();
  }
  // Stages a record together with its image. The bytes are a separate argument and are not
  // compared with the record here; that happens when the edit commits.
  base::Error StageReference(StoryDataDraft* d, const VisualReference& r, std::string_view bytes) {
    if (base::Error e = StageStoryDocument(ctx_, d, r.subject.id + "/" + r.id, r)) return e;
    return d->SetAsset(r.image.path, bytes);
  }
  base::Error Edit(const std::function<base::Error(StoryDataDraft*)>& f) {
    // Raising n_ first gives each edit a number of its own, starting at 11. The change itself is
    // dropped, since the tests need only the error.
    base::Result<LedgerChange> c = EditStoryData(ctx_, pkg_.root(), f, mediatest::Edit(++n_));
    return c.ok() ? base::Error() : c.error();
  }
  std::string RefPath(const VisualReference& r) {
    // Has to match the address that checkOneReference rebuilds. Kind and subject are fixed, so it
    // serves only references of kBob.
    return "assets/visual/character/" + kBob + "/references/" + r.id + ".json";
  }

  base::Context ctx_ = base::Background();
  drafttest::TwoScenePackage pkg_;
  std::string png_;
  VisualReference ref_;
  uint64_t n_ = 10;
};

// Follows one committed reference through a read by id, a series of edits that try to alter it,
// and the collection reads. Refused edits leave the package as it was, so each attempt starts from
// the same committed state.
TEST_F(VisualCommitTest, CommittedReferencesAreImmutableAndServedByID) {
  base::Result<std::string> img = ReadVisualReferenceImageByID(ctx_, pkg_.root(), ref_.id);
  ASSERT_TRUE(img.ok()) << img.error().message();
  EXPECT_EQ(*img, png_);
  // Two kinds of failure: the first id has the right prefix but a malformed remainder and is
  // refused as an id, while the second is well formed and simply names no reference.
  EXPECT_TRUE(
      ReadVisualReferenceImageByID(ctx_, pkg_.root(), "visual_reference_1").error().SameAs(ErrInvalidEntityID()));
  EXPECT_TRUE(
      ReadVisualReferenceImageByID(ctx_, pkg_.root(), TestID("visual_reference_", 9)).error().SameAs(ErrNotFound()));

  // Re-staging the same bytes passes; one byte more does not.
  EXPECT_FALSE(Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, kBob + "/" + ref_.id, ref_); }));
  base::Error changed = Edit([&](StoryDataDraft* d) -> base::Error {
    // The trailing space leaves the JSON equal in meaning, which shows that immutability is judged
    // on bytes.
    d->files[RefPath(ref_)] = d->files[RefPath(ref_)].str() + " ";
    return base::Error();
  });
  EXPECT_EQ(changed.message(), "tolq: document already exists: immutable visual reference changed");
  EXPECT_TRUE(base::Is(changed, ErrAlreadyExists()));

  // Only the image is replaced, yet the untouched reference is checked again because the whole
  // draft is examined. The recorded digest no longer fits, and that is reported before the changed
  // height.
  base::Error restaged = Edit([&](StoryDataDraft* d) { return d->SetAsset(ref_.image.path, mediatest::PNG(16, 9)); });
  EXPECT_EQ(restaged.message(), kNC + "visual image size or digest does not match bytes");
  base::Error removed = Edit([&](StoryDataDraft* d) -> base::Error {
    // Erasing the document takes it out of the loop over draft files, so the comparison with the
    // base has to notice it.
    d->files.erase(RefPath(ref_));
    return base::Error();
  });
  EXPECT_EQ(removed.message(), kNC + "retained visual document was removed");
  // With the asset removed, the image is neither staged nor carried, which leads to the last error
  // in checkOneReference.
  base::Error image_gone = Edit([&](StoryDataDraft* d) { return d->RemoveAsset(ref_.image.path); });
  EXPECT_EQ(image_gone.message(), kNC + "retained visual image is missing or changed");

  base::Result<VisualDesignCollection> c = ReadVisualDesigns(ctx_, pkg_.root(), "character", kBob);
  ASSERT_TRUE(c.ok()) << c.error().message();
  // Still exactly one reference after the refused edits.
  ASSERT_EQ(c->references.size(), 1u);
  EXPECT_TRUE(c->revisions.empty());
  // The id is well formed and agrees with its kind, so the error comes from the missing profile.
  base::Result<VisualDesignCollection> no_profile =
      ReadVisualDesigns(ctx_, pkg_.root(), "object", TestID("object_", 1));
  EXPECT_TRUE(no_profile.error().SameAs(ErrNotFound()));
  // A character id under kind location fails in the subject's validation, before the package is
  // read.
  EXPECT_EQ(ReadVisualDesigns(ctx_, pkg_.root(), "location", kBob).error().message(),
            kNC + "visual subject id disagrees with kind");
  base::Result<VisualAssetInventory> all = ReadVisualAssets(ctx_, pkg_.root());
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->subjects.size(), 1u);
  EXPECT_EQ(all->subjects[0].subject.id, kBob);
}

// An image in a character's folder needs an entry in that character's appearance. The three edits
// cover no appearance, one that lists another file, and one that lists this file.
TEST_F(VisualCommitTest, CharacterFolderImagesNeedTheAppearance) {
  const std::string jpg = mediatest::JPEG(8, 8);
  VisualReference r = mediatest::Reference("character", kBob, 2, "image/jpeg", jpg, 8, 8);
  r.image.path = "assets/characters/" + kBob + "/face.jpeg";
  // The character has a profile but no appearance yet, so the error is that of the missing
  // document and not a complaint about the image.
  base::Error no_look = Edit([&](StoryDataDraft* d) { return StageReference(d, r, jpg); });
  EXPECT_TRUE(base::Is(no_look, ErrNotFound())) << no_look.message();
  CharacterAppearance look;
  look.reference_images = {"other.png"};
  base::Error unlisted = Edit([&](StoryDataDraft* d) -> base::Error {
    // The appearance is staged again in the next edit too, since this one is refused and commits
    // nothing.
    if (base::Error e = StageStoryDocument(ctx_, d, kBob, look)) return e;
    return StageReference(d, r, jpg);
  });
  EXPECT_EQ(unlisted.message(), kNC + "character appearance does not register this image");
  // reference_images still names only other.png, so success shows that an entry in
  // generated_artwork is enough.
  look.generated_artwork = {"face.jpeg"};
  base::Error listed = Edit([&](StoryDataDraft* d) -> base::Error {
    if (base::Error e = StageStoryDocument(ctx_, d, kBob, look)) return e;
    return StageReference(d, r, jpg);
  });
  EXPECT_FALSE(listed) << listed.message();
}

// Covers a reference added after its image was committed. The edits stage only the document, so
// the image is carried and its bytes have to come from the history.
TEST_F(VisualCommitTest, NewReferenceToACommittedImageIsCheckedFromHistory) {
  const std::string png = mediatest::PNG(5, 3);
  CharacterAppearance look;
  look.reference_images = {"face.png"};
  // Commits the image and its appearance entry without any reference to it.
  ASSERT_FALSE(Edit([&](StoryDataDraft* d) -> base::Error {
    if (base::Error e = StageStoryDocument(ctx_, d, kBob, look)) return e;
    return d->SetAsset("assets/characters/" + kBob + "/face.png", png);
  }));
  VisualReference r = mediatest::Reference("character", kBob, 3, "image/png", png, 5, 3);
  r.image.path = "assets/characters/" + kBob + "/face.png";
  VisualReference wrong = r;
  // A well-formed digest of other content. It differs from the carried one, so the check ends
  // without reading the blob.
  wrong.image.sha256 = base::Sha256Hex("other");
  base::Error missing = Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, kBob + "/" + r.id, wrong); });
  EXPECT_EQ(missing.message(), kNC + "retained visual image is missing or changed");
  VisualReference tall = r;
  // Digest and size still match the carried image, so this time the blob is read, and its header
  // gives height 3 instead of 4.
  tall.image.height = 4;
  base::Error header = Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, kBob + "/" + r.id, tall); });
  EXPECT_EQ(header.message(), kNC + "visual image dimensions or type do not match bytes");
  // The image is read from the history, as the cost counters show.
  StoryCostRecord cost;
  // The record is installed just for this one edit and taken out again straight after, so the
  // setup edits are not counted and no pointer to the local variable remains.
  InstallStoryCostRecord(&cost);
  base::Error ok = Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, kBob + "/" + r.id, r); });
  InstallStoryCostRecord(nullptr);
  EXPECT_FALSE(ok) << ok.message();
  // The blob is looked up under its digest, so the count belongs to this image alone.
  EXPECT_GE(cost.CountFor(StoryCost::kHistoryRead, historyObjectPath(HistoryObjectKind::kBlob, base::DigestText(png))),
            1);
}

// Builds a revision that passes Validate when review is unreviewed, as the table test's first case
// confirms. The number sets only the revision id; the design id is fixed, so revisions made here
// belong to one design.
VisualDesignRevision Revision(uint64_t n, const std::string& ref_id, std::string review) {
  VisualDesignRevision r;
  r.schema_version = std::string(kVisualDesignRevisionSchema);
  r.id = TestID("design_revision_", n);
  r.design_id = TestID("design_", 1);
  r.subject = VisualSubject{"character", kBob};
  r.name = "Bob at sea";
  r.created_at = "2026-01-03T00:00:00Z";
  r.brief.kind = "character";
  r.brief.character.emplace();
  r.brief.character->asymmetry.emplace();
  // Present but empty. The table test appends to this list through the optional, which has to hold
  // a value by then.
  r.brief.character->unknowns.emplace();
  // One reference may appear twice as long as the uses differ; the same reference with the same
  // use again is refused.
  r.references = std::vector<VisualReferenceUse>{{ref_id, "identity"}, {ref_id, "wardrobe"}};
  r.pages = {{ref_id, "front"}};
  r.review.state = std::move(review);
  // Only a reviewed revision gets a review time. The table test switches the state without one to
  // provoke the error.
  if (r.review.state == "reviewed") r.review.reviewed_at = "2026-01-04T00:00:00Z";
  return r;
}

// The staging key for a revision: subject, design and revision id, joined by slashes.
std::string RevisionKey(const VisualDesignRevision& r) { return kBob + "/" + r.design_id + "/" + r.id; }

// Shows the order that design documents need: a parent is committed before its child, and a
// revision is reviewed before it can be selected.
TEST_F(VisualCommitTest, DesignParentsAndSelections) {
  VisualDesignRevision parent = Revision(1, ref_.id, "reviewed");
  VisualDesignRevision child = Revision(2, ref_.id, "unreviewed");
  child.parent_revision_id = parent.id;
  // Staging the parent first in the same edit does not help, because the parent has to be in the
  // committed base already.
  base::Error together = Edit([&](StoryDataDraft* d) -> base::Error {
    if (base::Error e = StageStoryDocument(ctx_, d, RevisionKey(parent), parent)) return e;
    return StageStoryDocument(ctx_, d, RevisionKey(child), child);
  });
  EXPECT_EQ(together.message(), kNC + "parent design revision must already be committed");
  // Split over two edits, the same two documents are accepted.
  ASSERT_FALSE(Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, RevisionKey(parent), parent); }));
  ASSERT_FALSE(Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, RevisionKey(child), child); }));

  // Points at the child, which is unreviewed, so the first attempt fails. Nothing but the revision
  // id changes before the second attempt, which succeeds with the reviewed parent.
  VisualDesignSelection sel{std::string(kVisualDesignSelectionSchema), child.design_id, child.id};
  const std::string sel_key = kBob + "/" + child.design_id;
  base::Error unreviewed = Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, sel_key, sel); });
  EXPECT_TRUE(unreviewed.SameAs(ErrDesignNotReviewed())) << unreviewed.message();
  sel.revision_id = parent.id;
  EXPECT_FALSE(Edit([&](StoryDataDraft* d) { return StageStoryDocument(ctx_, d, sel_key, sel); }));

  base::Error changed = Edit([&](StoryDataDraft* d) {
    // Keeps the id and so the address, but changes the content, which a committed revision does
    // not allow.
    VisualDesignRevision edited = child;
    edited.variant = "night";
    return StageStoryDocument(ctx_, d, RevisionKey(child), edited);
  });
  EXPECT_TRUE(base::Is(changed, ErrAlreadyExists())) << changed.message();

  base::Result<VisualDesignCollection> c = ReadVisualDesigns(ctx_, pkg_.root(), "character", kBob);
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_EQ(c->revisions.size(), 2u);
  // Revisions are returned by id, and the parent was made with the lower number.
  EXPECT_EQ(c->revisions[0].id, parent.id);
  ASSERT_EQ(c->selections.size(), 1u);
}

// Each case breaks one rule of an otherwise valid unreviewed revision. No package is involved, so
// the reference id does not have to exist.
TEST(VisualDesignTest, RevisionRules) {
  const std::string ref = TestID("visual_reference_", 1);
  struct Case {
    const char* name;
    std::function<void(VisualDesignRevision*)> edit;
    std::string want;
  };
  const Case cases[] = {
      {"valid", [](VisualDesignRevision*) {}, ""},
      {"no references member", [](VisualDesignRevision* r) { r->references.reset(); },
       "incomplete visual design revision"},
      {"no pages", [](VisualDesignRevision* r) { r->pages.clear(); }, "incomplete visual design revision"},
      {"own parent", [](VisualDesignRevision* r) { r->parent_revision_id = r->id; }, "invalid parent design revision"},
      {"two bodies", [](VisualDesignRevision* r) { r->brief.location.emplace(); }, "invalid character brief body"},
      {"bad unknown",
       [](VisualDesignRevision* r) {
         // The state guess is not an accepted one. The list is there to append to because Revision
         // creates it empty.
         r->brief.character->unknowns->push_back({"hair", "guess"});
       },
       "invalid design unknown"},
      {"repeated use",
       [&](VisualDesignRevision* r) {
         // Repeats a pair that Revision has already added; the wardrobe use of the same reference
         // is no obstacle.
         r->references->push_back({ref, "identity"});
       },
       "invalid or repeated reference use"},
      {"reviewed without time",
       [](VisualDesignRevision* r) { r->review.reviewed_at.clear(), r->review.state = "reviewed"; },
       "invalid design review"},
  };
  for (const Case& c : cases) {
    VisualDesignRevision r = Revision(1, ref, "unreviewed");
    c.edit(&r);
    ExpectVerdict(r.Validate(), c.want, c.name);
  }
}

// Guards the cost of a small edit in a package with many images: every reference is checked again
// on commit, but unchanged committed ones must pass by digest and size alone.
TEST_F(VisualCommitTest, OneDocumentEditReadsNoCommittedImage) {
  std::vector<VisualReference> refs;
  // Makes 200 references, numbered 100 to 299 and so apart from ref_, which has number 1. With
  // ref_ the package then holds 201.
  for (uint64_t n = 100; n < 300; ++n) {
    // All of them use the same bytes and therefore share one digest, so a single counter further
    // down covers every image.
    refs.push_back(mediatest::Reference("character", kBob, n, "image/png", png_, 16, 8));
  }
  ASSERT_FALSE(Edit([&](StoryDataDraft* d) -> base::Error {
    for (const VisualReference& r : refs) {
      if (base::Error e = StageReference(d, r, png_)) return e;
    }
    return base::Error();
  }));
  StoryCostRecord cost;
  // Installed after the large edit, so only the casting edit is measured.
  InstallStoryCostRecord(&cost);
  // Touches one document that has nothing to do with images, while the commit still goes through
  // all the references.
  base::Error err = Edit([&](StoryDataDraft* d) {
    CharacterCasting casting;
    casting.voice_profile_id = "voice_b";
    casting.voice_profile_name = "B";
    return StageStoryDocument(ctx_, d, kBob, casting);
  });
  InstallStoryCostRecord(nullptr);
  ASSERT_FALSE(err) << err.message();
  // Zero reads means that each reference took the early return for committed documents in
  // checkOneReference. A single read of any of the images would raise this count.
  EXPECT_EQ(cost.CountFor(StoryCost::kHistoryRead,
                          historyObjectPath(HistoryObjectKind::kBlob, "sha256:" + base::Sha256Hex(png_))),
            0);
}

}  // namespace
}  // namespace tolq
