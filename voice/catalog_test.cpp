/*
 * Pins down how a drubo catalogue document becomes voice profiles, following the stages in the
 * order data takes them: strict parsing into DruboVoice, mapping one voice or a list onto Profile,
 * filtering by known provider, and merging into stored profiles. FullVoice feeds both the mapping
 * and the merge tests, so an edit to its JSON changes what both expect. Expected texts and ids are
 * spelled out literally, which makes a changed id scheme or output format show up as a failure
 * here.
 */
#include "voice/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/endpoints.h"

namespace voice {
namespace {

// The literal id guards profiles that are already stored: if the derivation changed, the same
// catalogue voice would come out under a new id. Case counts, so "abc" and "ABC" are two voices.
TEST(DruboCatalogTest, StableProfileIDs) {
  EXPECT_EQ(GenerateStableVPID("abc"), "voice_profile_01KDVDNA00P6K72JX5Q0CM04TN");
  EXPECT_EQ(GenerateStableVPID("abc"), GenerateStableVPID("abc"));
  EXPECT_NE(GenerateStableVPID("abc"), GenerateStableVPID("ABC")) << "no normalisation";
  // rfind with position 0 only tries the start of the string, so a result of 0 means "begins
  // with". An empty catalogue id still yields a well-formed prefix rather than an error.
  EXPECT_EQ(GenerateStableVPID("").rfind("voice_profile_01KDVDNA00", 0), 0u);
}

// latencyMs may arrive as a JSON value of various kinds and is kept as text. Strings lose their
// quotes, null becomes empty, and objects and arrays keep their source spelling, spaces included.
TEST(DruboCatalogTest, FlexStringReadsAnyValue) {
  struct Case {
    const char* json;
    std::string text;
  };
  // Numbers are normalised to plain decimals without an exponent: 1e2 gives 100 and negative zero
  // loses its sign. The largest int64, ending in 5807, stays exact; one more no longer fits and
  // comes out with a double's shortest digits padded by zeros, ending in 6000.
  const Case cases[] = {
      {"120", "120"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"1.0", "1"},
      {"1e2", "100"},
      {"120.5", "120.5"},
      {"1e-7", "0.0000001"},
      {"1e300", "1" + std::string(300, '0')},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854776000"},
      {"-12345678901234567890123", "-12345678901234568000000"},
      {R"("fast")", "fast"},
      {"null", ""},
      {"true", "true"},
      {"false", "false"},
      {R"({"p50": 80})", R"({"p50": 80})"},
      {"[1, 2]", "[1, 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    DruboModelCard card;
    // Unmarshal returns an error value that tests false on success, hence ASSERT_FALSE for a parse
    // that must work.
    ASSERT_FALSE(jsonx::Unmarshal(std::string(R"({"latencyMs":)") + c.json + "}", &card));
    EXPECT_EQ(card.latency_ms.text, c.text);
  }
}

// Separates what the parser tolerates (missing or null voices, unknown members) from what it
// refuses (repeated members, wrong types at either depth, bad UTF-8, a document that is not an
// object).
TEST(DruboCatalogTest, ParseIsStrict) {
  struct Case {
    const char* name;
    const char* doc;
    int voices;  // -1: refused
  };
  // "Voices" with a capital is merely an unknown member, so that document parses to zero voices
  // instead of failing. In the UTF-8 row, \xc3 announces a two-byte character but a quote follows
  // it.
  const Case cases[] = {
      {"no voices member", R"({"version":2})", 0},
      {"voices null", R"({"voices":null})", 0},
      {"unknown members ignored", R"({"voices":[{"id":"a","extra":{"x":1}}]})", 1},
      {"names match exactly", R"({"Voices":[{"id":"a"}]})", 0},
      {"repeated member", R"({"voices":[{"id":"a","id":"b"}]})", -1},
      {"wrong type", R"({"voices":[{"id":"a","tags":"x"}]})", -1},
      {"wrong nested type", R"({"voices":[{"variants":[{"maxInputChars":"9"}]}]})", -1},
      {"invalid UTF-8", "{\"voices\":[{\"name\":\"\xc3\"}]}", -1},
      {"not an object", "[]", -1},
      {"empty", "", -1},
  };
  // One bad voice refuses the whole document; there is no partial list to check in the failing
  // branch, only the message prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<DruboVoice>> voices = ParseDruboCatalog(c.doc);
    if (c.voices < 0) {
      ASSERT_FALSE(voices.ok());
      EXPECT_EQ(voices.error().message().rfind("parse drubo catalog: ", 0), 0u) << voices.error().message();
    } else {
      ASSERT_TRUE(voices.ok()) << voices.error().message();
      EXPECT_EQ(static_cast<int>(voices->size()), c.voices);
    }
  }
}

// Parses a voice with most members filled in, so the mapping is tested on parsed input and not on
// a hand-built struct. It uses EXPECT because the ASSERT macros return without a value and cannot
// be used in a function that returns one.
DruboVoice FullVoice() {
  base::Result<std::vector<DruboVoice>> voices = ParseDruboCatalog(R"({"voices":[{
    "id": "amy-1", "name": "Amy", "provider": "Amazon", "providerId": " AWS-Polly ", "providerVoiceId": "Amy",
    "description": "British", "tags": ["warm"], "languages": ["en-GB", "en"], "qualityTier": "premium",
    "licenseNotes": "n", "imageUrl": "/i.png", "audioUrl": "/clips/amy.mp3",
    "metadata": {"toneTags": ["bright", "clear"], "genderPresentation": "female", "agePresentation": "adult",
                 "useCases": ["narration"], "shortLabel": "x"},
    "modelCard": {"providerType": "neural", "providerName": "Polly", "latencyMs": 120.5, "sampleRate": 24000,
                  "license": "commercial", "notes": "Use SSML.", "knownLimitations": ["no whisper"]},
    "samples": [{"transcript": "Hello."}, {"transcript": "Second."}],
    "variants": [{"sourceKey": "amy-neural", "outputFormats": ["mp3"], "maxInputChars": 3000, "supportsSsml": true},
                 {"sourceKey": "later"}],
    "steering": {"kind": "ssml"}}]})");
  EXPECT_TRUE(voices.ok()) << voices.error().message();
  // Falling back to an empty voice avoids reading the front of a missing or empty list; the caller
  // then fails on its own comparisons.
  return voices.ok() && !voices->empty() ? voices->front() : DruboVoice{};
}

