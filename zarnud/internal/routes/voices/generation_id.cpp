#include "zarnud/internal/routes/voices/generation_id.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::voicesd {

namespace {

struct Body {
  std::string generation_id;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("generationId", &Body::generation_id)});
    return d;
  }
};

}  // namespace

std::optional<std::string> ReadGenerationID(const server::Request& r, size_t limit) {
  base::Result<std::string> bytes = r.ReadBody(limit);
  if (!bytes.ok()) return std::nullopt;
  Body body;
  if (jsonx::Unmarshal(*bytes, &body, jsonx::Lenient()) || body.generation_id.empty()) return std::nullopt;
  return body.generation_id;
}

}  // namespace zarnud::voicesd
