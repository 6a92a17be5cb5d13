#include "zarnud/internal/tolqdata/sniff.h"

#include <array>
#include <cstdint>

namespace zarnud::tolqdata {

namespace {

// The most bytes the rules look at.
constexpr size_t kSniffLength = 512;

// One signature: bytes match when, for every position of the pattern, the
// byte masked equals the pattern byte; an empty mask means all 0xFF.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

using namespace std::string_view_literals;

// In the order the rules try them: PostScript and the byte-order marks,
// images, audio and video, archives, fonts.
constexpr std::array kSignatures = {
    Signature{"%!PS-Adobe-"sv, ""sv, "application/postscript"sv},
    Signature{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"sv},
    Signature{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"sv},
    Signature{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain"sv},
    Signature{"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"sv},
    Signature{"BM"sv, ""sv, "image/bmp"sv},
    Signature{"GIF87a"sv, ""sv, "image/gif"sv},
    Signature{"GIF89a"sv, ""sv, "image/gif"sv},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
              "image/webp"sv},
    Signature{"\x89PNG\r\n\x1A\n"sv, ""sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"sv},
    Signature{"FORM\x00\x00\x00\x00"
              "AIFF"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    Signature{"ID3"sv, ""sv, "audio/mpeg"sv},
    Signature{"OggS\x00"sv, ""sv, "application/ogg"sv},
    Signature{"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"sv},
    Signature{"RIFF\x00\x00\x00\x00"
              "AVI "sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    Signature{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
};

constexpr std::array kArchiveAndFontSignatures = {
    Signature{"\x1F\x8B\x08"sv, ""sv, "application/x-gzip"sv},
    Signature{"PK\x03\x04"sv, ""sv, "application/zip"sv},
    Signature{"Rar!\x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"sv},
    Signature{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
              "application/vnd.ms-fontobject"sv},
    Signature{"\x00\x01\x00\x00"sv, ""sv, "font/ttf"sv},
    Signature{"OTTO"sv, ""sv, "font/otf"sv},
    Signature{"ttcf"sv, ""sv, "font/collection"sv},
    Signature{"wOFF"sv, ""sv, "font/woff"sv},
    Signature{"wOF2"sv, ""sv, "font/woff2"sv},
};

bool matches(std::string_view header, const Signature& sig) {
  if (header.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    auto mask = static_cast<uint8_t>(sig.mask.empty() ? 0xFF : sig.mask[i]);
    if ((static_cast<uint8_t>(header[i]) & mask) != static_cast<uint8_t>(sig.pattern[i])) return false;
  }
  return true;
}

uint8_t at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// An ISO base media file whose first box is "ftyp" naming the "mp4" brand
// as its major brand or among its compatible brands.
bool isMP4(std::string_view s) {
  if (s.size() < 12) return false;
  const uint32_t box = (uint32_t{at(s, 0)} << 24) | (uint32_t{at(s, 1)} << 16) | (uint32_t{at(s, 2)} << 8) | at(s, 3);
  if (s.size() < box || box % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  for (size_t read = 16; read + 3 <= box; read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The length of the EBML variable-size integer that begins at s[i]: one
// more than the number of zero bits before the first set bit of that byte,
// at most 8 and at most what is left of s.
size_t vintLength(std::string_view s, size_t i) {
  size_t length = 1;
  for (uint8_t mask = 0x80; length < 8 && length < s.size() - i; mask >>= 1, ++length) {
    if ((at(s, i) & mask) != 0) break;
  }
  return length;
}

// An EBML stream that declares the document type "webm" (its element ID
// 0x4282, a size, then the text, zero bytes allowed before it) within its
// first 38 bytes.
bool isWebM(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (size_t i = 4; i < s.size() && i < 38; ++i) {
    if (i + 1 >= s.size() || at(s, i) != 0x42 || at(s, i + 1) != 0x82) continue;
    size_t j = i + 2;
    if (j >= s.size()) return false;
    j += vintLength(s, j);
    if (j >= s.size()) return false;
    while (j < s.size() && at(s, j) == 0x00) ++j;
    if (s.substr(j, 4) == "webm") return true;
  }
  return false;
}

// The bytes that mark content as binary rather than text.
bool binaryDataByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace

std::string SniffContentType(std::string_view bytes) {
  std::string_view header = bytes.substr(0, kSniffLength);
  for (const Signature& sig : kSignatures) {
    if (matches(header, sig)) return std::string(sig.type);
  }
  if (isMP4(header)) return "video/mp4";
  if (isWebM(header)) return "video/webm";
  for (const Signature& sig : kArchiveAndFontSignatures) {
    if (matches(header, sig)) return std::string(sig.type);
  }
  for (char c : header) {
    if (binaryDataByte(static_cast<uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain";
}

}  // namespace zarnud::tolqdata
