// The one WAV rule of the engine: RIFF/WAVE whose chunks tile the bytes
// exactly, PCM 16-bit mono at 24000 Hz, with a non-empty even data chunk.
#ifndef SYNTH_WAV_H_
#define SYNTH_WAV_H_

#include <string>
#include <string_view>

namespace synth {

// Whether bytes are a WAV the engine accepts.
bool ValidWAV(std::string_view bytes);

// What is wrong with a WAV, for error details: "not_riff",
// "size_header_<n>_of_<len>", or "<fmt text>_<data text>" such as
// "fmt1_2ch_44100hz_16bit_data96000".
std::string DescribeWAV(std::string_view bytes);

}  // namespace synth

#endif  // SYNTH_WAV_H_
