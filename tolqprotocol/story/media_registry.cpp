/*
 * Ties the media registry to its JSON form, fills in missing contexts and checks the required
 * members of each asset. Stamp alters the registry while Validate only reads it. Validate does not
 * look at context, so skipping Stamp goes unreported there; it has to run before encoding if
 * context is to be written as an object.
 */
#include "tolqprotocol/story/media_registry.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

// Entries without an option are written whatever their value: the first eight and
// revenueCeilingUSD. The rest are left out when unset, strings through kEmpty, numbers and flags
// through kZero. A new member needs the option that fits its type.
const jsonx::RecordDesc& MediaAsset::JsonFields() {
  using A = MediaAsset;
  constexpr unsigned kEmpty = jsonx::kOmitEmpty;
  constexpr unsigned kZero = jsonx::kOmitZero;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &A::id),
      jsonx::Field("type", &A::type),
      jsonx::Field("path", &A::path),
      jsonx::Field("format", &A::format),
      jsonx::Field("sizeBytes", &A::size_bytes),
      jsonx::Field("createdAt", &A::created_at),
      jsonx::Field("provider", &A::provider),
      jsonx::Field("context", &A::context),
      jsonx::Field("providerModel", &A::provider_model, kEmpty),
      jsonx::Field("modelId", &A::model_id, kEmpty),
      jsonx::Field("modelRepo", &A::model_repo, kEmpty),
      jsonx::Field("modelVendor", &A::model_vendor, kEmpty),
      jsonx::Field("modelVersion", &A::model_version, kEmpty),
      jsonx::Field("checkpoint", &A::checkpoint, kEmpty),
      jsonx::Field("licenseId", &A::license_id, kEmpty),
      jsonx::Field("licenseUrl", &A::license_url, kEmpty),
      jsonx::Field("commercialUse", &A::commercial_use, kEmpty),
      jsonx::Field("revenueCeilingUSD", &A::revenue_ceiling_usd),
      jsonx::Field("attributionRequired", &A::attribution_required, kZero),
      jsonx::Field("attributionText", &A::attribution_text, kEmpty),
      jsonx::Field("outputOwnedByUser", &A::output_owned_by_user, kZero),
      jsonx::Field("responsibleUseNoticeRequired", &A::responsible_use_notice_required, kZero),
      jsonx::Field("prompt", &A::prompt, kEmpty),
      jsonx::Field("mood", &A::mood, kEmpty),
      jsonx::Field("tempo", &A::tempo, kEmpty),
      jsonx::Field("style", &A::style, kEmpty),
      jsonx::Field("durationSeconds", &A::duration_seconds, kZero),
      jsonx::Field("sampleRate", &A::sample_rate, kZero),
      jsonx::Field("generatedAt", &A::generated_at, kEmpty),
      jsonx::Field("traceId", &A::trace_id, kEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& MediaRegistry::JsonFields() {
  // Without an omit option, a registry with no assets still writes its "assets" member.
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("assets", &MediaRegistry::assets)});
  return *d;
}

void MediaRegistry::Stamp() {
  for (MediaAsset& asset : assets) {
    // Fills only absent contexts, so existing details are kept and a second run changes nothing.
    if (!asset.context) asset.context.emplace();
  }
}

base::Error MediaRegistry::Validate() const {
  // Indexes in messages count from 0, and an empty registry passes. Within an asset the order
  // below decides the message: one lacking both id and path is reported for id.
  for (size_t i = 0; i < assets.size(); ++i) {
    const MediaAsset& a = assets[i];
    if (a.id.empty()) return Nonconform("assets[%d].id is required", i);
    if (a.type.empty()) return Nonconform("assets[%d].type is required", i);
    if (a.path.empty()) return Nonconform("assets[%d].path is required", i);
    if (a.format.empty()) return Nonconform("assets[%d].format is required", i);
    if (a.created_at.empty()) return Nonconform("assets[%d].createdAt is required", i);
    if (a.provider.empty()) return Nonconform("assets[%d].provider is required", i);
    // Zero is accepted, so an asset whose size was never set passes with its default of 0.
    if (a.size_bytes < 0) {
      return Nonconform("assets[%d].sizeBytes is %d; the schema declares a minimum of 0", i, a.size_bytes);
    }
  }
  return base::Error();
}

}  // namespace tolq
