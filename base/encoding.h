// Byte-to-text encodings: lowercase hexadecimal and base64 (RFC 4648), in the
// standard alphabet with padding and in the URL alphabet without padding.
// Decoding is strict: it refuses any character outside the alphabet (line
// breaks and blanks included), a wrong length, misplaced padding and
// non-zero unused bits, so every accepted text is the one the encoder makes.
// Everything here is stateless and safe from several threads.
//
//   base::HexEncode("\x01\xab");            // "01ab"
//   base::Base64Encode("hi");               // "aGk="
//   base::Base64URLEncode("\xfb\xff");      // "-_8"
//   base::Result<std::string> r = base::Base64Decode(text);
#ifndef BASE_ENCODING_H_
#define BASE_ENCODING_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The value of a hexadecimal digit (either letter case), -1 for any other
// character.
int HexValue(char c);

// Two lowercase hexadecimal digits per byte.
std::string HexEncode(std::string_view bytes);

// The bytes of a text of hexadecimal digit pairs (either letter case); an odd
// length or any other character is an error.
Result<std::string> HexDecode(std::string_view text);

// Standard base64 ("+", "/") with "=" padding to a multiple of four.
std::string Base64Encode(std::string_view bytes);

// The bytes of a standard, padded base64 text.
Result<std::string> Base64Decode(std::string_view text);

// URL-safe base64 ("-", "_") without padding.
std::string Base64URLEncode(std::string_view bytes);

// The bytes of a URL-safe base64 text without padding ("=" is refused).
Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace base

#endif  // BASE_ENCODING_H_
