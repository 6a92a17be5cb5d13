/*
 * Checks the hexadecimal and base64 codecs against fixed vectors, against OpenSSL's encoder and by
 * round trips, then feeds the decoders malformed text. The accepted cases compare exact output,
 * and the refused ones are tables of a text and a reason that is printed if the text gets through.
 * Input for the round trips is computed from length and seed, so a failure can be repeated.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Bytes of every value, in a length-dependent order.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // For seed 1 the first two bytes are 31 and 182. The i / 7 term shifts the sequence every seven
  // bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151 + seed * 31 + i / 7) & 0xff);
  return s;
}

TEST(EncodingTest, RFC4648Vectors) {
  // The fields are C strings, so a row cannot hold a zero byte; the computed inputs of the
  // round-trip test can.
  struct Case {
    const char* bytes;
    const char* hex;
    const char* std64;
    const char* url64;
  };
  // The first rows cover remainders of zero, one and two bytes. The last row splits into the
  // values 62, 63, 62, 63, the only two on which the alphabets differ.
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "66", "Zg==", "Zg"},
      {"fo", "666f", "Zm8=", "Zm8"},
      {"foo", "666f6f", "Zm9v", "Zm9v"},
      {"foob", "666f6f62", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "666f6f6261", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "666f6f626172", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "fbffbf", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(HexEncode(c.bytes), c.hex);
    EXPECT_EQ(Base64Encode(c.bytes), c.std64);
    EXPECT_EQ(Base64URLEncode(c.bytes), c.url64);
    EXPECT_EQ(*HexDecode(c.hex), c.bytes);
    EXPECT_EQ(*Base64Decode(c.std64), c.bytes);
    EXPECT_EQ(*Base64URLDecode(c.url64), c.bytes);
  }
  // Decoding takes either letter case although the encoder writes lowercase, so this text would
  // not round-trip.
  EXPECT_EQ(*HexDecode("ABcdEF"), "\xab\xcd\xef");
}

// OpenSSL's encoder is an independent reference for the standard alphabet;
// every length from 0 to 200 also round-trips through all three codecs.
TEST(EncodingTest, AgreesWithOpenSSLAndRoundTrips) {
  for (size_t n = 0; n <= 200; ++n) {
    SCOPED_TRACE(n);
    std::string bytes = Bytes(n, static_cast<unsigned>(n));
    // Four characters for each started group of three, plus one for the terminating zero that
    // EVP_EncodeBlock writes. The length it returns leaves that zero out.
    std::vector<unsigned char> ref(4 * ((n + 2) / 3) + 1);
    int len = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(n));
    std::string std64 = Base64Encode(bytes);
    ASSERT_EQ(std64, std::string(reinterpret_cast<const char*>(ref.data()), len));
    std::string url64 = Base64URLEncode(bytes);
    EXPECT_EQ(url64.find('='), std::string::npos);
    // Bits divided by six, rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    EXPECT_EQ(url64.size(), (n * 8 + 5) / 6);
    // ASSERT ends the test here on a refusal, before the next line reads a value that is not
    // there.
    ASSERT_TRUE(Base64Decode(std64).ok());
    EXPECT_EQ(*Base64Decode(std64), bytes);
    ASSERT_TRUE(Base64URLDecode(url64).ok());
    EXPECT_EQ(*Base64URLDecode(url64), bytes);
    EXPECT_EQ(*HexDecode(HexEncode(bytes)), bytes);
  }
}

TEST(EncodingTest, StrictDecodingRefusesMalformedText) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case hex_bad[] = {
      {"0", "odd length"}, {"abc", "odd length"}, {"0g", "not a digit"},
      {" 00", "blank"},    {"00\n", "newline"},   {"0x00", "prefix"},
  };
  for (const Case& c : hex_bad) EXPECT_FALSE(HexDecode(c.text).ok()) << c.why;

  // Several rows have a valid length, so they reach the later checks. "Zm9v====" loses two "=" and
  // fails on the third; "Zh==" leaves the low bits 0001 and "Zm9=" the low bits 01, which must be
  // zero.
  const Case std_bad[] = {
      {"Zm9", "length not a multiple of 4"},
      {"Zm9vYg", "missing padding"},
      {"Zm9v\n", "newline"},
      {"Zm9v\r\nYmFy", "line break inside"},
      {" Zm9v", "blank"},
      {"Zm=v", "padding inside"},
      {"Zm9v====", "padding only group"},
      {"Z===", "three padding characters"},
      {"Zh==", "non-zero unused bits"},
      {"Zm9=", "non-zero unused bits"},
      {"-_-_", "URL alphabet"},
      {"Zg=\x80", "non-ASCII"},
  };
  for (const Case& c : std_bad) EXPECT_FALSE(Base64Decode(c.text).ok()) << c.why;

  // Without padding, "=" is just a character outside the table, while "Z" is refused for its
  // length alone.
  const Case url_bad[] = {
      {"Zg==", "padding"},           {"Zg=", "padding"},    {"Z", "one character group"}, {"Zh", "unused bits"},
      {"+/+/", "standard alphabet"}, {"Zm9v\n", "newline"},
  };
  for (const Case& c : url_bad) EXPECT_FALSE(Base64URLDecode(c.text).ok()) << c.why;
}

TEST(EncodingTest, DecodeErrorsNameTheOffendingByte) {
  // Eight characters with two "=" pass the length and padding steps, so the error comes from "!"
  // itself, counted from zero.
  EXPECT_EQ(Base64Decode("Zm9vY!==").error().message(), "illegal base64 data at input byte 5");
  EXPECT_EQ(Base64URLDecode("Zm9vYmFy+").error().message(), "illegal base64 data at input byte 8");
  EXPECT_EQ(HexDecode("00zz").error().message(), "illegal hex data at input byte 2");
  // All three characters are digits, so the length is what remains to complain about.
  EXPECT_EQ(HexDecode("000").error().message(), "odd length hex data");
}

}  // namespace
}  // namespace base
