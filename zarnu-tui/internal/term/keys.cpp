/*
 * Turns raw terminal bytes into key and paste events. Feed appends to a pending buffer and decode
 * walks it, asking readOne for one item at a time; an ESC goes on to readEscape, which calls
 * readOne again for a key held with alt. The Step that comes back says what was found, and an item
 * that lacks bytes stays in the buffer until the next Feed. While a paste is open, bytes skip key
 * reading and collect until the end marker. Flush settles a tail when no more input is expected.
 */
#include "zarnu-tui/internal/term/keys.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace tui::term {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
// The longest string sequence (an OSC answer) read before it is given up.
constexpr size_t kMaxStringSequence = 512;

enum class Step {
  kKey,         // a key was read
  kDropped,     // bytes were read and mean nothing to the program
  kPasteStart,  // the start of a bracketed paste
  kIncomplete,  // more bytes are needed
};

KeyMsg named(std::string name) { return KeyMsg{std::move(name), ""}; }

// "ctrl+", "alt+" and "shift+" as the xterm modifier parameter m names them.
std::string modifiers(int m) {
  if (m < 2) return "";
  // The parameter is one more than a set of bits: 5 leaves 4 and gives "ctrl+", 2 leaves 1 and
  // gives "shift+". A missing parameter arrives as 0 and, like 1, adds nothing.
  int bits = m - 1;
  std::string out;
  if (bits & 4) out += "ctrl+";
  if (bits & 2) out += "alt+";
  if (bits & 1) out += "shift+";
  return out;
}

// The key of a CSI sequence with parameters params and final byte f, or
// false when the program has no use for it.
bool csiKey(std::string_view params, char f, KeyMsg* key) {
  if (!params.empty() && (params[0] < '0' || params[0] > '9') && params[0] != ';') return false;  // private
  // atoi stops at the semicolon, so "3;5" gives 3, and empty parameters give 0.
  int first = std::atoi(std::string(params).c_str());
  int mod = 0;
  if (size_t semi = params.find(';'); semi != std::string_view::npos) {
    mod = std::atoi(std::string(params.substr(semi + 1)).c_str());
  }
  const char* base = nullptr;
  switch (f) {
    case 'A':
      base = "up";
      break;
    case 'B':
      base = "down";
      break;
    case 'C':
      base = "right";
      break;
    case 'D':
      base = "left";
      break;
    case 'H':
      base = "home";
      break;
    case 'F':
      base = "end";
      break;
    case 'Z':
      base = "shift+tab";
      break;
    case '~':
      switch (first) {
        case 1:
        case 7:
          base = "home";
          break;
        case 4:
        case 8:
          base = "end";
          break;
        case 2:
          base = "insert";
          break;
        case 3:
          base = "delete";
          break;
        case 5:
          base = "pgup";
          break;
        case 6:
          base = "pgdown";
          break;
        default:
          return false;
      }
      break;
    default:
      return false;
  }
  *key = named(modifiers(mod) + base);
  return true;
}

// The key of a single control byte.
KeyMsg controlKey(unsigned char c) {
  switch (c) {
    case 0x00:
      return named("ctrl+@");
    case 0x08:
    case 0x7f:
      return named("backspace");
    case 0x09:
      return named("tab");
    case 0x0a:
    case 0x0d:
      return named("enter");
    case 0x1b:
      return named("esc");
    case 0x1c:
      return named("ctrl+\\");
    case 0x1d:
      return named("ctrl+]");
    case 0x1e:
      return named("ctrl+^");
    case 0x1f:
      return named("ctrl+_");
    default:
      // What is left is 0x01 to 0x1a, since readOne sends ESC elsewhere: 0x03 is 'a' + 2,
      // "ctrl+c".
      return named(std::string("ctrl+") + static_cast<char>('a' + c - 1));
  }
}

// The bytes a UTF-8 sequence with lead byte c takes, or 0 for a bad lead.
size_t utf8Length(unsigned char c) {
  // 0xc0 and 0xc1 could only begin overlong forms, and leads above 0xf4 would pass U+10FFFF.
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 0;
}

// Reads one key (or whatever else) at s[i]; *next is the position after it.
Step readOne(std::string_view s, size_t i, KeyMsg* key, size_t* next);

Step readEscape(std::string_view s, size_t i, KeyMsg* key, size_t* next) {
  if (i + 1 >= s.size()) return Step::kIncomplete;
  char kind = s[i + 1];
  if (kind == '[') {
    // Parameter and intermediate bytes lie in 0x20 to 0x3f; the first byte outside that range is
    // taken as the final one.
    size_t j = i + 2;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3f) ++j;
    // An unfinished sequence normally waits for more bytes, but past the limit it is dropped so
    // that it cannot hold back all later input.
    if (j >= s.size()) return j - i > kMaxStringSequence ? (*next = j, Step::kDropped) : Step::kIncomplete;
    *next = j + 1;
    std::string_view params = s.substr(i + 2, j - i - 2);
    if (params == "200" && s[j] == '~') return Step::kPasteStart;
    return csiKey(params, s[j], key) ? Step::kKey : Step::kDropped;
  }
  // The application-mode form of the cursor keys, ESC O and one letter, which carries no
  // parameters.
  if (kind == 'O') {
    if (i + 2 >= s.size()) return Step::kIncomplete;
    *next = i + 3;
    switch (s[i + 2]) {
      case 'A':
        *key = named("up");
        return Step::kKey;
      case 'B':
        *key = named("down");
        return Step::kKey;
      case 'C':
        *key = named("right");
        return Step::kKey;
      case 'D':
        *key = named("left");
        return Step::kKey;
      case 'H':
        *key = named("home");
        return Step::kKey;
      case 'F':
        *key = named("end");
        return Step::kKey;
      default:
        return Step::kDropped;
    }
  }
  if (kind == ']') {  // an operating-system command answer, such as a colour
    if (i + 2 >= s.size()) return Step::kIncomplete;
    // Without a digit here the bytes are no answer, and control falls through to read "alt+]".
    if (s[i + 2] >= '0' && s[i + 2] <= '9') {
      for (size_t j = i + 2; j < s.size(); ++j) {
        if (s[j] == '\a') return *next = j + 1, Step::kDropped;
        if (s[j] == 0x1b && j + 1 < s.size() && s[j + 1] == '\\') return *next = j + 2, Step::kDropped;
        if (j - i > kMaxStringSequence) return *next = j, Step::kDropped;
      }
      return Step::kIncomplete;
    }
  }
  // ESC and a key: that key with alt held.
  KeyMsg inner;
  // The inner read may meet another escape: ESC ESC [ A gives "up" inside and "alt+up" here. Any
  // other step passes through with the position it set. The alt key carries no runes, so it does
  // not count as typed text.
  Step step = readOne(s, i + 1, &inner, next);
  if (step != Step::kKey) return step;
  *key = named("alt+" + inner.name);
  return Step::kKey;
}

