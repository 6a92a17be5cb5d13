/*
 * Describes events to the JSON layer through static field tables and checks one event at a time.
 * Event::Validate derives the kind from the id with EventPrefixOf, and that prefix then decides
 * which optional fields are allowed. Emphasis spans go to validateEmphasis and source lines to
 * EventSourceLines::validate. Checking stops at the first broken rule, so the order of the checks
 * decides which error a caller sees. A returned Error that tests false means success.
 */
#include "tolqprotocol/story/event.h"

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// Both constants keep the trailing underscore because they are compared with what EventPrefixOf
// returns; "dialogue" alone would match no kind.
constexpr std::string_view kDialogue = "dialogue_";
constexpr std::string_view kAction = "action_";

}  // namespace

bool ValidEmphasisStyle(std::string_view style) {
  return style == "bold" || style == "italic" || style == "underline" || style == "boldItalic";
}

const jsonx::RecordDesc& EmphasisSpan::JsonFields() {
  // Built on the first call, which C++ makes thread-safe for a local static, and never deleted, so
  // the returned reference stays valid through program exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("offset", &EmphasisSpan::offset),
      jsonx::Field("length", &EmphasisSpan::length),
      jsonx::Field("style", &EmphasisSpan::style),
  });
  return *d;
}

const jsonx::RecordDesc& EventSourceLines::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sourceHash", &EventSourceLines::source_hash),
      jsonx::Field("firstLine", &EventSourceLines::first_line),
      jsonx::Field("lastLine", &EventSourceLines::last_line),
      jsonx::Field("cueLine", &EventSourceLines::cue_line, jsonx::kOmitZero),
      jsonx::Field("parentheticalLines", &EventSourceLines::parenthetical_lines, jsonx::kOmitEmpty),
  });
  return *d;
}

// The prefix comes from the caller because the lines do not know their event's kind.
// Event::Validate has already refused an empty one by the time it calls this.
base::Error EventSourceLines::validate(std::string_view prefix) const {
  // This comes first so that the checks below can rely on 1 <= first_line <= last_line.
  if (!WellFormedDigest(source_hash) || first_line < 1 || last_line < first_line) {
    return Nonconform("event source lines need a source hash and an ordered line range");
  }
  if (prefix == kDialogue) {
    if (cue_line < 1 || cue_line >= first_line) {
      return Nonconform("dialogue source lines need a cue line before its spoken lines");
    }
  } else {
    if (cue_line != 0) return Nonconform("only dialogue source lines carry a cue line");
    if (!parenthetical_lines.empty()) return Nonconform("only dialogue source lines carry parenthetical lines");
  }
  for (size_t i = 0; i < parenthetical_lines.size(); ++i) {
    int64_t line = parenthetical_lines[i];
    // Comparing with the previous entry by <= catches repeats and descending order in one test; i
    // > 0 keeps the first entry from reading before the list. In the range 4..6, {4, 5} passes,
    // {4, 4} and {5, 4} fail at the second entry, and {7} fails at the first.
    if (line < first_line || line > last_line || (i > 0 && line <= parenthetical_lines[i - 1])) {
      return Nonconform("parenthetical lines must be sorted, distinct and inside the event's lines");
    }
  }
  return base::Error();
}

const jsonx::RecordDesc& Event::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Event::id),
      jsonx::Field("text", &Event::text),
      jsonx::Field("characterId", &Event::character_id, jsonx::kOmitEmpty),
      jsonx::Field("centered", &Event::centered, jsonx::kOmitZero),
      jsonx::Field("simultaneous", &Event::simultaneous, jsonx::kOmitZero),
      jsonx::Field("emphasis", &Event::emphasis, jsonx::kOmitEmpty),
      jsonx::Field("parenthetical", &Event::parenthetical, jsonx::kOmitEmpty),
      jsonx::Field("sourceLines", &Event::source_lines, jsonx::kOmitZero),
  });
  return *d;
}

