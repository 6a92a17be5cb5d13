// An ordinary file answered as a static file server answers it: its content
// type (from the name's extension for the image types, else sniffed from
// the bytes, never a type a browser would run), "Last-Modified",
// "Accept-Ranges: bytes", the conditional headers If-Unmodified-Since (412
// when the file changed since) and If-Modified-Since (304 when it did not),
// and one byte range (206 with "Content-Range"; 416 "bytes */size" when it
// cannot be satisfied). A request for several ranges is answered whole,
// with 200, as HTTP allows. Stateless; safe from any thread.
//
//   ServeStaticFile(w, r, "front.png", bytes, modified);
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_STATIC_FILE_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_STATIC_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/timefmt.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Answers r with the file's bytes; name gives the extension, modified the
// file's modification time.
void ServeStaticFile(server::ResponseWriter& w, const server::Request& r, const std::string& name,
                     std::string_view bytes, const base::Time& modified);

// The content type of a file: ".jpg" and ".jpeg" "image/jpeg", ".png",
// ".webp" and ".gif" their image types (the extension in any letter case),
// anything else sniffed from the bytes.
std::string staticContentType(const std::string& name, std::string_view bytes);

// A time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), and the
// instant of such a date (whole seconds), none when it is not one.
std::string formatHTTPDate(int64_t unix_seconds);
std::optional<int64_t> parseHTTPDate(std::string_view text);

// One byte range of a file of size bytes.
struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};

// What a Range header asks of a file of size bytes.
struct RangeAsk {
  enum Kind {
    kWhole,          // no range, another unit, or several ranges
    kOne,            // one satisfiable range
    kUnsatisfiable,  // a malformed range or none that overlaps the file
  } kind = kWhole;
  ByteRange range;
};
RangeAsk parseRange(std::string_view header, int64_t size);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_STATIC_FILE_H_
