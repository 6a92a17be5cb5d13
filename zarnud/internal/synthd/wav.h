// WAV clips in memory: reading a RIFF/WAVE clip into 16-bit mono samples,
// joining the clips of a scene into one 16-bit mono PCM file with silent
// pauses between them, and the min/max peaks that clients draw as a
// waveform (the version-2 JSON waveform data of the audiowaveform tool).
// Pure functions; safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_WAV_H_
#define ZARNUD_INTERNAL_SYNTHD_WAV_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace zarnud::synthd {

// A clip's rate and its samples.
struct Clip {
  int64_t sample_rate = 0;
  std::vector<int16_t> samples;
};

// Reads 16-bit PCM or 32-bit float mono audio (the extensible format too),
// chunks in any order: "not a WAV file", "short fmt chunk", "%d channels;
// only mono is joined", "WAV format %d at %d bits is not joined".
base::Result<Clip> ReadWAV(std::string_view bytes);

// Where one joined clip sits, in milliseconds (pauses excluded).
struct ClipSpan {
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
  bool operator==(const ClipSpan&) const = default;
};

// What JoinWAVs makes: the file and one span per clip.
struct Joined {
  std::string wav;
  std::vector<ClipSpan> spans;
};

// Joins the clips at the first one's rate with trunc(rate * pause_seconds)
// silent samples between them (pause_seconds finite, not negative): "line
// %d: %w", "line 1 declares a sample rate of %d Hz", "line %d is at %d Hz
// and line 1 at %d Hz", and "joined audio of %d samples does not fit a WAV
// file" past the 32-bit size fields.
base::Result<Joined> JoinWAVs(const std::vector<std::string>& clips, double pause_seconds);

// The waveform answer ("version", "channels", "sample_rate",
// "samples_per_pixel", "bits", "length", "data").
struct AudioPeaks {
  int64_t version = 2;
  int64_t channels = 1;
  int64_t sample_rate = 0;
  int64_t samples_per_pixel = 0;
  int64_t bits = 8;
  int64_t length = 0;
  std::vector<int64_t> data;  // per bucket its minimum, then its maximum, >> 8
  static const jsonx::RecordDesc& JsonFields();
};

// Buckets of 10 ms (rate / 100 samples, at least 1).
AudioPeaks WaveformPeaks(int64_t sample_rate, const std::vector<int16_t>& samples);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_WAV_H_
