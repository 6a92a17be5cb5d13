#include "tolqprotocol/media/image_decode.h"

// The decoders report errors by longjmp. Every function below that calls
// setjmp works on plain structs only and holds no C++ object with a
// destructor, so that a jump out of libpng or libjpeg skips no destructor;
// the C++ callers own the buffers and turn the outcome into errors.
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"

namespace tolq {

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Caps on what a PNG may make libpng allocate beside the image rows.
constexpr png_uint_32 kPNGMaxDimension = 16777216;
constexpr png_uint_32 kPNGChunkCacheMax = 128;
constexpr png_alloc_size_t kPNGChunkMallocMax = 8 * 1024 * 1024;
// The memory libjpeg may use for one image (its own tables and buffers).
constexpr long kJPEGMaxMemory = 512L * 1024 * 1024;

bool isPNG(std::string_view b) { return b.size() >= 8 && std::memcmp(b.data(), kPNGSignature, 8) == 0; }
bool isJPEG(std::string_view b) {
  return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
         static_cast<unsigned char>(b[2]) == 0xFF;
}

uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// ---- PNG ----

struct PNGRun {
  const unsigned char* data;
  size_t size;
  size_t pos;
  unsigned char* row;  // the one row buffer; freed by the caller
  char message[200];
  jmp_buf jump;
};

void pngError(png_structp png, png_const_charp msg) {
  auto* run = static_cast<PNGRun*>(png_get_error_ptr(png));
  std::snprintf(run->message, sizeof run->message, "%s", msg);
  std::longjmp(run->jump, 1);
}

// libpng's warnings (an sRGB profile it knows to be off, say) leave the
// image readable; they are dropped rather than printed. What libpng takes
// for an error, and data that ends early, still fail.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, size_t length) {
  auto* run = static_cast<PNGRun*>(png_get_io_ptr(png));
  if (length > run->size - run->pos) png_error(png, "truncated PNG data");
  std::memcpy(out, run->data + run->pos, length);
  run->pos += length;
}

// 0 when the image decoded; otherwise run->message says why.
int pngDecodeRaw(PNGRun* run) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, run, pngError, pngWarning);
  if (png == nullptr) {
    std::snprintf(run->message, sizeof run->message, "cannot start the PNG decoder");
    return 1;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(run->message, sizeof run->message, "cannot start the PNG decoder");
    return 1;
  }
  if (setjmp(run->jump) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
  }
  png_set_user_limits(png, kPNGMaxDimension, kPNGMaxDimension);
  png_set_chunk_cache_max(png, kPNGChunkCacheMax);
  png_set_chunk_malloc_max(png, kPNGChunkMallocMax);
  png_set_read_fn(png, run, pngRead);
  png_read_info(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t rowbytes = png_get_rowbytes(png, info);
  run->row = static_cast<unsigned char*>(std::malloc(rowbytes == 0 ? 1 : rowbytes));
  if (run->row == nullptr) png_error(png, "out of memory for a PNG row");
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, run->row, nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

base::Error decodePNG(std::string_view bytes) {
  PNGRun run{};
  run.data = reinterpret_cast<const unsigned char*>(bytes.data());
  run.size = bytes.size();
  int failed = pngDecodeRaw(&run);
  std::free(run.row);
  if (failed != 0) return base::Errorf("png: %s", run.message);
  return base::Error();
}

// ---- JPEG ----

struct JPEGRun {
  jpeg_error_mgr err;  // first, so that the error manager leads to the run
  jpeg_progress_mgr progress;
  unsigned char* row;  // the one row buffer; freed by the caller
  int header_only;
  JDIMENSION width, height;
  char message[JMSG_LENGTH_MAX];
  jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* run = reinterpret_cast<JPEGRun*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, run->message);
  std::longjmp(run->jump, 1);
}

// libjpeg only warns of a truncated file ("premature end of data") and of
// corrupt data it skipped; both end the decoding here. Trace messages
// (level 1 and up) are dropped, and nothing is printed.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) jpegErrorExit(cinfo);
}

void jpegOutputMessage(j_common_ptr) {}

void jpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxJPEGScans) {
    auto* run = reinterpret_cast<JPEGRun*>(cinfo->err);
    std::snprintf(run->message, sizeof run->message, "progressive JPEG has more than %d scans", kMaxJPEGScans);
    std::longjmp(run->jump, 1);
  }
}

int jpegDecodeRaw(JPEGRun* run, const unsigned char* data, unsigned long size) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&run->err);
  run->err.error_exit = jpegErrorExit;
  run->err.emit_message = jpegEmitMessage;
  run->err.output_message = jpegOutputMessage;
  if (setjmp(run->jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJPEGMaxMemory;
  run->progress.progress_monitor = jpegProgress;
  cinfo.progress = &run->progress;
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  run->width = cinfo.image_width;
  run->height = cinfo.image_height;
  if (run->header_only) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_start_decompress(&cinfo);
  size_t stride = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
  run->row = static_cast<unsigned char*>(std::malloc(stride == 0 ? 1 : stride));
  if (run->row == nullptr) {
    std::snprintf(run->message, sizeof run->message, "out of memory for a JPEG row");
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  JSAMPROW rows[1] = {run->row};
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// Runs the JPEG decoder; header_only stops after the frame header.
base::Error runJPEG(std::string_view bytes, bool header_only, int64_t* width, int64_t* height) {
  JPEGRun run{};
  run.header_only = header_only ? 1 : 0;
  int failed = jpegDecodeRaw(&run, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned long>(bytes.size()));
  std::free(run.row);
  if (failed != 0) return base::Errorf("jpeg: %s", run.message);
  *width = run.width;
  *height = run.height;
  return base::Error();
}

}  // namespace

base::Result<ImageHeader> readImageHeader(std::string_view bytes) {
  ImageHeader h;
  if (isPNG(bytes)) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 8 + 8 + 13 || bigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) {
      return base::Errorf("png: no IHDR chunk");
    }
    h.mime_type = "image/png";
    h.width = bigEndian32(p + 16);
    h.height = bigEndian32(p + 20);
    return h;
  }
  if (isJPEG(bytes)) {
    h.mime_type = "image/jpeg";
    if (base::Error err = runJPEG(bytes, true, &h.width, &h.height)) return err;
    return h;
  }
  return base::Errorf("neither a PNG nor a JPEG signature");
}

base::Error decodeImage(std::string_view bytes) {
  if (isPNG(bytes)) return decodePNG(bytes);
  if (isJPEG(bytes)) {
    int64_t w = 0, h = 0;
    return runJPEG(bytes, false, &w, &h);
  }
  return base::Errorf("neither a PNG nor a JPEG signature");
}

}  // namespace tolq
