/*
 * Decodes the tool's entity and edge listings into GraphListing values. Each parse function fills
 * a private response record, whose field table tells the JSON reader which member goes where, then
 * settles the total and moves the items out. The records live only for the length of one call, so
 * the caller owns all it receives.
 */
#include "zarnu-tui/internal/cli/graph_response.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tui::cli {

namespace {

// The counts start at zero, so an output without them looks the same as one that reports zero;
// totalOf relies on this.
struct GraphMetadata {
  int64_t total_count = 0;
  int64_t returned_count = 0;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once, on the first call, and never freed, so the returned reference stays valid until
    // the process ends. Initialisation of a local static is thread-safe.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("total_count", &GraphMetadata::total_count),
        jsonx::Field("returned_count", &GraphMetadata::returned_count),
    });
    return *d;
  }
};

struct EntitiesResponse {
  std::vector<GraphEntity> entities;
  int64_t total = 0;
  GraphMetadata metadata;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("entities", &EntitiesResponse::entities),
        jsonx::Field("total", &EntitiesResponse::total),
        jsonx::Field("metadata", &EntitiesResponse::metadata),
    });
    return *d;
  }
};

struct RelationshipsResponse {
  std::vector<GraphRelationship> relationships;
  int64_t total = 0;
  GraphMetadata metadata;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("relationships", &RelationshipsResponse::relationships),
        jsonx::Field("total", &RelationshipsResponse::total),
        jsonx::Field("metadata", &RelationshipsResponse::metadata),
    });
    return *d;
  }
};

// Zero means "not given". With total_count 0, total 12 and 10 items listed the result is 12; with
// both counts 0 it is 10. An empty graph still comes out as 0 through the last step.
int64_t totalOf(const GraphMetadata& metadata, int64_t total, size_t listed) {
  if (metadata.total_count != 0) return metadata.total_count;
  if (total != 0) return total;
  return static_cast<int64_t>(listed);
}

}  // namespace

// Defined here because the header only forward-declares RecordDesc, which spares its users the
// JSON library's header.
const jsonx::RecordDesc& GraphEntity::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &GraphEntity::id),
      jsonx::Field("type", &GraphEntity::type),
      jsonx::Field("name", &GraphEntity::name),
  });
  return *d;
}

const jsonx::RecordDesc& GraphRelationship::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &GraphRelationship::id),
      jsonx::Field("type", &GraphRelationship::type),
      jsonx::Field("from_id", &GraphRelationship::from_id),
      jsonx::Field("to_id", &GraphRelationship::to_id),
  });
  return *d;
}

base::Result<GraphListing<GraphEntity>> parseGraphEntities(std::string_view output) {
  EntitiesResponse r;
  if (base::Error err = jsonx::Unmarshal(output, &r)) return base::Errorf("failed to parse graph entities: %w", err);
  GraphListing<GraphEntity> listing;
  // The total must be settled before the move below: afterwards the vector's size no longer tells
  // how many items were listed, and the fallback would be wrong.
  listing.total = totalOf(r.metadata, r.total, r.entities.size());
  listing.items = std::move(r.entities);
  return listing;
}

base::Result<GraphListing<GraphRelationship>> parseGraphRelationships(std::string_view output) {
  RelationshipsResponse r;
  if (base::Error err = jsonx::Unmarshal(output, &r)) {
    return base::Errorf("failed to parse graph relationships: %w", err);
  }
  GraphListing<GraphRelationship> listing;
  listing.total = totalOf(r.metadata, r.total, r.relationships.size());
  listing.items = std::move(r.relationships);
  return listing;
}

}  // namespace tui::cli
