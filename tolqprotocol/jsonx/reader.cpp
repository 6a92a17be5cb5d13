/*
 * Reads JSON text in one forward pass, on demand: the caller asks for the next token, value,
 * member or element, and pos_ moves over the text. Containers are opened with a Begin call and
 * then driven by NextMember or NextElement until these return false, while a stack of frames
 * tracks commas and member names. The first error is kept and makes later reads fail, so callers
 * may check it late. Truncated input is flagged apart from malformed input.
 */
#include "tolqprotocol/jsonx/reader.h"

#include <cstring>
#include <unordered_set>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/scan.h"

namespace jsonx {

// One open container. Object frames remember the member names seen so far,
// in a short list while small and in a hash set once large.
struct Reader::Frame {
  bool object = false;
  // True until the first member or element, which is the one that has no comma before it.
  bool first = true;
  std::vector<std::string> names;
  std::unordered_set<std::string> many;

  void Reset(bool is_object) {
    object = is_object;
    first = true;
    // clear keeps the vector's capacity, so a reused frame seldom allocates for the list again.
    names.clear();
    many.clear();
  }
  // Records name; false when it was seen before in this object.
  bool Insert(const std::string& name) {
    // A filled set means the list has already been emptied into it, so the set alone knows all
    // names.
    if (!many.empty()) return many.insert(name).second;
    for (const std::string& seen : names) {
      if (seen == name) return false;
    }
    names.push_back(name);
    // The 17th name moves everything to the set, so the linear search above never covers more than
    // 16 names and large objects avoid quadratic time.
    if (names.size() > 16) {
      many.insert(names.begin(), names.end());
      names.clear();
    }
    return true;
  }
};

namespace {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Reader::Reader(std::string_view text, const DecodeOptions& options) : text_(text), options_(options) {
  // A failure here surfaces at the first read, since a constructor returns nothing.
  if (text_.size() >= 3 && std::memcmp(text_.data(), "\xEF\xBB\xBF", 3) == 0) {
    Fail("byte-order mark is not allowed");
  }
}

// Defined here because Frame is complete only in this file, and destroying the owned frames needs
// the full type.
Reader::~Reader() = default;

void Reader::Fail(std::string_view problem) {
  // Later problems are usually consequences of the first, so that one stays. The offset is taken
  // from pos_, which must point at the fault before the call.
  if (error_) return;
  error_ = base::Error::New(base::Sprintf("jsonx: %s at byte offset %d", problem, pos_));
}

void Reader::FailWith(base::Error err) {
  if (!error_) error_ = std::move(err);
}

void Reader::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

// Reports whatever stands at pos_ and returns false, so that callers can fail in one return
// statement.
bool Reader::Unexpected() {
  if (pos_ >= text_.size()) {
    // Set only when the text ran out, which separates a value that was cut off from one that is
    // wrong.
    truncated_ = true;
    Fail("unexpected end of JSON input");
  } else {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    // Printable ASCII is quoted in the message; other bytes appear as numbers, for example 0xc3.
    if (c >= 0x20 && c < 0x7f) {
      Fail(base::Sprintf("invalid character %q", std::string(1, static_cast<char>(c))));
    } else {
      Fail(base::Sprintf("invalid byte 0x%02x", static_cast<int>(c)));
    }
  }
  return false;
}

// Judges by the first byte alone and consumes nothing but white space: "tru" is reported as kTrue,
// and ReadBool then finds the fault.
Token Reader::Peek() {
  if (error_) return Token::kInvalid;
  SkipSpace();
  if (pos_ >= text_.size()) return Token::kEnd;
  switch (text_[pos_]) {
    case 'n':
      return Token::kNull;
    case 'f':
      return Token::kFalse;
    case 't':
      return Token::kTrue;
    case '"':
      return Token::kString;
    case '{':
      return Token::kObject;
    case '[':
      return Token::kArray;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Token::kNumber;
    default:
      return Token::kInvalid;
  }
}

bool Reader::Literal(std::string_view word) {
  // What follows the word is not examined: "nullx" reads as null and leaves the x for the next
  // call to refuse.
  if (text_.substr(pos_, word.size()) == word) {
    pos_ += word.size();
    return true;
  }
  // A prefix of the word at the end of input is a truncation.
  std::string_view rest = text_.substr(pos_);
  // "nu" moves to the end and counts as cut off, while "nux" keeps pos_ on the n and is an invalid
  // character.
  if (rest.size() < word.size() && word.substr(0, rest.size()) == rest) {
    pos_ = text_.size();
  }
  return Unexpected();
}

bool Reader::ReadNull() {
  if (error_) return false;
  SkipSpace();
  return Literal("null");
}

bool Reader::ReadBool(bool* out) {
  if (error_) return false;
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    *out = true;
    return Literal("true");
  }
  if (pos_ < text_.size() && text_[pos_] == 'f') {
    *out = false;
    return Literal("false");
  }
  return Unexpected();
}

bool Reader::ReadNumber(std::string_view* lexeme) {
  if (error_) return false;
  SkipSpace();
  size_t start = pos_;
  size_t n = text_.size();
  // Includes the bounds check, so the loops below can run up to the end of the text.
  auto digit = [&](size_t i) { return i < n && text_[i] >= '0' && text_[i] <= '9'; };
  if (pos_ < n && text_[pos_] == '-') ++pos_;
  if (!digit(pos_)) return Unexpected();
  // A leading zero stands alone, so in "01" the scan stops at the 1 and the delimiter test below
  // refuses it.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    // At least one digit must follow the point: "1." at the end of the text is a truncation, "1.x"
    // an invalid character.
    if (!digit(pos_)) return Unexpected();
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return Unexpected();
    while (digit(pos_)) ++pos_;
  }
  // A number runs to a delimiter: "01" or "1x" is not a number.
  if (pos_ < n && !IsSpace(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != ']' && text_[pos_] != '}') {
    return Unexpected();
  }
  *lexeme = text_.substr(start, pos_ - start);
  return true;
}

// A null out checks the string without storing it. After a failure *out may hold the part read so
// far.
bool Reader::ScanString(std::string* out) {
  // pos_ is at the opening quote.
  ++pos_;
  if (out) out->clear();
  const size_t n = text_.size();
  for (;;) {
    size_t run = pos_;
    // Copy plain runs in one go, skipping eight plain bytes at a time.
    while (run + 8 <= n) {
      uint64_t w;
      // memcpy, because the position need not be aligned for a 64-bit load.
      std::memcpy(&w, text_.data() + run, 8);
      // The word only says that some byte in it may matter; the loop below goes byte by byte to
      // the exact place.
      if (internal::WordNeedsAttention(w)) break;
      run += 8;
    }
    while (run < n) {
      unsigned char c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    if (out) out->append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n) return Unexpected();
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    // Fail returns nothing, so the comma expression supplies the false.
    if (c < 0x20) return Fail("control character in string"), false;
    if (c >= 0x80) {
      char32_t r;
      size_t len = base::DecodeRune(text_.substr(pos_), &r);
      // A real U+FFFD in the text is three bytes long, so the length of 1 is what marks a decoding
      // error.
      if (r == 0xFFFD && len == 1) {
        if (pos_ + 4 > n) {
          // A multi-byte sequence cut off by the end of input.
          bool prefix = true;
          for (size_t i = pos_ + 1; i < n; ++i)
            prefix = prefix && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80;
          // A string ending in the bytes E2 82 could still become a valid character, so it is
          // flagged as truncated; the error text stays the same either way.
          if (prefix && c >= 0xC2 && c <= 0xF4) {
            truncated_ = true;
          }
        }
        return Fail("invalid UTF-8 in string"), false;
      }
      if (out) out->append(text_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // An escape.
    if (pos_ + 1 >= n) return ++pos_, Unexpected();
    char e = text_[pos_ + 1];
    pos_ += 2;
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        // Back onto the letter after the reverse solidus, so the reported offset names the bad
        // character.
        pos_ -= 1;
        return Fail("invalid escape in string"), false;
    }
    // Zero is left only by the u case, which goes on to the hexadecimal digits.
    if (plain) {
      if (out) out->push_back(plain);
      continue;
    }
    // Four hexadecimal digits; the input ending among them is a truncation.
    auto hex4 = [&](char32_t* v) {
      char32_t r = 0;
      for (size_t i = 0; i < 4; ++i) {
        if (pos_ + i >= n) {
          pos_ = n;
          Unexpected();
          return false;
        }
        int h = HexValue(text_[pos_ + i]);
        if (h < 0) {
          Fail("invalid escape in string");
          return false;
        }
        // Each digit shifts the earlier ones up by four bits: 00e9 builds 0, 0, 0xe, 0xe9.
        r = (r << 4) | static_cast<char32_t>(h);
      }
      pos_ += 4;
      *v = r;
      return true;
    };
    char32_t r;
    if (!hex4(&r)) return false;
    // A low surrogate is valid only as the second half of a pair, which is consumed further down
    // and never arrives here.
    if (r >= 0xDC00 && r <= 0xDFFF) return Fail("invalid surrogate in string escape"), false;
    if (r >= 0xD800 && r <= 0xDBFF) {
      // A high surrogate needs a low one escaped right after it. Only when
      // the input ends on the way to that escape (nothing or a lone reverse
      // solidus left) is this a truncation; anything else is a lone
      // surrogate.
      std::string_view rest = text_.substr(pos_);
      if (rest.size() < 2 && std::string_view("\\u").substr(0, rest.size()) == rest) {
        pos_ = n;
        return Unexpected();
      }
      if (rest.substr(0, 2) != "\\u") return Fail("invalid surrogate in string escape"), false;
      pos_ += 2;
      char32_t lo;
      if (!hex4(&lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return Fail("invalid surrogate in string escape"), false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
    }
    if (out) base::AppendRune(*out, r);
  }
}

bool Reader::ReadString(std::string* out) {
  if (error_) return false;
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return Unexpected();
  return ScanString(out);
}

bool Reader::Push(bool object) {
  // Also bounds the recursion of Skip, which goes one call deeper for each open container.
  if (depth_ >= static_cast<size_t>(kMaxDepth)) {
    Fail(base::Sprintf("nesting is deeper than %d levels", kMaxDepth));
    return false;
  }
  // Frames outlive their containers and are reused at the same depth. As they are held by pointer,
  // growing the list does not move a Frame.
  if (frames_.size() <= depth_) frames_.push_back(std::make_unique<Frame>());
  frames_[depth_]->Reset(object);
  ++depth_;
  return true;
}

bool Reader::Expect(char c) {
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return Unexpected();
}

bool Reader::BeginObject() {
  if (error_) return false;
  if (!Expect('{')) return false;
  return Push(true);
}

// Returns true with the name and its colon consumed; the caller must then read or skip the value
// before calling again. False means either the closing brace or an error, which failed() tells
// apart. A container must be open, since the frame is found at depth_ - 1.
bool Reader::NextMember(std::string* name) {
  if (error_) return false;
  Frame& f = *frames_[depth_ - 1];
  SkipSpace();
  // Tested only before a comma is taken, so in {"a":1,} the brace after the comma is refused as
  // not being a name.
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!f.first) {
    if (!Expect(',')) return false;
    SkipSpace();
  }
  f.first = false;
  if (pos_ >= text_.size() || text_[pos_] != '"') return Unexpected();
  // Remembered so that a duplicate is reported at its opening quote and not behind the name.
  size_t at = pos_;
  if (!ScanString(name)) return false;
  // When duplicates are allowed, names are not recorded at all, and each occurrence reaches the
  // caller.
  if (!options_.allow_duplicates && !f.Insert(*name)) {
    pos_ = at;
    Fail(base::Sprintf("duplicate member name %q", *name));
    return false;
  }
  return Expect(':');
}

bool Reader::BeginArray() {
  if (error_) return false;
  if (!Expect('[')) return false;
  return Push(false);
}

// Follows the same contract as NextMember. It does not look at the element itself: in [1,] it
// returns true after the comma, and the read of the value then fails on the bracket.
bool Reader::NextElement() {
  if (error_) return false;
  Frame& f = *frames_[depth_ - 1];
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!f.first && !Expect(',')) return false;
  f.first = false;
  return true;
}

// Checks as strictly as a real read, including escapes, UTF-8 and repeated names, because it goes
// through the same methods.
bool Reader::Skip() {
  switch (Peek()) {
    case Token::kNull:
      return ReadNull();
    case Token::kFalse:
    case Token::kTrue: {
      bool b;
      return ReadBool(&b);
    }
    case Token::kNumber: {
      std::string_view lexeme;
      return ReadNumber(&lexeme);
    }
    case Token::kString:
      // Peek has already passed the white space and seen the quote, which is where ScanString must
      // start.
      return ScanString(nullptr);
    case Token::kObject: {
      if (!BeginObject()) return false;
      std::string name;
      while (NextMember(&name)) {
        if (!Skip()) return false;
      }
      // The loop ends the same way on a closing brace and on an error, so the result has to come
      // from failed().
      return !failed();
    }
    case Token::kArray: {
      if (!BeginArray()) return false;
      while (NextElement()) {
        if (!Skip()) return false;
      }
      return !failed();
    }
    case Token::kEnd:
    case Token::kInvalid:
      // When Peek stopped because of an earlier error, Fail keeps that one and this only returns
      // false.
      return Unexpected();
  }
  return false;
}

// The result is a view into the input and lives no longer than it. Outer white space is left out
// and inner white space kept: " [1, 2] " gives "[1, 2]".
bool Reader::ReadRaw(std::string_view* text) {
  if (error_) return false;
  SkipSpace();
  size_t start = pos_;
  if (!Skip()) return false;
  *text = text_.substr(start, pos_ - start);
  return true;
}

// Reading a value stops right behind it, so trailing text goes unnoticed unless this is called
// last.
bool Reader::ExpectEnd() {
  if (error_) return false;
  SkipSpace();
  if (pos_ < text_.size()) {
    Fail("invalid data after the top-level value");
    return false;
  }
  return true;
}

}  // namespace jsonx
