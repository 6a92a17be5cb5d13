// MediaRegistry is the package's media registry, media.json (kind "media",
// durable): the media files the package holds, with their provenance and
// licence terms. It is written through the document handle, which stamps a
// copy before validating and writing it: every asset without a production
// context gets an empty one, so "context" is always written as an object.
//
// A plain value; safe to copy, and safe to read from several threads while no
// one changes it.
//
//   base::Error err = tolq::UpdateOrCreate<tolq::MediaRegistry>(ctx, root, "",
//       [&](tolq::MediaRegistry* m) { m->assets.push_back(asset); return base::Error(); });
#ifndef TOLQPROTOCOL_STORY_MEDIA_REGISTRY_H_
#define TOLQPROTOCOL_STORY_MEDIA_REGISTRY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/story/json_value.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One media file of the package.
struct MediaAsset {
  std::string id;                                // "id": required
  std::string type;                              // "type": the kind of media, required
  std::string path;                              // "path": the file's path in the package, required
  std::string format;                            // "format": the file format, required
  int64_t size_bytes = 0;                        // "sizeBytes": at least 0
  std::string created_at;                        // "createdAt": required
  std::string provider;                          // "provider": required
  std::optional<JsonObject> context;             // "context": free-form details; absent is written {}
  std::string provider_model;                    // "providerModel", omitted when empty
  std::string model_id;                          // "modelId", omitted when empty
  std::string model_repo;                        // "modelRepo", omitted when empty
  std::string model_vendor;                      // "modelVendor", omitted when empty
  std::string model_version;                     // "modelVersion", omitted when empty
  std::string checkpoint;                        // "checkpoint", omitted when empty
  std::string license_id;                        // "licenseId", omitted when empty
  std::string license_url;                       // "licenseUrl", omitted when empty
  std::string commercial_use;                    // "commercialUse", omitted when empty
  std::optional<int64_t> revenue_ceiling_usd;    // "revenueCeilingUSD": null when absent
  bool attribution_required = false;             // "attributionRequired", omitted when false
  std::string attribution_text;                  // "attributionText", omitted when empty
  bool output_owned_by_user = false;             // "outputOwnedByUser", omitted when false
  bool responsible_use_notice_required = false;  // "responsibleUseNoticeRequired", omitted when false
  std::string prompt;                            // "prompt", omitted when empty
  std::string mood;                              // "mood", omitted when empty
  std::string tempo;                             // "tempo", omitted when empty
  std::string style;                             // "style", omitted when empty
  double duration_seconds = 0;                   // "durationSeconds", omitted when zero
  int64_t sample_rate = 0;                       // "sampleRate", omitted when zero
  std::string generated_at;                      // "generatedAt", omitted when empty
  std::string trace_id;                          // "traceId", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

struct MediaRegistry {
  std::vector<MediaAsset> assets;  // "assets": always written as a list

  static const jsonx::RecordDesc& JsonFields();

  // Gives every asset without a context an empty one. The handle applies it
  // to the copy it writes; the caller's registry is left as it was.
  void Stamp();

  // The first failing rule, assets in list order, wrapping ErrNotConform():
  // id, type, path, format, createdAt and provider present, sizeBytes not
  // negative ("assets[1].provider is required"). Identifiers, paths and the
  // optional members are not examined.
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_MEDIA_REGISTRY_H_
