// Fuzz target: any input either fails to decode or decodes to a value whose
// encoding decodes again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tolqprotocol/jsonx/jsonx.h"

namespace {

struct Probe {
  std::string name;
  int64_t count = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  // RawValue members take any JSON value, so arbitrary nesting gets through the typed decoder as
  // well.
  std::map<std::string, jsonx::RawValue> extra;
  std::optional<bool> flag;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("name", &Probe::name),
        jsonx::Field("count", &Probe::count, jsonx::kOmitZero),
        jsonx::Field("ratio", &Probe::ratio),
        jsonx::Field("tags", &Probe::tags, jsonx::kOmitEmpty),
        jsonx::Field("extra", &Probe::extra),
        jsonx::Field("flag", &Probe::flag),
    });
    return *d;
  }
};

template <class T>
void RoundTrip(std::string_view text, const jsonx::DecodeOptions& options) {
  T value;
  // A true error means the input was refused, which is a correct outcome and ends the run.
  if (jsonx::Unmarshal(text, &value, options)) return;
  auto once = jsonx::MarshalIndent(value, "  ");
  if (!once.ok()) std::abort();
  T again;
  // The second decode uses the strict defaults even when the first was lenient: whatever the
  // encoder writes must satisfy the strict reader.
  if (jsonx::Unmarshal(*once, &again)) std::abort();
  auto twice = jsonx::MarshalIndent(again, "  ");
  // Texts are compared instead of values, so T needs no equality operator.
  if (!twice.ok() || *twice != *once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // RawValue accepts every document shape, while Probe tests member matching and typed conversion.
  RoundTrip<jsonx::RawValue>(text, jsonx::Strict());
  RoundTrip<Probe>(text, jsonx::Strict());
  RoundTrip<Probe>(text, jsonx::Lenient());
  return 0;
}
