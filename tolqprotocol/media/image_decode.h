// The PNG and JPEG decoding that verifies visual reference images. Images
// come from imported and cloned packages, so both decoders are held on a
// short leash: libpng's and libjpeg's errors, libjpeg's warnings (a
// truncated JPEG, "premature end of data", is only a warning to libjpeg) and
// PNG data that ends early become errors, never an exit or a message on
// stderr; libpng's chunk sizes and cache are capped; rows are decoded one at
// a time into one reused buffer; a progressive JPEG may have at most
// kMaxJPEGScans scans. Stateless and safe from several threads.
//
//   base::Result<tolq::ImageHeader> h = tolq::readImageHeader(bytes);
//   if (base::Error err = tolq::decodeImage(bytes)) { ... malformed ... }
#ifndef TOLQPROTOCOL_MEDIA_IMAGE_DECODE_H_
#define TOLQPROTOCOL_MEDIA_IMAGE_DECODE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tolq {

// The scans a progressive JPEG may carry before its decoding is refused.
inline constexpr int kMaxJPEGScans = 256;

// What an image's header says.
struct ImageHeader {
  std::string mime_type;  // "image/png" or "image/jpeg"
  int64_t width = 0;
  int64_t height = 0;
};

// The type and dimensions from a PNG's IHDR chunk or a JPEG's frame header;
// an error for any other bytes or a header that cannot be read.
base::Result<ImageHeader> readImageHeader(std::string_view bytes);

// Decodes the whole image (PNG or JPEG by its signature); the decoder's
// message for data that is malformed or truncated.
base::Error decodeImage(std::string_view bytes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_IMAGE_DECODE_H_
