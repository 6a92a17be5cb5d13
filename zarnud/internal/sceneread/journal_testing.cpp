/*
 * Builds the inputs the journal takes, drives a line through it and reads the result back. Line
 * builders feed TestPlan, whose expiry comes from a TestClock that should also be the clock in the
 * journal's options. RecordLine moves an admitted record forward by passing each answer's revision
 * to the next call. The sealed-file helpers go around Journal and work on the folder directly, so
 * they need the key and identity that the journal is opened with.
 */
#include "zarnud/internal/sceneread/journal_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/context.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/sceneread/seal.h"

namespace sceneread {

TestClock::TestClock() : seconds_(std::make_shared<std::atomic<int64_t>>(1767225600)) {}

base::Time TestClock::Now() const { return base::Time{seconds_->load(), 0, 0}; }

void TestClock::Advance(std::chrono::seconds d) { seconds_->fetch_add(d.count()); }

base::Clock TestClock::Fn() const {
  // The returned function holds its own share of the counter, so it outlives this TestClock and
  // still sees a later Advance on any copy.
  auto seconds = seconds_;
  return [seconds] { return base::Time{seconds->load(), 0, 0}; };
}

Options TestOptions(const TestClock& clock, int64_t max_records, int64_t max_lines, int64_t max_bytes) {
  Options o;
  o.identity = "test-journal";
  o.max_records = max_records;
  o.max_lines = max_lines;
  o.max_bytes = max_bytes;
  o.clock = clock.Fn();
  return o;
}

PlannedLine RenderedLine(const std::string& element_id, const std::string& text, const std::string& provider) {
  PlannedLine l;
  l.element_id = element_id;
  l.character_id = "character_ada";
  l.voice_profile_id = "voice_ada";
  l.voice_name = "Ada's warm voice";
  l.provider_name = "Local speech";
  l.model_name = "Narrator model";
  Render r;
  r.speech.text = text;
  r.speech.instruct = "calm";
  r.speech.temperature = 0.7;
  r.provider = synth::ProviderRef{provider, "speech-model", "default-profile"};
  r.binding_scope = synth::VoiceScope{"account-1", "project-1"};
  r.binding_revision = "rev-1";
  l.render = r;
  return l;
}

PlannedLine RenderedLineWithAudio(const std::string& element_id, const std::string& text, const std::string& audio) {
  PlannedLine l = RenderedLine(element_id, text);
  synth::VoiceRef voice;
  voice.speaker = "ada";
  voice.ref_audio.data = audio;
  voice.ref_text = "reference words";
  l.render->speech.voice = voice;
  return l;
}

PlannedLine ReusedLine(const std::string& element_id, const std::string& audio_seed) {
  PlannedLine l;
  l.element_id = element_id;
  l.character_id = "character_bo";
  l.voice_profile_id = "voice_bo";
  // The take and media ids are fixed, so two reused lines differ in their saved take only by the
  // hash of audio_seed.
  l.reuse = SavedTake{"take_01KAAAAAAAAAAAAAAAAAAAAAAA", "media_01KAAAAAAAAAAAAAAAAAAAAAAA", Hash(audio_seed)};
  return l;
}

Plan TestPlan(const TestClock& clock, std::vector<PlannedLine> lines) {
  Plan p;
  p.project = "/stories/kestrel.tolq";
  p.scene_id = "scene_1";
  p.scene_heading = "INT. LIGHTHOUSE - NIGHT";
  p.skipped = {SkippedElement{"action_1", "action", std::string(kNotSpoken)}};
  p.pause_seconds = 0.5;
  // Advancing the clock by more than an hour after this call puts a still prepared plan past its
  // expiry.
  p.expires_at = synth::Instant(base::Add(clock.Now(), std::chrono::hours(1)));
  p.lines = std::move(lines);
  return p;
}

// content_hash stays empty because the caller supplies it, as RecordLine does for the saved take.
ReceiptProof ProofFor(const LineSummary& line, std::string_view source) {
  ReceiptProof p;
  p.source = std::string(source);
  p.attempt = line.attempt;
  p.task_digest = line.task_digest;
  p.engine_request_digest = line.engine_request_digest;
  p.generation_id = line.generation_id;
  p.take_id = line.take_id;
  p.media_id = line.media_id;
  return p;
}

std::string EngineDigest(const std::string& text) { return "sha256:" + Hash(text); }

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteSealedPlaintext(const std::string& dir, const std::string& key, const std::string& identity,
                          const std::string& plaintext) {
  ::mkdir(dir.c_str(), 0700);
  // mkdir fails on an existing folder and its mode is subject to the umask, so chmod settles the
  // mode in both cases.
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  internal::Key k{};
  ASSERT_EQ(key.size(), k.size());
  std::copy(key.begin(), key.end(), k.begin());
  base::Result<std::string> sealed = internal::sealFile(k, identity, plaintext);
  ASSERT_TRUE(sealed.ok());
  // Journal::Open writes an empty document only when it created the owner file itself, so having
  // owner.lock here makes it read this journal instead.
  for (const char* name : {"/owner.lock", "/journal"}) {
    std::string path = dir + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Comparing as string_view tests the characters; two plain char pointers would compare
    // addresses.
    if (std::string_view(name) == "/journal") {
      ASSERT_EQ(::write(fd, sealed->data(), sealed->size()), static_cast<ssize_t>(sealed->size()));
    }
    ::close(fd);
  }
}

void WriteSealedDocument(const std::string& dir, const std::string& key, const std::string& identity,
                         const internal::Document& doc) {
  base::Result<std::string> json = internal::Canonical(doc);
  ASSERT_TRUE(json.ok());
  WriteSealedPlaintext(dir, key, identity, *json);
}

// Pairs the summaries held in memory with the bytes on disk, so a change that reached only one of
// them still shows.
JournalSnapshot Snapshot(Journal& j, const std::string& dir) {
  base::Result<std::vector<Summary>> list = j.List(base::Background(), "");
  EXPECT_TRUE(list.ok());
  return {list.ok() ? *list : std::vector<Summary>{}, FileBytes(dir + "/journal")};
}

internal::Document ReadDocument(const std::string& dir, const std::string& key, const std::string& identity) {
  internal::Key k{};
  std::copy(key.begin(), key.end(), k.begin());
  base::Result<std::string> plaintext = internal::openFile(k, identity, FileBytes(dir + "/journal"));
  EXPECT_TRUE(plaintext.ok());
  internal::Document doc;
  if (plaintext.ok()) {
    // Unmarshal answers an error that tests true on failure, hence EXPECT_FALSE.
    EXPECT_FALSE(jsonx::Unmarshal(*plaintext, &doc));
  }
  return doc;
}

// line must be a valid index into s.lines. When a step fails, the last summary reached is
// returned, so its revision matches the last change that succeeded.
Summary RecordLine(Journal& j, const Summary& s, int64_t line) {
  const base::Context ctx = base::Background();
  const LineSummary& l = s.lines[line];
  auto intent =
      j.Transition(ctx, s.id, s.revision, line, kLineIntent, "", "", EngineDigest(l.task_digest), std::nullopt);
  EXPECT_TRUE(intent.ok()) << intent.error().message();
  if (!intent.ok()) return s;
  std::string generation = "gen-" + std::to_string(line) + "-" + std::to_string(intent->lines[line].attempt);
  ReceiptProof engine = ProofFor(intent->lines[line], kSourceEngine);
  // The intent step was given no generation id, so the proof copied from that line must be set to
  // the one passed to Transition.
  engine.generation_id = generation;
  auto accepted = j.Transition(ctx, s.id, intent->revision, line, kLineAccepted, generation, "", "", engine);
  EXPECT_TRUE(accepted.ok()) << accepted.error().message();
  if (!accepted.ok()) return *intent;
  std::string hash = Hash("audio of " + l.element_id);
  ReceiptProof saved = ProofFor(accepted->lines[line], kSourceSavedTake);
  // The same hash goes into the proof and the call, while the generation id comes from the
  // accepted line through ProofFor.
  saved.content_hash = hash;
  auto recorded = j.Transition(ctx, s.id, accepted->revision, line, kLineRecorded, "", hash, "", saved);
  EXPECT_TRUE(recorded.ok()) << recorded.error().message();
  return recorded.ok() ? *recorded : *accepted;
}

}  // namespace sceneread
