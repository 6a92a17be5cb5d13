/*
 * Turns WAV bytes into 16-bit mono samples and back. ReadWAV walks the chunks, notes the format
 * and the data, and decodes only after the walk, so chunk order does not matter. JoinWAVs passes
 * each clip through ReadWAV, gathers samples and pauses in one vector, and writes the header once
 * the total is known. WaveformPeaks needs only samples and a rate. The JSON field table is the one
 * thing kept between calls.
 */
#include "zarnud/internal/synthd/wav.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "tolqprotocol/jsonx/codec.h"

namespace zarnud::synthd {

namespace {

// Reads little-endian without a bounds check: the caller makes sure that at + 1 lies inside b. The
// casts to uint8_t matter because char may be signed, and a byte such as 0xFE would then spread
// its sign upward. FE FF gives 65534.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

void putU16(std::string& out, size_t at, uint32_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

void putU32(std::string& out, size_t at, uint32_t v) {
  putU16(out, at, v & 0xffff);
  putU16(out, at + 2, v >> 16);
}

// Clamps, scales by 32767 and cuts toward zero: 0.5 becomes 16383.5 and then 16383, and -1 becomes
// -32767, so -32768 never comes out. NaN fails both comparisons and would reach an integer cast
// that is undefined for it.
int16_t fromFloat(float x) {
  if (std::isnan(x)) return 0;
  if (x > 1) x = 1;
  if (x < -1) x = -1;
  return static_cast<int16_t>(std::trunc(static_cast<double>(x) * 32767));
}

// The largest sample count whose 16-bit data the 32-bit size fields hold.
constexpr uint64_t kMaxJoinedSamples = (std::numeric_limits<uint32_t>::max() - 36) / 2;

}  // namespace

const jsonx::RecordDesc& AudioPeaks::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("version", &AudioPeaks::version),
      jsonx::Field("channels", &AudioPeaks::channels),
      jsonx::Field("sample_rate", &AudioPeaks::sample_rate),
      jsonx::Field("samples_per_pixel", &AudioPeaks::samples_per_pixel),
      jsonx::Field("bits", &AudioPeaks::bits),
      jsonx::Field("length", &AudioPeaks::length),
      jsonx::Field("data", &AudioPeaks::data),
  });
  return *d;
}

base::Result<Clip> ReadWAV(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
    return base::Error::New("not a WAV file");
  }
  std::string_view data;
  bool have_fmt = false;
  uint32_t format = 0, channels = 0, rate = 0, bits = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    std::string_view id = b.substr(at, 4);
    // Held in 64 bits so that adding the header and pad to a claimed size near 4 GiB does not
    // wrap.
    uint64_t size = u32(b, at + 4);
    std::string_view body = b.substr(at + 8, size);  // cut at the end of the input
    if (id == "data") {
      data = body;
    } else if (id == "fmt ") {
      if (body.size() < 16) return base::Error::New("short fmt chunk");
      have_fmt = true;
      format = u16(body, 0);
      channels = u16(body, 2);
      rate = u32(body, 4);
      bits = u16(body, 14);
      // The extensible format keeps its real code at offset 24, so 26 bytes are needed; a shorter
      // body stays 65534 and is refused at the end.
      if (format == 65534 && body.size() >= 26) format = u16(body, 24);
    }
    // An odd chunk is followed by a pad byte: size 3 moves on by 8 + 3 + 1 = 12. Even an empty
    // chunk moves on by 8, so the walk ends.
    at += 8 + size + (size & 1);
  }
  if (!have_fmt) channels = 0;
  if (channels != 1) return base::Errorf("%d channels; only mono is joined", channels);
  Clip clip;
  clip.sample_rate = rate;
  if (format == 1 && bits == 16) {
    // Whole samples only: 5 bytes give 2 samples, and the stray byte is dropped.
    clip.samples.resize(data.size() / 2);
    for (size_t i = 0; i < clip.samples.size(); ++i) clip.samples[i] = static_cast<int16_t>(u16(data, 2 * i));
    return clip;
  }
  if (format == 3 && bits == 32) {
    clip.samples.resize(data.size() / 4);
    for (size_t i = 0; i < clip.samples.size(); ++i) {
      uint32_t raw = u32(data, 4 * i);
      float x;
      std::memcpy(&x, &raw, sizeof x);
      clip.samples[i] = fromFloat(x);
    }
    return clip;
  }
  return base::Errorf("WAV format %d at %d bits is not joined", format, bits);
}

