/*
 * Pins the bytes and digests that wire.cpp produces. The samples cover the task kinds plus a
 * tombstone, and each one is encoded, compared with a golden file, decoded, compared with the
 * original and encoded again. Further tests cover task errors, lenient decoding, non-finite
 * numbers and what a digest depends on, and the last one checks digests listed in a data file.
 * Golden and digest paths are relative, so the tests must run from the directory that holds
 * testdata.
 */
#include "synth/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "synth/error.h"

namespace synth {
namespace {

// Builds an instant from seconds since the Unix epoch, nanoseconds and a zone offset in seconds.
Instant at(int64_t s, int32_t ns = 0, int32_t off = 0) { return Instant(base::Time{s, ns, off}); }

// A file that cannot be opened yields an empty string, not an error, so a missing golden file
// shows up as a failed comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares bytes with a golden file; ZARNU_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string& name, const std::string& bytes) {
  std::string path = "testdata/wire/" + name + ".json";
  if (std::getenv("ZARNU_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream is closed at the end of this statement, so the read below sees the new
    // contents. The line feed is added here and in the comparison, not by the encoder.
    std::ofstream(path, std::ios::binary) << bytes << "\n";
  }
  EXPECT_EQ(bytes + "\n", readFile(path)) << name;
}

// A queued record with the fields the samples share; samples() overrides what differs per kind.
Generation base(Task t) {
  Generation g;
  g.id = "0123456789abcdef0123456789abcdef";
  g.state = kQueued;
  g.task = std::move(t);
  g.provider = ProviderRef{"local", "qwen", ""};
  // 2026-01-01T00:00:00.12Z, which gives the encoder a fractional second to write.
  g.created_at = at(1767225600, 120000000);
  g.cost = CostPolicy{std::nullopt, true};
  return g;
}

// One record per golden file; the first of each pair is the file name without its extension.
// Changing a value here requires the matching golden file to be rewritten.
std::vector<std::pair<std::string, Generation>> samples() {
  std::vector<std::pair<std::string, Generation>> out;
  // The prompt mixes angle brackets, an ampersand, quotes and U+2028 to pin the escaping. The seed
  // is explicitly 0, and 1e-7 pins how a very small double is written.
  ImageGeneration img{.prompt = "a <cat> & \"dog\"\u2028",
                      .model = "flux2-klein-4b",
                      .steps = 4,
                      .seed = 0,
                      .width = 512,
                      .height = 0,
                      .guidance = 3.5,
                      .loras = {LoRAUse{"lora-x", 0}, LoRAUse{"lora-y", 1e-7}}};
  Generation g = base(img);
  // Inserted as z, then a; the map orders them a, z, so that is the order the encoder meets them
  // in.
  g.labels = {{"z", "1"}, {"a", "<2>"}};
  out.emplace_back("image", g);

  // The reference audio is built with an explicit length because it starts with a zero byte, at
  // which a plain C string would end.
  SpeechSynthesis sp{
      .text = "Hello\tthere",
      .instruct = "",
      .lang_code = "en",
      .voice = VoiceRef{.speaker = "Vivian", .ref_audio = {std::string("\x00\x01\xff", 3)}, .ref_text = "x"},
      .temperature = 0.7,
      .top_k = 50,
      .top_p = 0.95,
      .repetition_penalty = 1.05,
      .direction = "softly",
      .speed = 0,
      .seed = std::nullopt};
  g = base(sp);
  g.state = kSucceeded;
  // An offset of 3600 seconds checks that a zone one hour ahead of UTC survives the round trip.
  g.started_at = at(1767225601, 0, 3600);
  g.completed_at = at(1767225602, 5);
  // The artifact expires 1767830402 - 1767225602 = 604800 seconds, or 7 days, after it was made.
  g.artifacts = {Artifact{"fedcba9876543210fedcba9876543210", "output", "audio/wav", 44, std::string(64, 'a'),
                          at(1767225602, 5), at(1767830402, 5), Provenance{"local", "qwen", "", ""}}};
  g.direction_outcomes = {"instruct"};
  // 2592000 seconds, or 30 days, after completion.
  g.record_expires_at = at(1769817602, 5);
  out.emplace_back("speech", g);

  // The second line has a default voice and empty strings, next to a first line with those members
  // filled.
  Dialogue dl{.lines = {DialogueLine{"A", VoiceRef{.instruct = "calm"}, "Hi.", "en", "shout"},
                        DialogueLine{"B", VoiceRef{}, "Yo.", "", ""}},
              .pause_seconds = 0.5};
  out.emplace_back("dialogue", base(dl));
  out.emplace_back("music", base(Music{"cap", "la la", 30, 0, 7}));
  g = base(SoundEffect{"door", 0});
  g.error = Error{"provider_unavailable", "", true};
  g.state = kFailed;
  out.emplace_back("sfx", g);
  g = base(VoiceDesign{"a warm voice", {"acct", "proj"}});
  g.provider = ProviderRef{"gemini-tts", "gemini-3.8-flash-tts", "gemini-design-v1"};
  g.voice = VoiceCreationResult{
      ProviderVoiceRef{"gemini-tts", "voice_abc", {"acct", "proj"}, "gemini-design-v1", "r1", "custom", at(1767311999)},
      kVoicePendingHandoff, true};
  // A ceiling of 1e21 pins how a very large double is written.
  g.cost = CostPolicy{CostCeiling{1e21, "usd"}, false};
  out.emplace_back("voice_design", g);
  // The consent has no expiry, so this sample covers the explicit null that EncodeConsent writes.
  VoiceConsent consent{true, "the speaker", {"narration"}, at(1767225000), "form", std::nullopt, at(1767225100), true};
  g = base(VoiceClone{std::string(32, '1'),
                      std::string(32, '2'),
                      std::string(64, 'b'),
                      std::string(64, 'c'),
                      consent,
                      {"acct", "proj"}});
  // The input artifact repeats the id and hash given to the clone task, and its last two members
  // are left empty.
  g.input_artifacts = {
      Artifact{std::string(32, '1'), "input", "audio/wav", 10, std::string(64, 'b'), at(1767225600), {}, {}}};
  g.cancellation = Cancellation{true, true, false, false, true};
  g.state = kCancelled;
  out.emplace_back("voice_clone", g);
  out.emplace_back("three_d", base(ThreeD{std::string(32, 'd')}));
  out.emplace_back("body", base(CharacterBody{""}));
  g = base(ThreeD{});
  // Tombstone() leaves the record without a task, so this sample covers the empty kind.
  g = g.Tombstone();
  out.emplace_back("tombstone", g);
  return out;
}

TEST(WireTest, GoldenBytesPerKindStableThroughDecodeAndEncode) {
  for (const auto& [name, g] : samples()) {
    base::Result<std::string> bytes = EncodeGeneration(g);
    ASSERT_TRUE(bytes.ok()) << name << ": " << bytes.error().message();
    expectGolden(name, *bytes);
    Generation back;
    // DecodeGeneration returns an error that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(DecodeGeneration(*bytes, &back)) << name;
    EXPECT_EQ(back, g) << name;
    // Equal records could still hide a difference in bytes, so the decoded copy is encoded again
    // and compared with the first output.
    base::Result<std::string> again = EncodeGeneration(back);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *bytes) << name;
  }
}

TEST(WireTest, TombstoneTaskHasOnlyAnEmptyKind) {
  base::Result<std::string> bytes = EncodeGeneration(base(ThreeD{}).Tombstone());
  ASSERT_TRUE(bytes.ok());
  EXPECT_NE(bytes->find("\"task\":{\"kind\":\"\"}"), std::string::npos) << *bytes;
}

// Covers a missing member, a null member, a member of another kind, a tag in the wrong case and an
// unknown tag. Only the two voice creation kinds expect no_provider_work.
TEST(WireTest, TaskDecodingErrors) {
  struct Case {
    std::string task;
    std::string detail;
    bool no_provider_work;
  } cases[] = {
      {R"({"kind":"speech"})", "task_speech", false},
      {R"({"kind":"speech","speech":null})", "task_speech", false},
      {R"({"kind":"voice_clone"})", "task_voice_clone", true},
      {R"({"kind":"voice_design","image":{"Prompt":"x"}})", "task_voice_design", true},
      {R"({"kind":"Speech","speech":{}})", "task_kind", false},
      {R"({"kind":"poem"})", "task_kind", false},
  };
  for (const Case& c : cases) {
    // Starting from a filled record makes the comparison with before meaningful: a decoder that
    // cleared or partly wrote g would be caught.
    Generation g = base(Music{});
    Generation before = g;
    base::Error err = DecodeGeneration(R"({"id":"x","task":)" + c.task + "}", &g);
    const Error* e = Find(err);
    ASSERT_NE(e, nullptr) << c.task << " " << err.message();
    EXPECT_EQ(e->category, kInvalidInput);
    EXPECT_EQ(e->detail, c.detail) << c.task;
    EXPECT_EQ(e->no_provider_work, c.no_provider_work) << c.task;
    EXPECT_EQ(g, before);
  }
}

TEST(WireTest, DecodingIsLenient) {
  Generation g;
  // Repeated members that differ in case count as one and the last wins, so id becomes "y"; the
  // unknown array is skipped.
  ASSERT_FALSE(DecodeGeneration(
      R"({"ID":"x","id":"y","STATE":"queued","unknown":[1],"Task":{"KIND":"three_d","three_d":{"imageid":"z"}}})", &g));
  EXPECT_EQ(g.id, "y");
  EXPECT_EQ(g.state, "queued");
  ASSERT_TRUE(g.task);
  EXPECT_EQ(std::get<ThreeD>(*g.task).image_id, "z");
  // The truncated input fails, and the id from the previous decode must still be there.
  EXPECT_TRUE(DecodeGeneration("{", &g));
  EXPECT_EQ(g.id, "y");
}

TEST(WireTest, NaNFailsEncodingAndDigest) {
  SpeechSynthesis s{.text = "x", .temperature = std::nan("")};
  EXPECT_FALSE(EncodeGeneration(base(s)).ok());
  EXPECT_FALSE(Digest(Request{s, {}, {}, "k", {}}).ok());
  // The infinity sits in the cost ceiling, which shows that the digest fails for a bad number
  // outside the task too.
  EXPECT_FALSE(Digest(Request{Music{}, {}, CostPolicy{CostCeiling{INFINITY, "usd"}, false}, "k", {}}).ok());
}

TEST(WireTest, DigestRules) {
  Request a{SpeechSynthesis{.text = "x"}, {"local", "qwen", ""}, {std::nullopt, true}, "k1", {}};
  Request b = a;
  b.idempotency_key = "k2";
  EXPECT_EQ(*Digest(a), *Digest(b));
  b.labels = {};
  EXPECT_EQ(*Digest(a), *Digest(b));
  Request seeded = a;
  std::get<SpeechSynthesis>(seeded.task).seed = 0;
  // An unset seed and a seed of 0 are different requests, so their digests must differ.
  EXPECT_NE(*Digest(a), *Digest(seeded));
  Request l1 = a, l2 = a;
  l1.labels = {{"a", "1"}, {"b", "2"}};
  l2.labels.emplace("b", "2");
  l2.labels.emplace("a", "1");
  EXPECT_EQ(*Digest(l1), *Digest(l2));
  EXPECT_NE(*Digest(l1), *Digest(a));
  EXPECT_EQ(Digest(a)->substr(0, 7), "sha256:");
  // 7 characters of prefix and 64 hex digits make 71.
  EXPECT_EQ(Digest(a)->size(), 71u);
}

// The digests in testdata/digests.txt come from testdata/digest_reference.py,
// which builds and hashes the same requests on its own.
TEST(WireTest, DigestsMatchTheReferenceScript) {
  // The keys must match the names in digests.txt, which pairs each name with its expected digest.
  std::map<std::string, Request> requests;
  requests["image"] = Request{ImageGeneration{.prompt = "a <b> & c", .seed = 0, .width = 512},
                              {"local", "flux", ""},
                              {CostCeiling{2.5, "usd"}, false},
                              "key",
                              {{"z", "1"}, {"a", "2"}}};
  requests["speech"] = Request{SpeechSynthesis{.text = "Hi\nthere \u00e9",
                                               .lang_code = "en",
                                               .voice = VoiceRef{.speaker = "Vivian", .ref_audio = {"RIFF"}},
                                               .temperature = 0.7},
                               {"local", "qwen", ""},
                               {std::nullopt, true},
                               "key",
                               {}};
  requests["dialogue"] = Request{Dialogue{{DialogueLine{"A", VoiceRef{}, "x", "en", ""}}, 0.25},
                                 {"local", "qwen", ""},
                                 {std::nullopt, true},
                                 "key",
                                 {}};
  std::istringstream lines(readFile("testdata/digests.txt"));
  std::string name, digest;
  int seen = 0;
  while (lines >> name >> digest) {
    // Checked before the lookup below, since operator[] would add an empty request for an unknown
    // name.
    ASSERT_TRUE(requests.count(name)) << name;
    EXPECT_EQ(*Digest(requests[name]), digest) << name;
    ++seen;
  }
  // Without this count a missing or empty digests.txt would run the loop zero times and pass.
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace synth
