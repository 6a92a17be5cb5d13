// The content type of bytes whose type is not known, by the WHATWG MIME
// sniffing rules for an unknown type with scripting content left out: the
// PostScript signature and the text byte-order marks, then the image,
// audio and video, archive and font signatures, then "text/plain" for bytes
// without binary data bytes. Nothing matched gives
// "application/octet-stream". Only the first 512 bytes are looked at. The
// rules that would name HTML, XML or PDF are not applied, so served bytes
// are never given a type a browser would run. Stateless; safe from several
// threads.
//
//   tolqdata::SniffContentType(png_bytes);   // "image/png"
#ifndef ZARNUD_INTERNAL_TOLQDATA_SNIFF_H_
#define ZARNUD_INTERNAL_TOLQDATA_SNIFF_H_

#include <string>
#include <string_view>

namespace zarnud::tolqdata {

// The sniffed content type of bytes.
std::string SniffContentType(std::string_view bytes);

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_SNIFF_H_
