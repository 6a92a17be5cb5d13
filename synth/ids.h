// The id forms the engine makes and the only names its spool accepts:
// generation and artifact ids of 32 lower-case hexadecimal digits, LoRA ids
// "lora-" and 32 of them, and the LoRA index "lora-index". Stateless.
#ifndef SYNTH_IDS_H_
#define SYNTH_IDS_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace synth {

// The id of the LoRA index artifact.
inline constexpr const char* kLoRAIndexID = "lora-index";

// A new id of 32 lower-case hexadecimal digits from the system's
// cryptographic random source.
base::Result<std::string> NewID();

// Whether id is 32 characters of 0-9 and a-f.
bool IsHexID(std::string_view id);
// Whether id is "lora-" followed by 32 lower-case hexadecimal digits.
bool IsLoRAID(std::string_view id);
// Whether id is a form the engine makes for artifacts: a hex id, a LoRA id
// or the LoRA index.
bool IsArtifactID(std::string_view id);

}  // namespace synth

#endif  // SYNTH_IDS_H_
