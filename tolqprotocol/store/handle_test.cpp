/*
 * Tests loading and saving through document handles against real files in a test package. Most
 * cases write a file, load it, change the document or the file behind the handle's back, and then
 * compare the error text, the sentinel it wraps and the exact bytes on disk. Byte comparison
 * matters because a successful save re-indents the document, so an untouched file shows that
 * nothing was written. The fixture binds the document types before each test body, since loading
 * looks a type up in the registry.
 */
#include "tolqprotocol/store/handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::InfoDoc;
using storetest::MediaDoc;
using storetest::TestID;
using storetest::TestPackage;

// A document whose Validate fails with an error of its own making.
struct PlainErrorDoc {
  // Its Validate always fails with an error that does not wrap ErrNotConform, which lets a test
  // see how Save treats a foreign validation error.
  std::string text;
  static const jsonx::RecordDesc& JsonFields() {
    // Allocated once and never freed, so the descriptor stays valid for the rest of the process.
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("text", &PlainErrorDoc::text)});
    return *d;
  }
  base::Error Validate() const { return base::Error::New("the text is not ready"); }
};

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storetest::BindTestDocumentTypes();
    static std::once_flag once;
    // SetUp runs for each test, while the flag lets this binding run once in the process.
    std::call_once(once, [] { BindDocumentType<PlainErrorDoc>("story/section"); });
  }
  base::Context ctx_ = base::Background();
  TestPackage pkg_;
};

TEST_F(HandleTest, LoadRefusesOtherClassesAndBadKeys) {
  const std::string& root = pkg_.root();
  struct Case {
    base::Error err;
    std::string want;
    const base::Error* sentinel;
  };
  // The prefix is doubled because the load's own "tolq: " stands before a wrapped sentinel whose
  // text starts with "tolq: " as well.
  const std::string ws = "tolq: tolq: operation is not permitted for this document's write class: ";
  // The rows follow the order of the checks: the first three stop at the write class, the next two
  // at the key, and the last passes both and fails at the read, as this test writes no media.json.
  const std::vector<Case> cases = {
      {Load<storetest::AnalysisDoc>(ctx_, root, TestID("scene_", 1)).error(),
       ws + "Load is durable-only, analysis/scene is derived", &ErrWriteClass()},
      {Load<storetest::GraphRunDoc>(ctx_, root, TestID("run_", 1)).error(),
       ws + "Load is durable-only, graph/run is write-once", &ErrWriteClass()},
      {Load<storetest::SignalDoc>(ctx_, root, "").error(), ws + "Load is durable-only, feedback/signals is append-only",
       &ErrWriteClass()},
      {Load<MediaDoc>(ctx_, root, "x").error(),
       "tolq: invalid entity ID: media is a singleton and takes no key, got \"x\"", &ErrInvalidEntityID()},
      {Load<storetest::SceneDoc>(ctx_, root, "").error(),
       "tolq: invalid entity ID: \"\" is not a valid story/scene key: want one of [scene_] followed by a "
       "26-character ULID",
       &ErrInvalidEntityID()},
      {Load<MediaDoc>(ctx_, root, "").error(), "tolq: media at " + root + "/media.json: tolq: document not found",
       &ErrNotFound()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.message(), c.want);
    EXPECT_TRUE(base::Is(c.err, *c.sentinel)) << c.want;
  }
}

TEST_F(HandleTest, LoadChecksTheKeyBeforeTheContext) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  // The file exists and would load, so the cancelled context is the one reason left for the second
  // failure below.
  pkg_.Write("media.json", "{}");
  // Both the key and the context are bad here; getting the key's error proves which is checked
  // first.
  EXPECT_TRUE(base::Is(Load<MediaDoc>(ctx, pkg_.root(), "x").error(), ErrInvalidEntityID()));
  EXPECT_TRUE(base::Is(Load<MediaDoc>(ctx, pkg_.root(), "").error(), base::ErrCanceled()));
}

TEST_F(HandleTest, LoadDecodesStrictly) {
  const std::string path = pkg_.Path("media.json");
  // One input for each refusal: a repeated member, text after the document, a byte that is not
  // UTF-8, and an object where an array belongs. The third is an ordinary literal because a raw
  // string would not turn \xff into the byte.
  for (const std::string& bytes : {std::string(R"({"assets":[],"assets":[]})"), std::string(R"({"assets":[]} x)"),
                                   std::string("{\"assets\":[\"\xff\"]}"), std::string(R"({"assets":{}})")}) {
    pkg_.Write("media.json", bytes);
    base::Error err = Load<MediaDoc>(ctx_, pkg_.root(), "").error();
    // rfind from position 0 compares the prefix alone, which leaves the decoder's own wording
    // free.
    EXPECT_EQ(err.message().rfind("tolq: decoding " + path + ": ", 0), 0u) << err.message();
  }
  // A directory at the document's path makes the read fail although the path exists, so the error
  // must say "reading" and not "document not found".
  pkg_.MakeDir("story/scene/" + TestID("scene_", 1) + "/scene.json");
  base::Error err = Load<storetest::SceneDoc>(ctx_, pkg_.root(), TestID("scene_", 1)).error();
  EXPECT_EQ(err.message().rfind("tolq: reading " + pkg_.Path("story/scene/" + TestID("scene_", 1) + "/scene.json"), 0),
            0u)
      << err.message();
}