TEST(DruboCatalogTest, MapsOneVoiceOntoAProfile) {
  // Where the source offers a list and the profile one value, the first entry wins: "en-GB" for
  // the language, "bright" for the tone, "Hello." for the transcript and the "amy-neural" variant
  // for formats and limits.
  const Profile p = MapDruboVoice(FullVoice());
  const std::string origin(DruboWebOrigin());
  EXPECT_EQ(p.id, GenerateStableVPID("amy-1"));
  EXPECT_EQ(p.name, "Amy");
  EXPECT_EQ(p.description, "British");
  EXPECT_EQ(p.language, "en-GB");
  EXPECT_EQ(p.gender, "female");
  EXPECT_EQ(p.age_range, "adult");
  EXPECT_EQ(p.tone, "bright");
  EXPECT_EQ(p.personality_tags, std::vector<std::string>{"warm"});
  EXPECT_EQ(p.voice_quality, "neural");
  EXPECT_EQ(p.quality_tier, "premium");
  // The catalogue gives a path starting with "/", so the web origin is put in front of it. The
  // same address serves as preview and as sample audio.
  EXPECT_EQ(p.preview_url, origin + "/clips/amy.mp3");
  EXPECT_EQ(p.sample_audio_url, p.preview_url);
  EXPECT_EQ(p.recommended_for, std::vector<std::string>{"narration"});
  // The providerId decides, not the display name "Amazon": " AWS-Polly " is trimmed, lower-cased
  // and resolved through an alias to "polly".
  EXPECT_EQ(p.provider, "polly");
  EXPECT_EQ(p.provider_voice_id, "Amy");
  EXPECT_TRUE(p.seed);
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_EQ(p.created_at.back(), 'Z');
  // Twenty characters is the length of a form like 2020-01-01T00:00:00Z; fractional seconds would
  // make it longer.
  EXPECT_EQ(p.created_at.size(), 20u) << "whole seconds";
  EXPECT_EQ(p.drubo_id, "amy-1");
  EXPECT_EQ(p.provider_type, "neural");
  EXPECT_EQ(p.tone_tags, (std::vector<std::string>{"bright", "clear"}));
  EXPECT_EQ(p.sample_transcript, "Hello.");
  // The card is written out again in a fixed member order with absent members at their defaults,
  // and the number 120.5 becomes the string "120.5". The comparison is on exact text, so
  // reordering the fields of the card breaks it.
  EXPECT_EQ(p.model_card_json,
            R"({"providerType":"neural","providerName":"Polly","providerUrl":"","modelFamily":"","architecture":"",)"
            R"("sampleRate":24000,"channels":0,"bitDepth":0,"maxInputLength":0,"latencyMs":"120.5",)"
            R"("ssmlSupport":false,"voiceCloning":false,"multilingual":false,"emotionControl":false,)"
            R"("streamingSupport":false,"wordTimestamps":false,"license":"commercial","commercialUse":false,)"
            R"("attributionRequired":false,"knownLimitations":["no whisper"],"notes":"Use SSML."})");
  EXPECT_EQ(p.setup_notes, "Use SSML.");
  EXPECT_EQ(p.known_limitations, std::vector<std::string>{"no whisper"});
  EXPECT_EQ(p.source_key, "amy-neural");
  EXPECT_TRUE(p.supports_ssml);
  EXPECT_EQ(p.output_formats, std::vector<std::string>{"mp3"});
  EXPECT_EQ(p.max_input_chars, 3000);
  EXPECT_EQ(p.drubo_browse_url, origin + "/voices/amy-1");
  EXPECT_EQ(p.steering_kind, "ssml");
  EXPECT_FALSE(p.Protected());

  // A voice with almost nothing set shows the defaults: language falls back to "en", and a missing
  // audio path stays empty instead of turning into the bare origin.
  DruboVoice bare;
  bare.id = "x";
  bare.quality_tier = "Premium";
  const Profile q = MapDruboVoice(bare);
  EXPECT_EQ(q.language, "en");
  EXPECT_EQ(q.voice_quality, "Premium") << "only the exact word maps";
  EXPECT_EQ(q.preview_url, "");
  EXPECT_EQ(q.sample_audio_url, "");
  EXPECT_EQ(q.drubo_browse_url, origin + "/voices/x");
}