base::Result<Joined> JoinWAVs(const std::vector<std::string>& clips, double pause_seconds) {
  Joined out;
  std::vector<int16_t> samples;
  int64_t rate = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    int64_t n = static_cast<int64_t>(i) + 1;
    base::Result<Clip> clip = ReadWAV(clips[i]);
    if (!clip.ok()) return base::Errorf("line %d: %w", n, clip.error());
    if (i == 0) {
      // The rate divides the span times below, so zero has to stop here.
      if (clip->sample_rate <= 0) return base::Errorf("line 1 declares a sample rate of %d Hz", clip->sample_rate);
      rate = clip->sample_rate;
    } else {
      if (clip->sample_rate != rate) {
        return base::Errorf("line %d is at %d Hz and line 1 at %d Hz", n, clip->sample_rate, rate);
      }
      // Comes before each clip but the first, so no pause leads or trails. The limit is tested
      // before the resize, so an oversized pause allocates nothing.
      auto pause = static_cast<uint64_t>(std::trunc(static_cast<double>(rate) * pause_seconds));
      if (samples.size() + pause > kMaxJoinedSamples) {
        return base::Errorf("joined audio of %d samples does not fit a WAV file", samples.size() + pause);
      }
      samples.resize(samples.size() + pause, 0);
    }
    int64_t before = static_cast<int64_t>(samples.size());
    if (samples.size() + clip->samples.size() > kMaxJoinedSamples) {
      return base::Errorf("joined audio of %d samples does not fit a WAV file", samples.size() + clip->samples.size());
    }
    samples.insert(samples.end(), clip->samples.begin(), clip->samples.end());
    int64_t after = static_cast<int64_t>(samples.size());
    ClipSpan span;
    // Both ends are rounded down and then subtracted, so rounding never adds up across clips. Two
    // 12-sample clips at 8000 Hz without a pause end at 1 ms and 3 ms, giving durations 1 and 2.
    span.start_ms = before * 1000 / rate;
    span.duration_ms = after * 1000 / rate - span.start_ms;
    out.spans.push_back(span);
  }
  auto data_bytes = static_cast<uint32_t>(2 * samples.size());
  // The 44 header bytes are filled in at fixed offsets. With no clips the rate stays 0 and the
  // header is the whole file.
  out.wav.assign(44 + 2 * samples.size(), '\0');
  std::memcpy(out.wav.data(), "RIFF", 4);
  putU32(out.wav, 4, 36 + data_bytes);
  std::memcpy(out.wav.data() + 8, "WAVEfmt ", 8);
  putU32(out.wav, 16, 16);
  putU16(out.wav, 20, 1);
  putU16(out.wav, 22, 1);
  putU32(out.wav, 24, static_cast<uint32_t>(rate));
  putU32(out.wav, 28, static_cast<uint32_t>(rate * 2));
  putU16(out.wav, 32, 2);
  putU16(out.wav, 34, 16);
  std::memcpy(out.wav.data() + 36, "data", 4);
  putU32(out.wav, 40, data_bytes);
  char* p = out.wav.data() + 44;
  for (int16_t s : samples) {
    auto u = static_cast<uint16_t>(s);
    *p++ = static_cast<char>(u & 0xff);
    *p++ = static_cast<char>(u >> 8);
  }
  return out;
}

AudioPeaks WaveformPeaks(int64_t sample_rate, const std::vector<int16_t>& samples) {
  AudioPeaks p;
  p.sample_rate = sample_rate;
  p.samples_per_pixel = sample_rate / 100;
  // Rates under 100 would give 0, which would divide by zero below and keep the bucket loop from
  // moving.
  if (p.samples_per_pixel <= 1) p.samples_per_pixel = 1;
  auto per = static_cast<size_t>(p.samples_per_pixel);
  // Rounds up so that a short last bucket counts: 81 samples at 80 per bucket give (81 + 79) / 80
  // = 2.
  p.length = static_cast<int64_t>((samples.size() + per - 1) / per);
  p.data.reserve(2 * static_cast<size_t>(p.length));
  for (size_t at = 0; at < samples.size(); at += per) {
    int16_t lo = samples[at], hi = samples[at];
    for (size_t i = at; i < samples.size() && i < at + per; ++i) {
      lo = std::min(lo, samples[i]);
      hi = std::max(hi, samples[i]);
    }
    // The shift rounds down, not toward zero: -32768 gives -128, 255 gives 0 and -1 gives -1.
    p.data.push_back(lo >> 8);
    p.data.push_back(hi >> 8);
  }
  return p;
}

}  // namespace zarnud::synthd
