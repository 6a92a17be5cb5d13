/*
 * Checks the local adapters without contacting an engine. expectBody runs a task through Validate,
 * BuildBody and EncodeBody and compares the JSON with a file under testdata/bodies, while the
 * validation table feeds tasks to Validate and compares the error as a "category/detail" string.
 * Execute is called once, with no server URL, so it stops before any request. The last two tests
 * cover how AdapterFor and AdapterCatalog choose by provider and task kind, and which WAV bytes
 * ValidWAV accepts.
 */
#include "synth/adapters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/wav.h"

namespace synth {
namespace {

// Flattens an error for comparison: category alone when the detail is empty, else both, as in
// "invalid_input/width". "ok" means that Find saw no synth Error in err.
std::string category(const base::Error& err) {
  const Error* e = Find(err);
  return e ? e->category + (e->detail.empty() ? "" : "/" + e->detail) : "ok";
}

// A file that cannot be opened reads as "". Since expectBody compares against text that ends in a
// newline, a missing golden file fails the comparison instead of passing unnoticed.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Validate comes first, so each golden task also proves that its values are accepted. A failed
// ASSERT returns from this helper only; the calling test goes on to the next body.
void expectBody(const std::string& name, const LocalAdapter& a, const Task& t, const Inputs& in = {}) {
  ASSERT_FALSE(a.Validate(t)) << name << ": " << a.Validate(t).message();
  base::Result<Body> body = a.BuildBody(t, in);
  ASSERT_TRUE(body.ok()) << name;
  base::Result<std::string> text = EncodeBody(*body);
  ASSERT_TRUE(text.ok()) << name;
  std::string path = "testdata/bodies/" + name + ".json";
  // With the variable set, the golden file is rewritten from the current output, so the comparison
  // below then passes; look at the file changes afterwards. The temporary stream closes at the end
  // of this statement, so readFile sees the complete text. The path is relative to the working
  // directory.
  if (std::getenv("ZARNU_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << *text << "\n";
  EXPECT_EQ(*text + "\n", readFile(path)) << name;
}

TEST(AdaptersTest, GoldenBodies) {
  FluxImage flux;
  flux.steps = 4;
  flux.seed = 42;
  flux.width = 512;
  flux.height = 512;
  // The run hands over a LoRA through two inputs keyed by its id: "lora:" plus the id for the
  // weights and "lora-base:" plus the id for the base model name.
  std::string lora = "lora-" + std::string(32, 'a');
  // Seed, width and LoRA scale are set to 0 in the task while the adapter holds seed 42 and width
  // 512, so the golden file pins how a zero in the task is treated next to a default.
  expectBody("flux", flux,
             ImageGeneration{.prompt = "a <fox>", .seed = 0, .width = 0, .guidance = 3.5, .loras = {LoRAUse{lora, 0}}},
             Inputs{{"lora:" + lora, "WEIGHTS"}, {"lora-base:" + lora, "flux2-klein-4b"}});
  QwenSpeech qwen;
  qwen.instruct = "a warm, measured narrator";
  // The speaker is in upper case to run the preset lookup. A top_k of 0 and a repetition_penalty
  // of -1 must pass Validate, and direction meets a non-empty default instruct.
  expectBody("qwen_speech", qwen,
             SpeechSynthesis{.text = "Hello.",
                             .lang_code = "en",
                             .voice = VoiceRef{.speaker = "VIVIAN"},
                             .temperature = 0.7,
                             .top_k = 0,
                             .top_p = 0.9,
                             .repetition_penalty = -1,
                             .direction = "whisper",
                             .seed = 0});
  KittenSpeech kitten;
  expectBody("kitten_speech", kitten,
             SpeechSynthesis{.text = "Hi", .voice = VoiceRef{.speaker = "Vivian"}, .speed = -1.5});
  PilotSpeech pilot;
  pilot.lang_code = "de";
  // The task names no language, so "de" can come only from the adapter. With neither set, the task
  // is refused, as the "pilot lang" row below shows.
  expectBody("pilot_speech", pilot,
             SpeechSynthesis{.text = "Hallo",
                             .voice = VoiceRef{.speaker = "x", .ref_audio = {"RIFF"}, .ref_text = "t"},
                             .temperature = 0.5,
                             .top_k = 10,
                             .direction = "sad"});
  MiniMaxMusic music;
  music.steps = 8;
  // 360 is the longest duration allowed. The task's steps are 0 while the adapter has 8.
  expectBody("minimax_music", music, Music{"cap", "la", 360, 0, std::nullopt});
  MossSoundEffect sfx;
  expectBody("moss_sfx", sfx, SoundEffect{"door", 0});
  QwenDialogue dialogue;
  // One line describes its voice in words and the other clones a recording, so both forms of voice
  // meet in one body. The second line has an empty language.
  expectBody("qwen_dialogue", dialogue,
             Dialogue{{DialogueLine{"A", VoiceRef{.instruct = "Calm. "}, "One", "en", "angry"},
                       DialogueLine{"B", VoiceRef{.ref_audio = {"RIFF"}, .ref_text = "r", .clone_model = "fast"}, "Two",
                                    "", "shout"}},
                      0});
}

// Some rows break more than one rule to pin the order of the checks: "qwen provider voice" also
// has an empty text, yet provider_voice must be reported; "pilot lang" also lacks a ref_text, yet
// lang must win.
TEST(AdaptersTest, ValidationTables) {
  FluxImage flux;
  QwenSpeech qwen;
  KittenSpeech kitten;
  PilotSpeech pilot;
  MiniMaxMusic music;
  MossSoundEffect sfx;
  QwenDialogue dialogue;
  // Shared by a speech row and a dialogue row. In the dialogue it sits on the second line, which
  // shows that checking does not stop at the first.
  VoiceRef provider_voice{.provider = ProviderVoiceRef{.id = "Kore"}};
  struct Case {
    std::string name;
    const Adapter* adapter;
    Task task;
    std::string want;
  } cases[] = {
      {"image width 520", &flux, ImageGeneration{.prompt = "p", .width = 520}, "invalid_input/width"},
      {"image model", &flux, ImageGeneration{.prompt = "p", .model = "sdxl"}, "invalid_input/model"},
      {"image lora scale", &flux, ImageGeneration{.prompt = "p", .loras = {LoRAUse{"x", -1}}}, "invalid_input/lora"},
      {"image other kind", &flux, Music{}, "unsupported_task"},
      {"qwen provider voice", &qwen, SpeechSynthesis{.text = "", .voice = provider_voice},
       "invalid_input/provider_voice"},
      {"qwen clone model without audio", &qwen, SpeechSynthesis{.text = "x", .voice = VoiceRef{.clone_model = "fast"}},
       "invalid_input/clone_model"},
      {"qwen clone model case", &qwen,
       SpeechSynthesis{.text = "x", .voice = VoiceRef{.ref_audio = {"a"}, .ref_text = "t", .clone_model = "Fast"}},
       "invalid_input/clone_model"},
      {"qwen ref text", &qwen, SpeechSynthesis{.text = "x", .voice = VoiceRef{.ref_audio = {"a"}}},
       "invalid_input/ref_text"},
      {"qwen negative seed", &qwen, SpeechSynthesis{.text = "x", .seed = -1}, "invalid_input/seed"},
      {"kitten sampling", &kitten, SpeechSynthesis{.text = "x", .voice = VoiceRef{.speaker = "a"}, .temperature = 0.7},
       "invalid_input/sampling"},
      {"kitten no speaker", &kitten, SpeechSynthesis{.text = "x"}, "invalid_input/voice"},
      {"pilot lang", &pilot, SpeechSynthesis{.text = "x", .voice = VoiceRef{.ref_audio = {"a"}}}, "invalid_input/lang"},
      {"pilot ref", &pilot, SpeechSynthesis{.text = "x", .lang_code = "en"}, "invalid_input/ref_audio"},
      {"music 361", &music, Music{"c", "l", 361, 0, {}}, "invalid_input/duration"},
      {"music steps", &music, Music{"c", "l", 0, 31, {}}, "invalid_input/steps"},
      {"sfx duration", &sfx, SoundEffect{"p", -1}, "invalid_input/duration"},
      {"dialogue empty", &dialogue, Dialogue{}, "invalid_input/lines"},
      {"dialogue second line provider voice", &dialogue,
       Dialogue{{DialogueLine{.text = "a"}, DialogueLine{.voice = provider_voice}}, 0}, "invalid_input/provider_voice"},
  };
  for (const Case& c : cases) {
    base::Error err = c.adapter->Validate(c.task);
    EXPECT_EQ(category(err), c.want) << c.name;
    // Only broken adapter rules must carry the no_provider_work mark; the row with a task of
    // another kind is left out of this check.
    if (err && c.want != "unsupported_task") {
      EXPECT_TRUE(Find(err)->no_provider_work) << c.name;
    }
  }
  // Both music limits are inclusive: 360 and 30 pass here, while 361 and 31 fail in the table.
  EXPECT_EQ(category(music.Validate(Music{"c", "l", 360, 30, {}})), "ok");
  // A LoRA whose weights the run could not supply.
  auto body = flux.BuildBody(ImageGeneration{.prompt = "p", .loras = {LoRAUse{"lora-x", 1}}}, {});
  // Validate sees only the task, so a missing LoRA input can come to light no earlier than
  // BuildBody, which gets the inputs.
  EXPECT_EQ(category(body.error()), "not_found/lora");
  // No server configured.
  Generation g;
  // The task has to be valid, because Execute validates before it looks at server_url; a bad
  // duration would hide the error expected here.
  g.task = SoundEffect{"p", 0};
  EXPECT_EQ(category(sfx.Execute(base::Context(), g, {}).error()), "internal/server_url");
  // A preset speaker is found in any case and comes back in lower case; "Bella" is no preset and
  // keeps its capital.
  EXPECT_EQ(LocalSpeaker("uNcLe_fU"), "uncle_fu");
  EXPECT_EQ(LocalSpeaker("Bella"), "Bella");
}

TEST(AdaptersTest, AdapterForTable) {
  // Filled by position, in the order image, speech, kitten, pilot, sfx, music. The hosted member
  // stays null, so a provider other than "local" has no adapter in this test.
  Services s{"http://img", "http://speech", "http://kitten", "http://pilot", "http://sfx", "http://music"};
  auto pick = [&](ProviderRef p, Task t) {
    Generation g;
    g.provider = p;
    g.task = t;
    return AdapterFor(s, g);
  };
  ProviderRef local{"local", "qwen", ""};
  auto kitten = pick(KittenRef(), SpeechSynthesis{});
  ASSERT_NE(dynamic_cast<KittenSpeech*>(kitten.get()), nullptr);
  EXPECT_EQ(dynamic_cast<KittenSpeech*>(kitten.get())->server_url, "http://kitten");
  // A ref that names "kitten-tts" but differs from KittenRef in its last part falls through to the
  // Qwen adapter.
  auto qwen = pick(ProviderRef{"local", "kitten-tts", "other"}, SpeechSynthesis{});
  ASSERT_NE(dynamic_cast<QwenSpeech*>(qwen.get()), nullptr);
  // The class itself starts with an empty instruct, so this text, like the image seed 42 below, is
  // a default that AdapterFor fills in.
  EXPECT_EQ(dynamic_cast<QwenSpeech*>(qwen.get())->instruct, "a warm, measured narrator");
  EXPECT_NE(dynamic_cast<PilotSpeech*>(pick(PilotRef(), SpeechSynthesis{}).get()), nullptr);
  auto flux = pick(local, ImageGeneration{});
  ASSERT_NE(dynamic_cast<FluxImage*>(flux.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FluxImage*>(flux.get())->seed, 42);
  EXPECT_NE(dynamic_cast<QwenDialogue*>(pick(local, Dialogue{}).get()), nullptr);
  EXPECT_NE(dynamic_cast<MiniMaxMusic*>(pick(local, Music{}).get()), nullptr);
  EXPECT_NE(dynamic_cast<MossSoundEffect*>(pick(local, SoundEffect{}).get()), nullptr);
  EXPECT_EQ(pick(local, VoiceDesign{}), nullptr);
  EXPECT_EQ(pick(local, ThreeD{}), nullptr);
  // The provider name is matched with its case: "Local" is not "local".
  EXPECT_EQ(pick(ProviderRef{"Local", "qwen", ""}, SpeechSynthesis{}), nullptr);
  AdapterCatalog catalog(s);
  EXPECT_TRUE(*catalog.SupportsTask(local, Music{}));
  EXPECT_FALSE(*catalog.SupportsTask(local, VoiceClone{}));
  EXPECT_FALSE(*catalog.SupportsTask(ProviderRef{"gemini-tts", "m", "p"}, SpeechSynthesis{}));
}

TEST(AdaptersTest, ValidWAVTable) {
  // The accepted form is 24000 Hz, one channel, with a non-empty, even number of data bytes. Each
  // row below changes one property of this one.
  EXPECT_TRUE(ValidWAV(TestWAV(24000, 1, 4)));
  EXPECT_FALSE(ValidWAV(TestWAV(22050, 1, 4)));
  EXPECT_FALSE(ValidWAV(TestWAV(24000, 2, 4)));
  EXPECT_FALSE(ValidWAV(TestWAV(24000, 1, 4, true, 8)));
  EXPECT_FALSE(ValidWAV(TestWAV(24000, 1, 0)));
  EXPECT_FALSE(ValidWAV(TestWAV(24000, 1, 3)));         // odd data
  EXPECT_FALSE(ValidWAV(TestWAV(24000, 1, 3, false)));  // odd, no pad
  std::string w = TestWAV(24000, 1, 4);
  // A byte after the end is refused, and so is a file cut to 43 bytes, one short of the usual
  // 44-byte header.
  EXPECT_FALSE(ValidWAV(w + "x"));
  EXPECT_FALSE(ValidWAV(w.substr(0, 43)));
}

}  // namespace
}  // namespace synth
