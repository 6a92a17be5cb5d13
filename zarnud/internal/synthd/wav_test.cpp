/*
 * Checks the WAV code against clips built byte by byte. The small builders nest: sample bytes go
 * into a chunk, chunks into a RIFF file, and clipOf does it all for a constant signal. The reading
 * test runs a table of good and refused inputs, the joining test checks header fields, spans and
 * limits and reads the result back, and the last test checks the peaks and their JSON.
 */
#include "zarnud/internal/synthd/wav.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::synthd {
namespace {

std::string le16(uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// UINT32_MAX stands for "use the true size", and only then is an odd body padded: "LIST" with
// "abc" takes 8 + 3 + 1 = 12 bytes. An explicit size is written as given and gets no pad, which
// lets a case claim more data than it holds.
std::string chunk(const std::string& id, const std::string& body, uint32_t claimed = UINT32_MAX) {
  std::string c = id + le32(claimed == UINT32_MAX ? body.size() : claimed) + body;
  if (claimed == UINT32_MAX && body.size() % 2 == 1) c += '\0';
  return c;
}

// Gives the 16 basic bytes and then extra. The two derived fields are bytes per second and bytes
// per frame, 48000 and 2 for mono 16-bit at 24000 Hz; ReadWAV looks at neither.
std::string fmtBody(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, std::string extra = "") {
  return le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) + le16(channels * bits / 8) +
         le16(bits) + extra;
}

// The size counts "WAVE" and the chunks but not the first 8 bytes. ReadWAV skips over it and goes
// by the length of its input.
std::string riff(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }

std::string pcm(std::initializer_list<int16_t> samples) {
  std::string out;
  for (int16_t s : samples) out += le16(static_cast<uint16_t>(s));
  return out;
}

// Copies the bits of each float into an integer, so that le32 writes them low byte first on any
// host.
std::string floats(std::initializer_list<float> values) {
  std::string out;
  for (float f : values) {
    uint32_t raw;
    std::memcpy(&raw, &f, 4);
    out += le32(raw);
  }
  return out;
}

// A mono 16-bit clip of n samples of value v.
std::string clipOf(uint32_t rate, size_t n, int16_t v = 7) {
  std::string data;
  for (size_t i = 0; i < n; ++i) data += le16(static_cast<uint16_t>(v));
  return riff(chunk("fmt ", fmtBody(1, 1, rate, 16)) + chunk("data", data));
}

// An empty error marks a case that must be read; the others must fail with exactly the given
// message.
TEST(WavTest, ReadingClips) {
  // The extensible format: a 22-byte extension whose bytes 8.. carry the
  // sub-format's first two bytes at body offset 24.
  auto extensible = [](uint16_t sub, uint16_t bits) {
    // The sub-format follows 16 basic bytes and 2 + 2 + 4 more, which puts it at 24; the 14 zeros
    // bring the body to 40 bytes.
    return fmtBody(65534, 1, 24000, bits, le16(22) + le16(bits) + le32(4) + le16(sub) + std::string(14, '\0'));
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: read
    int64_t rate = 0;
    std::vector<int16_t> samples;
  };
  // The cut case claims 100 bytes but holds 5, so two samples are read and the odd byte is
  // dropped. In the float case 1.5 and -2 are clamped to 32767 and -32767. The "RIFX" input is 12
  // bytes long, so it passes the length test and is refused for its tag.
  std::vector<Case> cases = {
      {"16-bit PCM",
       riff(chunk("fmt ", fmtBody(1, 1, 24000, 16)) + chunk("data", pcm({1, -2, 3}))),
       "",
       24000,
       {1, -2, 3}},
      {"data before fmt", riff(chunk("data", pcm({5, 6})) + chunk("fmt ", fmtBody(1, 1, 8000, 16))), "", 8000, {5, 6}},
      {"odd chunk skipped with its pad",
       riff(chunk("LIST", "abc") + chunk("fmt ", fmtBody(1, 1, 24000, 16)) + chunk("data", pcm({9}))),
       "",
       24000,
       {9}},
      {"data cut at the end",
       riff(chunk("fmt ", fmtBody(1, 1, 24000, 16)) + chunk("data", pcm({1, 2}) + "\x03", 100)),
       "",
       24000,
       {1, 2}},
      {"a later data chunk wins",
       riff(chunk("fmt ", fmtBody(1, 1, 24000, 16)) + chunk("data", pcm({1})) + chunk("data", pcm({4, 4}))),
       "",
       24000,
       {4, 4}},
      {"extensible PCM", riff(chunk("fmt ", extensible(1, 16)) + chunk("data", pcm({-7}))), "", 24000, {-7}},
      {"float clamped",
       riff(chunk("fmt ", fmtBody(3, 1, 24000, 32)) + chunk("data", floats({1.5f, -2.0f, 0.5f}))),
       "",
       24000,
       {32767, -32767, 16383}},
      {"extensible float",
       riff(chunk("fmt ", extensible(3, 32)) + chunk("data", floats({-0.5f}))),
       "",
       24000,
       {-16383}},
      {"NaN is silence", riff(chunk("fmt ", fmtBody(3, 1, 24000, 32)) + chunk("data", floats({NAN}))), "", 24000, {0}},
      {"too short", "RIFF\0\0\0\0WAV", "not a WAV file"},
      {"not RIFF", "RIFX" + le32(4) + "WAVE", "not a WAV file"},
      {"short fmt", riff(chunk("fmt ", std::string(14, '\1'))), "short fmt chunk"},
      {"stereo", riff(chunk("fmt ", fmtBody(1, 2, 24000, 16)) + chunk("data", pcm({1, 2}))),
       "2 channels; only mono is joined"},
      {"no fmt", riff(chunk("data", pcm({1}))), "0 channels; only mono is joined"},
      {"24-bit PCM", riff(chunk("fmt ", fmtBody(1, 1, 24000, 24)) + chunk("data", "abc")),
       "WAV format 1 at 24 bits is not joined"},
  };
  for (const Case& c : cases) {
    base::Result<Clip> got = ReadWAV(c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
      // A refused case has no clip to look at, so it must not reach the checks below.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->sample_rate, c.rate) << c.name;
    EXPECT_EQ(got->samples, c.samples) << c.name;
  }
}

// The first join holds 24000 + 12000 + 12000 = 48000 samples, the middle part being the
// half-second pause.
TEST(WavTest, JoiningClipsWithPauses) {
  base::Result<Joined> j = JoinWAVs({clipOf(24000, 24000), clipOf(24000, 12000)}, 0.5);
  ASSERT_TRUE(j.ok()) << j.error().message();
  ASSERT_EQ(j->wav.size(), 44u + 2 * 48000);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, j->wav.data() + at, 4);
    return v;
  };
  // The RIFF size is 36 header bytes plus 2 * 48000 bytes of data.
  EXPECT_EQ(u32(4), 96036u);
  EXPECT_EQ(u32(40), 96000u);
  EXPECT_EQ(u32(24), 24000u);
  EXPECT_EQ(u32(28), 48000u);
  // The second clip begins at sample 36000, which is 1500 ms; the pause belongs to neither span.
  EXPECT_EQ((j->spans), (std::vector<ClipSpan>{{0, 1000}, {1500, 500}}));
  base::Result<Clip> back = ReadWAV(j->wav);
  ASSERT_TRUE(back.ok());
  // The three indexes sit on the edges: the last sample of the first clip, the first of the pause
  // and the first of the second clip.
  EXPECT_EQ(back->samples[23999], 7);
  EXPECT_EQ(back->samples[24000], 0);  // the pause
  EXPECT_EQ(back->samples[36000], 7);