// LoadServed takes the bytes the caller holds for the document's path, reads
// the file for a path it does not hold, and keeps Load's checks and texts.
TEST_F(HandleTest, LoadServedUsesHeldBytesAndReadsTheRest) {
  // The disk and the map hold different values, so the loaded value tells which source was used.
  pkg_.Write("media.json", R"({"assets":["on disk"]})");
  const std::string scene = "story/scene/" + TestID("scene_", 1) + "/scene.json";
  // The scene is held as "{", which cannot be decoded, and has no file on disk; an error about
  // decoding therefore proves that the held bytes were used.
  std::map<std::string, std::string> held = {{"media.json", R"({"assets":["held"]})"}, {scene, "{"}};
  base::Result<Handle<MediaDoc>> h = LoadServed<MediaDoc>(ctx_, pkg_.root(), "", held);
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(*h->Value()->assets, std::vector<std::string>{"held"});
  base::Result<Handle<MediaDoc>> from_disk = Load<MediaDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(from_disk.ok());
  EXPECT_NE(h->revision(), from_disk->revision());

  // A held document that does not decode names the file's full path.
  base::Error err = LoadServed<storetest::SceneDoc>(ctx_, pkg_.root(), TestID("scene_", 1), held).error();
  EXPECT_EQ(err.message().rfind("tolq: decoding " + pkg_.Path(scene) + ": ", 0), 0u) << err.message();

  // Without the bytes the file is read, with Load's not-found text.
  held.erase("media.json");
  h = LoadServed<MediaDoc>(ctx_, pkg_.root(), "", held);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h->Value()->assets, std::vector<std::string>{"on disk"});
  // Scene 2 is neither in the map nor on disk, so the lookup falls through to the file and finds
  // none.
  err = LoadServed<storetest::SceneDoc>(ctx_, pkg_.root(), TestID("scene_", 2), held).error();
  EXPECT_TRUE(base::Is(err, ErrNotFound())) << err.message();
  // The key is refused although media.json could be read, because the key check comes before
  // either source is tried.
  EXPECT_TRUE(base::Is(LoadServed<MediaDoc>(ctx_, pkg_.root(), "x", held).error(), ErrInvalidEntityID()));
}

TEST_F(HandleTest, LoadDoesNotValidateButSaveRefuses) {
  // An empty asset name is well-formed JSON of the right type, so it passes decoding and is caught
  // only by validation on save.
  pkg_.Write("media.json", R"({"assets":[""]})");
  base::Result<Handle<MediaDoc>> h = Load<MediaDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok()) << h.error().message();
  base::Error err = h->Save(ctx_);
  EXPECT_EQ(err.message(), "tolq: document does not conform: assets[0] is empty");
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_EQ(pkg_.Read("media.json"), R"({"assets":[""]})");
}

TEST_F(HandleTest, ValidationErrorOfAnotherKindIsWrappedAsNonconforming) {
  const std::string id = TestID("section_", 1);
  pkg_.Write("story/section/" + id + "/section.json", R"({"text":"a"})");
  base::Result<Handle<PlainErrorDoc>> h = Load<PlainErrorDoc>(ctx_, pkg_.root(), id);
  ASSERT_TRUE(h.ok()) << h.error().message();
  base::Error err = h->Save(ctx_);
  // The second "tolq: " shows that a wrap was added. The media error in the test above already
  // wraps ErrNotConform and keeps a single prefix.
  EXPECT_EQ(err.message(), "tolq: tolq: document does not conform: the text is not ready");
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
}