std::string_view Event::Kind() const { return EventPrefixOf(id); }

// Needs a complete identifier: an id of just "dialogue_" has an empty Kind and is not dialogue.
bool Event::IsDialogue() const { return Kind() == kDialogue; }

base::Error Event::Validate() const {
  std::string_view prefix = EventPrefixOf(id);
  if (prefix.empty()) return Nonconform("event id %q carries none of the five event prefixes followed by a ULID", id);
  if (text.empty()) return Nonconform("event %s has no text", id);
  if (centered && prefix != kAction) {
    return Nonconform("%s event %s is centered; centering is a property of an action element (RFC 0036)", prefix, id);
  }
  if (simultaneous && prefix != kDialogue) {
    return Nonconform("%s event %s is simultaneous; only dialogue is spoken alongside dialogue (RFC 0038 §3.2)", prefix,
                      id);
  }
  // validateEmphasis returns an error without the sentinel, so both are wrapped here and callers
  // can still match ErrNotConform().
  if (base::Error err = validateEmphasis(text, emphasis)) {
    return base::Errorf("%w: event %s: %w", ErrNotConform(), id, err);
  }
  if (source_lines) {
    // This error already wraps the sentinel through Nonconform, so only the event's name is added.
    if (base::Error err = source_lines->validate(prefix)) return base::Errorf("event %s: %w", id, err);
  }
  // Dialogue returns inside this block. The two checks after it therefore apply to the other kinds
  // only, and a dialogue's parenthetical is accepted with any content.
  if (prefix == kDialogue) {
    if (!ValidateCharacterID(character_id)) {
      return Nonconform("dialogue event %s has no valid speaker (%s ULID)", id, "character_");
    }
    return base::Error();
  }
  if (!character_id.empty()) return Nonconform("%s event %s declares a speaker; only dialogue has one", prefix, id);
  if (!parenthetical.empty()) {
    return Nonconform("%s event %s declares a parenthetical; only dialogue has one", prefix, id);
  }
  return base::Error();
}

std::string_view EventPrefixOf(std::string_view id) {
  for (std::string_view prefix : kEventIDPrefixes) {
    // The whole id is tested, not just its start, so a known prefix with a malformed remainder
    // falls through to the empty result.
    if (ValidateEntityID(id, prefix)) return prefix;
  }
  return std::string_view();
}

base::Error validateEmphasis(std::string_view text, const std::vector<EmphasisSpan>& spans) {
  if (spans.empty()) return base::Error();
  // Offsets count code points, so the bound must too: "héllo" gives 5 although it takes 6 bytes.
  const int64_t n = static_cast<int64_t>(base::CountRunes(text));
  for (size_t k = 0; k < spans.size(); ++k) {
    const EmphasisSpan& span = spans[k];
    if (!ValidEmphasisStyle(span.style)) {
      return base::Errorf("emphasis[%d]: %q is not one of italic, bold, boldItalic, underline", k, span.style);
    }
    // Must stay ahead of the range test: with length at least 1 and n not negative, n - length
    // cannot overflow, while a very negative length could make it do so.
    if (span.length < 1) {
      return base::Errorf("emphasis[%d]: length %d; a zero-length emphasis is not something a writer can express", k,
                          span.length);
    }
    // offset > n - length is offset + length > n without the overflow; the
    // end in the message wraps around as 64-bit arithmetic does.
    if (span.offset < 0 || span.offset > n - span.length) {
      // The sum is taken unsigned because signed overflow is undefined in C++. Offset 1 with the
      // largest 64-bit length prints an end of -9223372036854775808.
      const auto end = static_cast<int64_t>(static_cast<uint64_t>(span.offset) + static_cast<uint64_t>(span.length));
      return base::Errorf("emphasis[%d]: %d..%d lies outside %d code points of text", k, span.offset, end, n);
    }
  }
  return base::Error();
}

}  // namespace tolq