  // Back to back; a header-only clip is a line of no length.
  j = JoinWAVs({clipOf(8000, 8), riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("data", ""))}, 0);
  ASSERT_TRUE(j.ok());
  // Eight samples at 8000 Hz last 1 ms, and the empty clip starts where they end.
  EXPECT_EQ((j->spans), (std::vector<ClipSpan>{{0, 1}, {1, 0}}));
  j = JoinWAVs({}, 1);
  ASSERT_TRUE(j.ok());
  // With nothing to join the result is still a file: the header with no data.
  EXPECT_EQ(j->wav.size(), 44u);
  EXPECT_TRUE(j->spans.empty());

  struct Refusal {
    std::vector<std::string> clips;
    std::string error;
  };
  std::vector<Refusal> refusals = {
      {{clipOf(24000, 1), clipOf(12000, 1)}, "line 2 is at 12000 Hz and line 1 at 24000 Hz"},
      {{clipOf(0, 1)}, "line 1 declares a sample rate of 0 Hz"},
      {{clipOf(24000, 1), "junk"}, "line 2: not a WAV file"},
  };
  for (const Refusal& r : refusals) {
    base::Result<Joined> got = JoinWAVs(r.clips, 0.1);
    ASSERT_FALSE(got.ok()) << r.error;
    EXPECT_EQ(got.error().message(), r.error);
  }
  // A pause that would pass the 32-bit size fields is refused, not wrapped.
  base::Result<Joined> huge = JoinWAVs({clipOf(48000, 1), clipOf(48000, 1)}, 50000);
  // 48000 * 50000 silent samples and the one already there make 2400000001, above the limit of
  // 2147483629. The refusal comes before the vector grows, so the test needs no such memory.
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "joined audio of 2400000001 samples does not fit a WAV file");
}

TEST(WavTest, WaveformPeaks) {
  EXPECT_EQ(WaveformPeaks(24000, {}).samples_per_pixel, 240);
  EXPECT_EQ(WaveformPeaks(8000, {}).samples_per_pixel, 80);
  EXPECT_EQ(WaveformPeaks(150, {}).samples_per_pixel, 1);
  // Compares the whole text, so the order of the fields counts, and an empty data list has to
  // appear as [].
  EXPECT_EQ(*jsonx::Marshal(WaveformPeaks(24000, {})),
            R"({"version":2,"channels":1,"sample_rate":24000,"samples_per_pixel":240,"bits":8,"length":0,"data":[]})");
  // One sample more than the 80 of a bucket, so the last sits alone in a second bucket and is both
  // its minimum and its maximum.
  std::vector<int16_t> samples(81, 0);
  samples[0] = -32768;
  samples[79] = 32767;
  samples[80] = -256;
  AudioPeaks p = WaveformPeaks(8000, samples);
  EXPECT_EQ(p.length, 2);
  EXPECT_EQ(p.data, (std::vector<int64_t>{-128, 127, -1, -1}));
}

}  // namespace
}  // namespace zarnud::synthd