TEST_F(HandleTest, SaveAfterAnotherWriterNamesBothRevisionsAndKeepsTheirBytes) {
  pkg_.Write("media.json", R"({"assets":["a"]})");
  base::Result<Handle<MediaDoc>> h = Load<MediaDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok()) << h.error().message();
  const std::string loaded = revisionOf(R"({"assets":["a"]})");
  EXPECT_EQ(h->revision(), loaded);
  // The other writer's bytes differ from the loaded ones, so the revision computed at save time
  // cannot match the handle's.
  const std::string theirs = "{\"assets\": [\"b\"]}\n";
  pkg_.Write("media.json", theirs);
  h->Value()->assets->push_back("mine");
  // The second pass matters: had the first failure stored the new revision, this save would
  // succeed and overwrite "b".
  for (int i = 0; i < 2; ++i) {  // a failed Save leaves the handle as it was
    base::Error err = h->Save(ctx_);
    EXPECT_EQ(err.message(),
              base::Sprintf("tolq: media at %s changed since it was loaded (%s → %s): %s", pkg_.Path("media.json"),
                            loaded, revisionOf(theirs), ErrChanged().message()));
    EXPECT_TRUE(base::Is(err, ErrChanged()));
    EXPECT_EQ(pkg_.Read("media.json"), theirs);
    EXPECT_EQ(h->revision(), loaded);
  }
}

TEST_F(HandleTest, SaveAfterTheFileVanishedCreatesNothing) {
  pkg_.Write("media.json", R"({"assets":[]})");
  base::Result<Handle<MediaDoc>> h = Load<MediaDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok());
  // Removed between load and save, so the save's re-read is what finds it missing.
  ASSERT_EQ(::unlink(pkg_.Path("media.json").c_str()), 0);
  base::Error err = h->Save(ctx_);
  EXPECT_EQ(err.message(), "tolq: media at " + pkg_.Path("media.json") + " vanished: tolq: document not found");
  EXPECT_TRUE(base::Is(err, ErrNotFound()));
  EXPECT_FALSE(pkg_.Exists("media.json"));
}

TEST_F(HandleTest, SaveWritesTheStampedCopyIndentedAndSavesAgain) {
  pkg_.Write("media.json", "{}");
  base::Result<Handle<MediaDoc>> h = Load<MediaDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok());
  // A base::Error converts to true when it holds a failure, so ASSERT_FALSE here means the save
  // succeeded.
  ASSERT_FALSE(h->Save(ctx_)) << "first save";
  const std::string first = "{\n  \"assets\": []\n}\n";
  EXPECT_EQ(pkg_.Read("media.json"), first);
  // The file gained "assets": [] from the stamped copy, while the optional in the handle's own
  // document is still unset.
  EXPECT_FALSE(h->Value()->assets.has_value()) << "the handle's document is not stamped";
  EXPECT_EQ(h->revision(), revisionOf(first));

  // Identical bytes rewritten by someone else do not count as a change.
  pkg_.Write("media.json", first);
  // The optional is unset at this point, so a whole vector is assigned; push_back through it would
  // reach into an empty optional.
  h->Value()->assets = std::vector<std::string>{"x", "y"};
  ASSERT_FALSE(h->Save(ctx_)) << "second save";
  const std::string second = "{\n  \"assets\": [\n    \"x\",\n    \"y\"\n  ]\n}\n";
  EXPECT_EQ(pkg_.Read("media.json"), second);
  EXPECT_EQ(h->revision(), revisionOf(second));
}

TEST_F(HandleTest, UnmodelledMembersArePreservedOnlyWhereTheTypeKeepsThem) {
  pkg_.Write("info.json", R"({"title":"A","zeta":1,"alpha":{"x":[1,2]}})");
  base::Result<Handle<InfoDoc>> h = Load<InfoDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok()) << h.error().message();
  // title is modelled by the type, which leaves alpha and zeta as the keys the read supplied.
  EXPECT_EQ(h->preserved(), (KeySet{"alpha", "zeta"}));
  ASSERT_FALSE(h->Save(ctx_));
  // Modelled members come first and the kept ones follow, here with alpha before zeta although the
  // input had zeta first; nested values are indented again too.
  EXPECT_EQ(pkg_.Read("info.json"),
            "{\n  \"title\": \"A\",\n  \"alpha\": {\n    \"x\": [\n      1,\n      2\n    ]\n  },\n  \"zeta\": 1\n}\n");

  // Adding a member no read supplied is refused; dropping one is allowed.
  h->Value()->extras.emplace_back("new", "true");
  base::Error err = h->Save(ctx_);
  EXPECT_EQ(err.message(),
            "tolq: tolq: mutation minted a key outside the modelled-key set: info carries \"new\", which no read "
            "supplied; adopting it takes an RFC (RFC 0030 §4.5)");
  EXPECT_TRUE(base::Is(err, ErrMintedKey()));
  // Replacing the list drops both zeta and the refused "new". The second half of each pair is raw
  // JSON text, so "2" is written as the number 2.
  h->Value()->extras = {{"alpha", "2"}};
  ASSERT_FALSE(h->Save(ctx_));
  // The set is taken anew from the document after a successful save, so zeta has left it.
  EXPECT_EQ(h->preserved(), (KeySet{"alpha"}));
  EXPECT_EQ(pkg_.Read("info.json"), "{\n  \"title\": \"A\",\n  \"alpha\": 2\n}\n");

  // A type without PreservedKeys drops what it does not model.
  const std::string scene = TestID("scene_", 1);
  pkg_.Write("story/scene/" + scene + "/scene.json", R"({"text":"a","extra":1})");
  base::Result<Handle<storetest::SceneDoc>> s = Load<storetest::SceneDoc>(ctx_, pkg_.root(), scene);
  ASSERT_TRUE(s.ok());
  ASSERT_FALSE(s->Save(ctx_));
  EXPECT_EQ(pkg_.Read("story/scene/" + scene + "/scene.json"), "{\n  \"text\": \"a\"\n}\n");
}