Step readOne(std::string_view s, size_t i, KeyMsg* key, size_t* next) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == 0x1b) return readEscape(s, i, key, next);
  if (c < 0x20 || c == 0x7f) {
    *key = controlKey(c);
    *next = i + 1;
    return Step::kKey;
  }
  if (c < 0x80) {
    *key = KeyMsg{std::string(1, static_cast<char>(c)), std::string(1, static_cast<char>(c))};
    *next = i + 1;
    return Step::kKey;
  }
  size_t n = utf8Length(c);
  if (n == 0) {
    *next = i + 1;
    return Step::kDropped;
  }
  if (i + n > s.size()) {
    // When a byte already here cannot continue the sequence, waiting would not help. Only the lead
    // is dropped, so the byte that broke it is read afresh as its own key.
    for (size_t k = i + 1; k < s.size(); ++k) {
      if ((static_cast<unsigned char>(s[k]) & 0xc0) != 0x80) return *next = i + 1, Step::kDropped;
    }
    return Step::kIncomplete;
  }
  std::string_view text = s.substr(i, n);
  *next = i + n;
  if (!base::ValidUTF8(text)) {
    *next = i + 1;
    return Step::kDropped;
  }
  char32_t rune;
  base::DecodeRune(text, &rune);
  // next already lies past the whole sequence, so both bytes of a C1 control vanish together.
  if (rune >= 0x80 && rune <= 0x9f) return Step::kDropped;  // C1 controls
  *key = KeyMsg{std::string(text), std::string(text)};
  return Step::kKey;
}

// The length of the longest end of s that begins kPasteEnd.
size_t partialPasteEnd(std::string_view s) {
  // The search stops one byte short of the marker, because decode has already looked for a whole
  // one. A tail of ESC [ 2 0 returns 4.
  for (size_t n = std::min(s.size(), kPasteEnd.size() - 1); n > 0; --n) {
    if (s.substr(s.size() - n) == kPasteEnd.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

KeyMsg Key(std::string_view name) {
  char32_t rune;
  // A name that is exactly one printable rune is typed text. "up" decodes to one byte of two, so
  // it falls through to a named key without runes.
  if (!name.empty() && base::DecodeRune(name, &rune) == name.size() && rune >= 0x20 && rune != 0x7f) {
    return KeyMsg{std::string(name), std::string(name)};
  }
  return named(std::string(name));
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<InputEvent>* out) {
  pending_.append(bytes);
  decode(out);
}

void KeyDecoder::Flush(std::vector<InputEvent>* out) {
  if (in_paste_) return;
  while (!pending_.empty() && !in_paste_) {
    // Each turn gives up one ESC and decodes the rest again: two pending ESC bytes become two
    // "esc" events, while ESC ESC [ becomes one "esc" and a dropped partial sequence.
    if (pending_ == "\x1b" || pending_.compare(0, 2, "\x1b\x1b") == 0) {
      out->push_back(named("esc"));
      pending_.erase(0, 1);
      decode(out);
    } else {
      pending_.clear();  // a partial sequence
    }
  }
}

void KeyDecoder::decode(std::vector<InputEvent>* out) {
  std::string_view s = pending_;
  size_t i = 0;
  while (i < s.size()) {
    if (in_paste_) {
      size_t end = s.find(kPasteEnd, i);
      if (end == std::string_view::npos) {
        // The end marker may be split between reads, so a tail that could begin it stays in
        // pending_ instead of joining the paste.
        size_t keep = partialPasteEnd(s.substr(i));
        paste_.append(s.substr(i, s.size() - i - keep));
        i = s.size() - keep;
        break;
      }
      paste_.append(s.substr(i, end - i));
      out->push_back(PasteMsg{std::move(paste_)});
      paste_.clear();
      in_paste_ = false;
      i = end + kPasteEnd.size();
      continue;
    }
    KeyMsg key;
    size_t next = i;
    Step step = readOne(s, i, &key, &next);
    // i still points at the start of the item, so the next Feed reads it again from its first
    // byte.
    if (step == Step::kIncomplete) break;
    if (step == Step::kKey) out->push_back(std::move(key));
    if (step == Step::kPasteStart) in_paste_ = true;
    i = next;
  }
  // s is a view of pending_, so the consumed bytes may only be erased once the loop is done with
  // it.
  pending_.erase(0, i);
}

}  // namespace tui::term
