// Fuzz target: the verification of a visual reference's image bytes. The
// input is the image; the reference records its true size and digest and
// the dimensions its header claims (or 1 × 1 when no header can be read), so
// every input reaches the full PNG or JPEG decoding that the library runs
// over images of imported and cloned packages. Whatever the bytes, the
// check returns an answer: no crash, no exit, no sanitizer report, and an
// image it accepts decodes again with the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "tolqprotocol/media/image_decode.h"
#include "tolqprotocol/media/visual_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tolq::VisualReference ref;
  ref.schema_version = std::string(tolq::kVisualReferenceSchema);
  ref.id = "visual_reference_01ARZ3NDEKTSV4RRFFQ69G5FAV";
  ref.label = "fuzz";
  ref.subject = tolq::VisualSubject{"object", "object_01ARZ3NDEKTSV4RRFFQ69G5FAV"};
  ref.origin = "uploaded";
  ref.created_at = "2026-01-01T00:00:00Z";
  ref.image.mime_type = "image/png";
  ref.image.width = 1;
  ref.image.height = 1;
  if (base::Result<tolq::ImageHeader> h = tolq::readImageHeader(bytes); h.ok()) {
    ref.image.mime_type = h->mime_type;
    ref.image.width = h->width;
    ref.image.height = h->height;
  }
  ref.image.path = "assets/visual/object/" + ref.subject.id + "/references/" + ref.id +
                   (ref.image.mime_type == "image/png" ? ".png" : ".jpg");
  ref.image.sha256 = base::Sha256Hex(bytes);
  ref.image.size_bytes = static_cast<int64_t>(size);
  base::Error first = tolq::ValidateVisualReferenceImage(bytes, ref);
  if (!first) {
    if (tolq::decodeImage(bytes)) std::abort();
  }
  return 0;
}