TEST_F(HandleTest, FailedWriteKeepsTheHandleUsable) {
  pkg_.Write("media.json", R"({"assets":[]})");
  base::Result<Handle<MediaDoc>> h = Load<MediaDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok());
  const std::string loaded = h->revision();
  h->Value()->assets->push_back("a");
  {
    base::FaultInjectingFileSystem fs;
    // Declared after fs and so destroyed before it, which keeps the reference to fs valid for as
    // long as use exists.
    base::ScopedFileSystemForTesting use(fs);
    // The first rename fails with EIO, after the revision test has passed, so the failure comes at
    // the replacement of the file itself.
    fs.FailCall(base::FsOp::kRename, 1, EIO);
    base::Error err = h->Save(ctx_);
    EXPECT_NE(err.message().find("cannot rename"), std::string::npos) << err.message();
  }
  // With the revision unchanged and the file intact, the same handle can simply save again.
  EXPECT_EQ(h->revision(), loaded);
  EXPECT_EQ(pkg_.Read("media.json"), R"({"assets":[]})");
  EXPECT_FALSE(h->Save(ctx_));
  // The "a" added before the failure was still in the handle's document and reaches the file on
  // the retry.
  EXPECT_EQ(pkg_.Read("media.json"), "{\n  \"assets\": [\n    \"a\"\n  ]\n}\n");
}

TEST_F(HandleTest, PackageEvidenceIsCheckedBeforeTheWrite) {
  const std::string id = TestID("relation_", 1);
  const std::string rel = "story/relation/candidate/" + id + ".json";
  pkg_.Write(rel, R"({"text":"a"})");
  base::Result<Handle<storetest::EvidenceDoc>> h = Load<storetest::EvidenceDoc>(ctx_, pkg_.root(), id);
  ASSERT_TRUE(h.ok());
  // The text is changed so that a write before the evidence check would show up in the file.
  h->Value()->text = "b";
  // The package has no text.fountain yet, and the evidence check refuses the save before the guard
  // or any lock is taken.
  EXPECT_EQ(h->Save(ctx_).message(), "tolq: document does not conform: evidence \"b\" has no screenplay to stand on");
  EXPECT_EQ(pkg_.Read(rel), R"({"text":"a"})");
  pkg_.Write("text.fountain", "INT. ROOM - DAY\n");
  // Nothing is reloaded: the refused save left the handle usable, and the check looks at the
  // package again on each save.
  EXPECT_FALSE(h->Save(ctx_));
  EXPECT_EQ(pkg_.Read(rel), "{\n  \"text\": \"b\"\n}\n");
}

TEST_F(HandleTest, TheLedgerIsNeverSavedThroughAHandle) {
  // Ledger and LedgerDoc both load this one file, so the two refusals below can be compared on the
  // same document.
  pkg_.Write("story/ledger.json", R"({"schemaVersion":"tolq.ledger.v3"})");
  base::Result<Handle<Ledger>> ledger = Load<Ledger>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(ledger.ok()) << ledger.error().message();
  // Loading the ledger is allowed; this refusal comes from the type's own check, which SaveErased
  // reaches before the write guard.
  EXPECT_EQ(ledger->Save(ctx_).message(),
            "tolq: document does not conform: the ledger requires a package story-data transaction");
  // A type without that check meets the write guard's refusal.
  base::Result<Handle<storetest::LedgerDoc>> other = Load<storetest::LedgerDoc>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->Save(ctx_).message(),
            "tolq: document does not conform: the ledger is written only by a package transaction");
  // One comparison covers both attempts, since either write would have changed these bytes to the
  // indented form.
  EXPECT_EQ(pkg_.Read("story/ledger.json"), R"({"schemaVersion":"tolq.ledger.v3"})");
}

}  // namespace
}  // namespace tolq
