/*
 * Supplies the media tests with repeatable data: ids and texts derive from a number, times are
 * fixed, and images and sound come from arithmetic patterns. BindTypes must run before a test uses
 * the document types. The image helpers share one pixel source and return complete encoded files,
 * which can be handed to Reference to get a matching document.
 */
#include "tolqprotocol/media/media_testing.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/sha256.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/media/media_library.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace mediatest {

using tolq::storetest::TestID;

void BindTypes() {
  // Binding a type twice aborts, so the flag lets every test's SetUp call this freely.
  static std::once_flag once;
  std::call_once(once, [] {
    entitytest::BindTypes();
    tolq::BindMediaDocumentTypes();
    tolq::InstallMediaChecks();
  });
}

tolq::LedgerChange Edit(uint64_t n) {
  tolq::LedgerChange c = drafttest::Change(n, "whatever");
  c.at = "2026-01-03T00:00:00Z";
  return c;
}

tolq::VoiceTakeRecording Recording(std::string_view event_id, uint64_t n, std::string_view audio) {
  tolq::VoiceTakeRecording r;
  r.take.id = TestID("take_", n);
  r.take.event_id = std::string(event_id);
  r.take.media_asset_id = TestID("media_", n);
  r.take.voice_profile_id = "voice_a";
  r.take.text = "line " + std::to_string(n);
  r.take.created_at = "2026-01-03T00:00:00Z";
  r.take.generation_id = "gen_" + std::to_string(n);
  r.audio = std::string(audio);
  r.media.type = "voice";
  r.media.format = "wav";
  r.media.created_at = "2026-01-03T00:00:00Z";
  r.media.provider = "local";
  // The change number runs one ahead of the take number: take 1 comes with change 2.
  r.change = Edit(n + 1);
  return r;
}

std::string Wav(int seed) {
  std::string w = "RIFF\x24\x00\x00\x00WAVEfmt ";
  w.append(16, '\0');
  w += "data";
  // The mask keeps each byte within 0 to 127. Seed 1 starts at 31 and seed 2 at 62; seeds that are
  // 128 apart give the same samples.
  for (int i = 0; i < 64; ++i) w.push_back(static_cast<char>((seed * 31 + i) & 0x7f));
  return w;
}

namespace {

// Three bytes per pixel, rows without padding. The pattern depends only on the index, so equal
// sizes give equal images: byte 32 is 224 ^ 1 = 225.
std::vector<unsigned char> Pixels(int width, int height) {
  std::vector<unsigned char> px(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
  return px;
}

}  // namespace

std::string PNG(int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> px = Pixels(width, height);
  png_alloc_size_t size = 0;
  // With no buffer libpng only reports the size it needs, which the second call then has to work
  // with.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr)) std::abort();
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) std::abort();
  // The second call sets size to the bytes really written, so the string is cut to that.
  out.resize(size);
  return out;
}

std::string JPEG(int width, int height, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The library's standard error handler ends the process on a fatal error, so there is no failure
  // path below.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Must follow jpeg_set_defaults, which would otherwise replace the scan script, and come before
  // the compression starts.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> px = Pixels(width, height);
  while (cinfo.next_scanline < cinfo.image_height) {
    // next_scanline is advanced by the library as rows are written. The row starts at
    // next_scanline * width * 3, so row 2 of a 10 pixel wide image begins at byte 60.
    JSAMPROW row = px.data() + static_cast<size_t>(cinfo.next_scanline) * width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // buf and size are final only after jpeg_finish_compress. The library allocated the buffer and
  // jpeg_destroy_compress does not release it, so it is copied and then freed here.
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

tolq::VisualReference Reference(std::string_view kind, std::string_view subject_id, uint64_t n,
                                std::string_view mime_type, std::string_view bytes, int width, int height) {
  tolq::VisualReference r;
  r.schema_version = std::string(tolq::kVisualReferenceSchema);
  r.id = TestID("visual_reference_", n);
  r.label = "reference " + std::to_string(n);
  r.subject = tolq::VisualSubject{std::string(kind), std::string(subject_id)};
  r.origin = "uploaded";
  r.created_at = "2026-01-03T00:00:00Z";
  r.image.mime_type = std::string(mime_type);
  // The path repeats the subject and the id set above. Any MIME type other than image/png gets the
  // .jpg extension.
  r.image.path = "assets/visual/" + std::string(kind) + "/" + std::string(subject_id) + "/references/" + r.id +
                 (mime_type == "image/png" ? ".png" : ".jpg");
  // Digest and size are taken from the bytes, but width and height are the caller's word and must
  // match the image passed in.
  r.image.sha256 = base::Sha256Hex(bytes);
  r.image.size_bytes = static_cast<int64_t>(bytes.size());
  r.image.width = width;
  r.image.height = height;
  return r;
}

}  // namespace mediatest
