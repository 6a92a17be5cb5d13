/*
 * Turns the text of one scene into typed events in a single pass. ExtractEvents cuts the text at
 * line feeds and hands each line to a Scanner, which tests the line kinds in a fixed order and
 * then emits an event, remembers a speaker or buffers speech. Speech becomes a dialogue event only
 * in Flush, on a blank line, a transition or the end of the text. Events therefore stand in order
 * of emission, which can differ from line order.
 */
#include "zarnu-tools/code/src/parser/events.h"

#include <array>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/parser/speech.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

const jsonx::RecordDesc& Event::JsonFields() {
  // Built on first use and never freed, so the returned reference stays valid until the program
  // ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Event::id),
      jsonx::Field("type", &Event::type),
      jsonx::Field("character", &Event::character, jsonx::kOmitEmpty),
      jsonx::Field("text", &Event::text),
      jsonx::Field("lineNum", &Event::line_num, jsonx::kOmitZero),
  });
  return *d;
}

namespace {

constexpr std::array<std::string_view, 9> kTransitionPhrases = {
    "CUT TO:",       "DISSOLVE TO:",  "FADE TO:",     "FADE IN:", "FADE OUT:",
    "SMASH CUT TO:", "MATCH CUT TO:", "JUMP CUT TO:", "WIPE TO:"};

constexpr std::array<std::string_view, 8> kSoundPhrases = {"SFX:",       "SOUND:",    "MUSIC:",  "PHONE RINGS",
                                                           "DOOR SLAMS", "EXPLOSION", "GUNSHOT", "FOOTSTEPS"};

bool ContainsAny(std::string_view s, const auto& phrases) {
  for (std::string_view p : phrases) {
    if (s.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// The scanner of one scene.
class Scanner {
 public:
  // suffix_ is a view into scene_id, so the caller's string must outlive the scanner.
  explicit Scanner(std::string_view scene_id)
      : suffix_(scene_id.size() > 8 ? scene_id.substr(scene_id.size() - 8) : scene_id) {}

  void Line(std::string_view raw, int64_t number) {
    std::string_view l = base::TrimWhiteSpace(raw);
    if (l.empty()) {
      Flush();
      return;
    }
    if (IsTransitionLine(l)) {
      Flush();
      Emit(kEventTransition, "", std::string(l), number);
      return;
    }
    // Upper-case lines name a speaker only while no speech is buffered; after speech has begun
    // they fall through to the tests below. A second name before any speech replaces the first.
    if (IsCharacterNameForEvent(l) && buffer_.empty()) {
      speaker_ = std::string(l);
      speaker_line_ = number;
      return;
    }
    // Emitted at once while the speech around it stays buffered, so it precedes its own dialogue
    // event in the list.
    if (l.front() == '(' && l.back() == ')') {
      Emit(kEventParenthetical, "", std::string(l), number);
      return;
    }
    if (IsSoundEffect(l)) {
      Emit(kEventSound, "", std::string(l), number);
      return;
    }
    if (IsCenteredLine(raw)) {
      // Only the leading ">" is dropped: "> The End <" gives " The End <".
      std::string_view text = l.front() == '>' ? l.substr(1) : l;
      Emit(kEventCentered, "", std::string(text), number);
      return;
    }
    if (!speaker_.empty()) {
      for (const SpeechSegment& seg : SplitSpeechLine(l)) {
        if (seg.wryly) {
          Emit(kEventParenthetical, "", seg.text, number);
          continue;
        }
        // Pieces and lines of one speech are joined by a single space.
        if (!buffer_.empty()) buffer_.push_back(' ');
        buffer_ += seg.text;
      }
      return;
    }
    Emit(kEventAction, "", std::string(l), number);
  }

  void Flush() {
    // With nothing buffered the speaker is kept, so a blank line between name and speech does not
    // lose it.
    if (buffer_.empty()) return;
    // The event carries the line of the speaker's name, not that of the speech.
    Emit(kEventDialogue, speaker_, std::string(base::TrimWhiteSpace(buffer_)), speaker_line_);
    buffer_.clear();
    speaker_.clear();
  }

  // Empties the scanner, so call it last, after Flush.
  std::vector<Event> Take() { return std::move(events_); }

 private:
  void Emit(std::string_view type, std::string character, std::string text, int64_t line) {
    Event e;
    e.id = base::Sprintf("event_%s_%04d", suffix_, counter_++);
    e.type = std::string(type);
    e.character = std::move(character);
    e.text = std::move(text);
    e.line_num = line;
    events_.push_back(std::move(e));
  }

  std::string_view suffix_;
  int64_t counter_ = 0;
  std::string speaker_;
  int64_t speaker_line_ = 0;
  std::string buffer_;
  std::vector<Event> events_;
};

}  // namespace

bool IsTransitionLine(std::string_view line) {
  std::string_view l = base::TrimWhiteSpace(line);
  if (!IsUpperInvariant(l)) return false;
  return ContainsAny(l, kTransitionPhrases) || l.ends_with("TO:");
}

bool IsCharacterNameForEvent(std::string_view line) {
  std::string_view l = base::TrimWhiteSpace(line);
  // Length is measured before stripping, so extensions count towards the 40 bytes.
  if (!IsUpperInvariant(l) || IsTransitionLine(l) || l.size() > 40) return false;
  // Each extension is tried once in this order: "BOB (CONT'D) (V.O.)" loses both, "BOB (V.O.)
  // (CONT'D)" only the last.
  for (std::string_view ext : {" (V.O.)", " (O.S.)", " (CONT'D)"}) {
    if (l.ends_with(ext)) l.remove_suffix(ext.size());
  }
  return l.size() >= 2;
}

bool IsSoundEffect(std::string_view line) {
  std::string_view l = base::TrimWhiteSpace(line);
  return IsUpperInvariant(l) && ContainsAny(l, kSoundPhrases);
}

bool IsCenteredLine(std::string_view line) {
  size_t i = line.find_first_not_of(" \t");
  return i != std::string_view::npos && line[i] == '>';
}

std::vector<Event> ExtractEvents(std::string_view scene_text, std::string_view scene_id) {
  if (scene_text.empty()) return {};
  Scanner scanner(scene_id);
  int64_t number = 1;
  size_t pos = 0;
  for (;;) {
    size_t end = scene_text.find('\n', pos);
    if (end == std::string_view::npos) {
      scanner.Line(scene_text.substr(pos), number);
      break;
    }
    scanner.Line(scene_text.substr(pos, end - pos), number++);
    pos = end + 1;
  }
  // Speech that runs to the end without a line feed is still buffered here and would be lost
  // without this call.
  scanner.Flush();
  return scanner.Take();
}

}  // namespace tools::parser