TEST(DruboCatalogTest, MapsAndKeepsOnlyUsableVoicesOfKnownProviders) {
  auto voice = [](const char* id, const char* name, const char* provider) {
    DruboVoice v;
    v.id = id;
    v.name = name;
    v.provider_id = provider;
    return v;
  };
  // Voices b and c are skipped, leaving a, d, e and f at indexes 0 to 3; the checks below rely on
  // that order being kept.
  const std::vector<Profile> mapped = MapDruboCatalog({
      voice("a", "A", "polly"),
      voice("b", "", "polly"),
      voice("c", "C", ""),
      voice("d", " ", "KittenTTS"),
      voice("e", "E", " Nope "),
      voice("f", "F", "azure-speech"),
  });
  ASSERT_EQ(mapped.size(), 4u) << "an empty name or providerId is passed over; a blank one is content";
  EXPECT_EQ(mapped[1].provider, "kittentts");
  EXPECT_EQ(mapped[2].provider, "nope");

  // Mapping lets an unknown provider through in normalised form; this second step removes it and
  // counts it by provider. With "nope" gone, f moves from index 3 to index 2.
  KeptProfiles kept = KeepCatalogProviders(mapped);
  ASSERT_EQ(kept.profiles.size(), 3u);
  EXPECT_EQ(kept.profiles[2].provider, "azure") << "an alias maps to the canonical id";
  EXPECT_EQ(kept.dropped, (std::map<std::string, int64_t>{{"nope", 1}}));
  EXPECT_EQ(MapProviderID(" QWEN3-TTS"), "voicebox");
}

TEST(DruboCatalogTest, MergeAddsRefreshesAndKeepsEdits) {
  DruboVoice v = FullVoice();
  const Profile incoming = MapDruboVoice(v);

  Merge first = MergeByDruboID({}, {incoming});
  EXPECT_TRUE(first.changed);
  ASSERT_EQ(first.profiles.size(), 1u);
  // Merging the same input into its own result must report no change, which is what lets a
  // repeated refresh skip a write.
  Merge again = MergeByDruboID(first.profiles, {incoming});
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.profiles, first.profiles);

  // A stored profile matched by its drubo id under another id keeps its
  // name, binding-free edits and times unless a refreshed field changes.
  Profile stored = incoming;
  stored.id = "voice_profile_mine";
  stored.name = "Edited";
  stored.gender = "female";
  // An old, fixed time makes it visible whether the merge stamped the profile anew.
  stored.updated_at = "2020-01-01T00:00:00Z";
  Profile quiet = incoming;
  quiet.gender = "";
  Merge unchanged = MergeByDruboID({stored}, {quiet});
  EXPECT_FALSE(unchanged.changed) << "an empty incoming gender clears nothing";
  Profile louder = incoming;
  louder.gender = "male";
  Merge refreshed = MergeByDruboID({stored}, {louder});
  // Only the catalogue's gender is taken over, together with a new update time. The edited name
  // and the stored id survive, so references to that id keep working.
  EXPECT_TRUE(refreshed.changed);
  ASSERT_EQ(refreshed.profiles.size(), 1u);
  EXPECT_EQ(refreshed.profiles[0].gender, "male");
  EXPECT_EQ(refreshed.profiles[0].name, "Edited");
  EXPECT_EQ(refreshed.profiles[0].id, "voice_profile_mine");
  EXPECT_NE(refreshed.profiles[0].updated_at, "2020-01-01T00:00:00Z");

  // Without a drubo id the profile id matches; voices without a catalogue
  // id collapse onto the first of them.
  Profile plain = incoming;
  plain.drubo_id.clear();
  plain.tone_tags = {"other"};
  EXPECT_TRUE(MergeByDruboID({plain}, {incoming}).changed);
  // A size of 1 shows that the incoming profile refreshed the stored one; a failed match would
  // have appended a second.
  EXPECT_EQ(MergeByDruboID({plain}, {incoming}).profiles.size(), 1u);
  DruboVoice nameless = v;
  nameless.id = "";
  Profile n1 = MapDruboVoice(nameless);
  nameless.metadata.gender_presentation = "male";
  Profile n2 = MapDruboVoice(nameless);
  // Both profiles carry the same id, so n2 is merged into the entry that n1 has just created, and
  // its gender, being later, wins.
  Merge collapsed = MergeByDruboID({}, {n1, n2});
  ASSERT_EQ(collapsed.profiles.size(), 1u);
  EXPECT_EQ(collapsed.profiles[0].gender, "male");
}

}  // namespace
}  // namespace voice
