/*
 * Turns bytes into hexadecimal or base64 text and back. One encoder and one decoder serve both
 * base64 variants; the public functions only choose the alphabet or table and whether padding is
 * used. The decoding tables are derived from the encoding alphabets at compile time, so the two
 * directions agree on every character. Decoders return either the whole result or an error, never
 * a partial result.
 */
#include "base/encoding.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace base {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// A character's position is its 6-bit value: 'A' is 0 and '/' is 63. The URL alphabet differs only
// at 62 and 63.
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Base64Table = std::array<int8_t, 256>;

// The 6-bit value of each byte in the alphabet, -1 for bytes outside it.
constexpr Base64Table MakeTable(const char* alphabet) {
  Base64Table t{};
  // Zero is the value of 'A', so a table left zeroed would accept every foreign byte as that
  // letter.
  for (int8_t& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr Base64Table kStdTable = MakeTable(kStdAlphabet);
constexpr Base64Table kURLTable = MakeTable(kURLAlphabet);

// Encodes groups of three bytes as four characters, then a remainder of one or two bytes. For "hi"
// the remainder is 0x686900, whose leading 6-bit pieces 26, 6 and 36 give "aGk", plus "=" when
// padding.
std::string EncodeBase64(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as a sum because size() - 3 would wrap around for inputs shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts stop a negative char from sign-extending: 0xfb would otherwise set all the bits
    // above its own.
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
  if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
  out += alphabet[v >> 18 & 63];
  out += alphabet[v >> 12 & 63];
  if (rest == 2) out += alphabet[v >> 6 & 63];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

Error Corrupt(size_t offset) { return Errorf("illegal base64 data at input byte %d", offset); }

// Collects six bits per character and emits a byte whenever eight are there. For "Zg==" the values
// 25 and 32 make 1632; shifted right by 4 that is 102, 'f', and the four bits left over are zero.
Result<std::string> DecodeBase64(std::string_view text, const Base64Table& table, bool pad) {
  size_t data_len = text.size();
  if (pad) {
    // Reports the start of the incomplete group: a length of 6 gives offset 4.
    if (text.size() % 4 != 0) return Corrupt(text.size() / 4 * 4);
    // At most two "=" and only at the end.
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
    // A third "=" stays in the data and fails the table lookup, so "Z===" is refused at byte 1.
    if (data_len > 0 && text[data_len - 1] == '=' && data_len % 4 == 3) --data_len;
  } else if (text.size() % 4 == 1) {
    // A lone last character holds six bits, too few for a byte.
    return Corrupt(text.size() - 1);
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    int v = table[static_cast<uint8_t>(text[i])];
    if (v < 0) return Corrupt(i);
    // Old bits fall off the top of the unsigned value harmlessly; at most the low twelve are still
    // needed.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // The unused low bits of a last partial group must be zero, so that each
  // byte sequence has exactly one accepted text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Corrupt(data_len - 1);
  return out;
}

}  // namespace

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Unsigned, so that the shift below yields an index from 0 to 15 for bytes above 0x7f too.
    uint8_t b = static_cast<uint8_t>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // Characters are checked before the length, so "0g1" is reported as a bad byte 1 and not as an
  // odd length.
  for (size_t i = 0; i < text.size(); ++i) {
    if (HexValue(text[i]) < 0) {
      return Errorf("illegal hex data at input byte %d", i);
    }
  }
  // The loop below reads text[i + 1], which needs an even length.
  if (text.size() % 2 != 0) return Error::New("odd length hex data");
  for (size_t i = 0; i < text.size(); i += 2) {
    out += static_cast<char>(HexValue(text[i]) << 4 | HexValue(text[i + 1]));
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return EncodeBase64(bytes, kStdAlphabet, true); }

Result<std::string> Base64Decode(std::string_view text) { return DecodeBase64(text, kStdTable, true); }

std::string Base64URLEncode(std::string_view bytes) { return EncodeBase64(bytes, kURLAlphabet, false); }

Result<std::string> Base64URLDecode(std::string_view text) { return DecodeBase64(text, kURLTable, false); }

}  // namespace base
