/*
 * Feeds SniffContentType short byte strings and compares the type it names, covering fixed
 * signatures, media containers that need parsing, plain text and binary data.
 */
#include "zarnud/internal/tolqdata/sniff.h"

#include <gtest/gtest.h>

#include <string>

#include "tolqprotocol/media/media_testing.h"

namespace zarnud::tolqdata {
namespace {

using namespace std::string_literals;

TEST(SniffContentTypeTest, SignaturesThenTextThenBinary) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // An ISO media file whose "ftyp" box names "mp4" among its brands only.
  const std::string mp4 = "\x00\x00\x00\x18"s + "ftypisom" + "\x00\x00\x02\x00"s + "isommp41";
  // The type element 42 82 is followed by the size byte 84, whose top bit is set, so the size
  // takes one byte and the text is read right after it.
  const std::string webm = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s;
  // No signature matches, so the 0x1A at the start makes it binary.
  const std::string ebml_other = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s;
  // Order and limits matter: a byte-order mark wins over the binary bytes after it, 0x01 behind
  // 512 letters lies outside the bytes looked at, and 0x1B does not count as binary.
  const std::vector<Case> cases = {
      {mediatest::PNG(3, 2), "image/png"},
      {mediatest::JPEG(3, 2), "image/jpeg"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"BM\x3A\x00"s, "image/bmp"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {mp4, "video/mp4"},
      {webm, "video/webm"},
      {ebml_other, "application/octet-stream"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
      {"%!PS-Adobe-3.0\n", "application/postscript"},
      {"\xEF\xBB\xBF\x01\x02"s, "text/plain"},
      {"<html><script>alert(1)</script>", "text/plain"},
      {"", "text/plain"},
      {std::string(512, 'a') + "\x01"s, "text/plain"},
      {"\x01\x02\x03 blob"s, "application/octet-stream"},
      {"line\n\x1B[0m"s, "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SniffContentType(c.bytes), c.want) << testing::PrintToString(c.bytes.substr(0, 24));
  }
}

}  // namespace
}  // namespace zarnud::tolqdata
