/*
 * Checks voice resolution through SelectVoice, with a FakeResolver standing for the registry and
 * counting its reads. One test runs a table of profile JSON through each way of voicing or
 * refusing it; the other covers inline fields, registry misses and preset ids. Refusals are
 * compared by exact reason and message, so rewording one in voices.cpp means changing the tables
 * here too.
 */
#include "zarnud/internal/synthd/voices.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/synthd_testing.h"

namespace zarnud::synthd {
namespace {

// Fields left out of a case's initializer are empty, and they are still compared: a success case
// without a provider expects the zero ProviderRef, the default local route, and one without a
// speaker expects an empty speaker.
struct Want {
  std::string reason;  // empty: resolves
  std::string message;
  std::string kind;
  synth::ProviderRef provider;
  std::string speaker;
};

TEST(VoicesTest, EveryWayAProfileIsVoiced) {
  // The provider that bound cases must select. They resolve over DefaultHosted(), so this value
  // has to match a profile found in that wiring.
  const synth::ProviderRef speech = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-speech-2026-10-12"};
  std::string expired = BoundProfileJSON("p");
  // Moves the fixture's expiry into the past by swapping the year. The fixture must contain
  // "2099": std::string::replace throws std::out_of_range when find returns npos.
  expired.replace(expired.find("2099"), 4, "2020");
  std::string cloned = BoundProfileJSON("p");
  // The length 10 is the 8 letters of the word plus its two quotes. Changing the binding's origin
  // is what turns the expected kind from preset to clone.
  cloned.replace(cloned.find(R"("designed")"), 10, R"("cloned")");
  struct Case {
    std::string name;
    std::string json;
    Want want;
  };
  const std::string unsupported = "UNSUPPORTED_VOICE_PROFILE";
  const std::string invalid = "INVALID_VOICE_PROFILE";
  // Several cases pin the order of tests: reference text alone is an invalid clone, not an
  // unsupported profile, and a design description does not rescue a profile that names another
  // provider. Mixed-case "PilotTTS", "VoiceBox" and "Instructions" check the case folding.
  std::vector<Case> cases = {
      {"bound designed voice", BoundProfileJSON("p"), {"", "", kKindPreset, speech}},
      {"bound cloned voice", cloned, {"", "", kKindClone, speech}},
      {"bound voice expired",
       expired,
       {unsupported, "provider voice is unavailable, expired, or lacks a certified speech profile"}},
      {"clone", R"({"referenceAudioB64":"UklGRg==","referenceText":"hi"})", {"", "", kKindClone}},
      {"clone text without audio",
       R"({"referenceText":"hi"})",
       {invalid, R"(voice profile "p" has an unusable clone reference: no reference audio)"}},
      {"pilot clone without text",
       R"({"provider":"PilotTTS","referenceAudioB64":"UklGRg=="})",
       {"", "", kKindClone, PilotSpeechProvider()}},
      {"voicebox speaker", R"({"provider":"VoiceBox","providerVoiceId":"ryan"})", {"", "", kKindPreset, {}, "ryan"}},
      {"kitten speaker",
       R"({"provider":"kittentts","providerVoiceId":"Luna"})",
       {"", "", kKindPreset, KittenSpeechProvider(), "Luna"}},
      {"voicebox without a voice",
       R"({"provider":"voicebox"})",
       {unsupported, R"(voice profile "p" uses provider "voicebox", which the local speech engine cannot serve)"}},
      {"nothing at all",
       R"({"name":"Empty"})",
       {unsupported, R"(voice profile "p" uses provider "", which the local speech engine cannot serve)"}},
      {"another provider",
       R"({"provider":"elevenlabs","steeringKind":"instructions","description":"x"})",
       {unsupported, R"(voice profile "p" uses provider "elevenlabs", which the local speech engine cannot serve)"}},
      {"design", R"({"steeringKind":"Instructions","description":"  a dry old sailor "})", {"", "", kKindDesign}},
      {"design of blanks",
       R"({"steeringKind":"instructions","description":" \t "})",
       {invalid, R"(voice profile "p" is a voice-design profile with no description)"}},
  };
  for (const Case& c : cases) {
    // A new resolver for each case keeps the read count at that case's own single lookup, whether
    // the profile resolves or is refused.
    FakeResolver resolver;
    resolver.Set("p", c.json);
    base::Result<VoiceSelection> got = SelectVoice(base::Context(), resolver, "p", "", "", "", "");
    EXPECT_EQ(resolver.Reads("p"), 1) << c.name;
    if (!c.want.reason.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      // The Rejection is looked up inside the error because the reason, profile id and step are
      // not part of the message text.
      const Rejection* r = FindRejection(got.error());
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_EQ(r->reason, c.want.reason) << c.name;
      EXPECT_EQ(r->message, c.want.message) << c.name;
      EXPECT_EQ(r->profile_id, "p") << c.name;
      EXPECT_EQ(r->step, "select_voice");
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->kind, c.want.kind) << c.name;
    EXPECT_EQ(got->provider, c.want.provider) << c.name;
    EXPECT_EQ(got->voice.speaker, c.want.speaker) << c.name;
  }
  // The bound voice is the task's provider voice; the design's words its
  // description.
  FakeResolver resolver;
  resolver.Set("p", BoundProfileJSON("p"));
  VoiceSelection bound = *SelectVoice(base::Context(), resolver, "p", "", "", "", "");
  // Stops the test before the optional is dereferenced below.
  ASSERT_TRUE(bound.voice.provider);
  EXPECT_EQ(bound.voice.provider->id, "voice_ada1");
  EXPECT_EQ(bound.language, "en");
  // Without hosted wiring no bound profile resolves.
  EXPECT_FALSE(SelectVoiceForHosted(base::Context(), resolver, nullptr, "p", "", "", "", "").ok());
  resolver.Set("d", R"({"steeringKind":"instructions","description":"  a dry old sailor "})");
  // The blanks around the description are gone, so the instruction is the trimmed text.
  EXPECT_EQ(SelectVoice(base::Context(), resolver, "d", "", "", "", "")->voice.instruct, "a dry old sailor");
}

TEST(VoicesTest, InlineVoicesPresetsAndRegistryReads) {
  FakeResolver resolver;
  struct Case {
    std::string profile, instruct, voice, audio, text;
    std::string reason;  // empty: resolves
    std::string message;
  };
  // The first case shows that a request with no voice fields at all still resolves, to an empty
  // selection. In the third the audio decodes, so the missing transcript is what gets refused.
  std::vector<Case> cases = {
      {"", "", "", "", ""},
      {"", "warm", "vivian", "", "ignored without audio"},
      {"", "", "", "AAAA", "", "INVALID_INPUT", "ref_text is required with ref_audio_b64"},
      {"p", "", "", "", "t", "AMBIGUOUS_VOICE",
       "voiceProfileId cannot be combined with instruct, voice, ref_audio_b64 or ref_text"},
      {"voice_gone", "", "", "", "", "UNKNOWN_VOICE_PROFILE", R"(unknown voice profile "voice_gone")"},
  };
  for (const Case& c : cases) {
    base::Result<VoiceSelection> got =
        SelectVoice(base::Context(), resolver, c.profile, c.instruct, c.voice, c.audio, c.text);
    if (c.reason.empty()) {
      ASSERT_TRUE(got.ok()) << c.message;
      EXPECT_EQ(got->voice.instruct, c.instruct);
      EXPECT_EQ(got->voice.speaker, c.voice);
      // Holds for the second case too, which passes a transcript: without audio it is dropped.
      EXPECT_TRUE(got->voice.ref_text.empty());
      EXPECT_EQ(got->kind, "");
      EXPECT_EQ(got->provider, synth::ProviderRef{});
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(FindRejection(got.error())->reason, c.reason);
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Only the start of the message is compared, since the decoder's own words follow it. With
  // position 0, rfind returns 0 just when the message begins with the prefix.
  EXPECT_EQ(SelectVoice(base::Context(), resolver, "", "", "", "!!", "t")
                .error()
                .message()
                .rfind("invalid ref_audio_b64: ", 0),
            0u);

  // Preset ids resolve without the registry; malformed ones go to it.
  base::Result<VoiceSelection> preset =
      SelectVoice(base::Context(), resolver, "preset:VOICEBOX:vivian", "", "", "", "");
  ASSERT_TRUE(preset.ok());
  // The upper-case provider in the id still matches voicebox, because only the "preset:" prefix is
  // case-sensitive.
  EXPECT_EQ(preset->voice.speaker, "vivian");
  EXPECT_EQ(preset->provider, synth::ProviderRef{});
  EXPECT_EQ(preset->language, "");
  EXPECT_EQ(resolver.Reads("preset:VOICEBOX:vivian"), 0);
  // One id lacks a provider and the other a voice. Neither is a preset, so each costs one registry
  // read, and the lookup fails because the resolver was given no such profile.
  for (std::string id : {"preset::vivian", "preset:voicebox:"}) {
    EXPECT_FALSE(SelectVoice(base::Context(), resolver, id, "", "", "", "").ok());
    EXPECT_EQ(resolver.Reads(id), 1) << id;
  }
  // Covers underscores and a double space in one id; the split at the first colon leaves
  // "expr_voice_2  f" as the voice.
  EXPECT_EQ(PresetProfile("preset:kittentts:expr_voice_2  f")->name, "Expr Voice 2 F");
  EXPECT_FALSE(PresetProfile("voice_profile_1"));
}

}  // namespace
}  // namespace zarnud::synthd
