/*
 * Checks WAV bytes held in memory and words what they contain. Both walks start at offset 12,
 * after the RIFF header, and go chunk by chunk. ValidWAV wants 24 kHz mono 16-bit PCM and a
 * non-empty data chunk, while DescribeWAV turns the fields into a short label.
 */
#include "synth/wav.h"

#include <cstdint>
#include <string>

namespace synth {

namespace {

// Little-endian; the caller ensures that four bytes exist at at. Going through unsigned char keeps
// bytes of 0x80 and above from sign-extending.
uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

bool ValidWAV(std::string_view b) {
  if (b.size() < 44 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return false;
  if (static_cast<uint64_t>(u32(b, 4)) + 8 != b.size()) return false;
  size_t at = 12;
  bool fmt_ok = false, have_fmt = false, data_ok = false, have_data = false;
  while (at < b.size()) {
    if (b.size() - at < 8) return false;
    std::string_view id = b.substr(at, 4);
    uint64_t size = u32(b, at + 4);
    // Chunks are padded to even length: size 5 at offset 12 ends at 12 + 8 + 5 + 1 = 26.
    uint64_t end = at + 8 + size + (size % 2);
    if (end > b.size()) return false;
    if (id == "fmt ") {
      have_fmt = true;
      if (size < 16) return false;
      size_t f = at + 8;
      // 48000 bytes per second is 24000 samples times the 2-byte block.
      fmt_ok = u16(b, f) == 1 && u16(b, f + 2) == 1 && u32(b, f + 4) == 24000 && u32(b, f + 8) == 48000 &&
               u16(b, f + 12) == 2 && u16(b, f + 14) == 16;
    } else if (id == "data") {
      have_data = true;
      data_ok = size != 0 && size % 2 == 0;
    }
    at = static_cast<size_t>(end);
  }
  return have_fmt && fmt_ok && have_data && data_ok;
}

std::string DescribeWAV(std::string_view b) {
  if (b.size() < 44 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return "not_riff";
  uint64_t declared = static_cast<uint64_t>(u32(b, 4)) + 8;
  if (declared != b.size()) return "size_header_" + std::to_string(declared) + "_of_" + std::to_string(b.size());
  std::string fmt = "nofmt", data = "nodata";
  size_t at = 12;
  while (b.size() - at >= 8) {
    uint64_t size = u32(b, at + 4);
    if (at + 8 + size > b.size()) return fmt + "_chunk_overruns";
    std::string_view id = b.substr(at, 4);
    if (id == "data") data = "data" + std::to_string(size);
    if (id == "fmt " && size >= 16) {
      size_t f = at + 8;
      fmt = "fmt" + std::to_string(u16(b, f)) + "_" + std::to_string(u16(b, f + 2)) + "ch_" +
            std::to_string(u32(b, f + 4)) + "hz_" + std::to_string(u16(b, f + 14)) + "bit";
    }
    at += static_cast<size_t>(8 + size + (size % 2));
    // The overrun check left out the pad byte, so at can land one past the end; stopping here
    // keeps b.size() - at from wrapping.
    if (at > b.size()) break;
  }
  return fmt + "_" + data;
}

}  // namespace synth
