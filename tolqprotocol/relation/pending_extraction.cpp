/*
 * Reads extraction records out of committed story data and derives the choices that can be offered
 * for the pending ones. ReadPendingExtraction loads the files, sorts records into one list per
 * type through readExtraction, and then computes endpoint and classification offers from those
 * lists, so the lists must be filled first. ReadBoundReferences uses the same record loader but
 * keeps references by the identity they name. Both are strict: a record that does not decode,
 * validate or sit at its own path fails the whole read and is not skipped.
 */
#include "tolqprotocol/relation/pending_extraction.h"

#include <algorithm>

#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/classification_links.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

namespace {

// Each folder ends in a slash, so a file's id starts exactly at folder.size() and a folder whose
// name merely begins the same way does not match.
constexpr std::string_view kEntityFolder = "story/entity/appearance/";
constexpr std::string_view kObjectFolder = "story/object/appearance/";
constexpr std::string_view kLocationFolder = "story/location/appearance/";
constexpr std::string_view kReferenceFolder = "story/reference/";
constexpr std::string_view kRelationFolder = "story/relation/candidate/";

// Lets appendPending work on any record type without knowing its fields; the five types used here
// all have id and status.
template <class T>
std::pair<std::string, std::string> idAndStatus(const T& record) {
  return {record.id, record.status};
}

template <class T>
void sortByID(std::vector<T>& list) {
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

// Whether path lies directly in folder (its record files) and is JSON.
bool claimFile(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && path.ends_with(".json");
}

// The committed files as a shared file map.
StoryFileMap committedFiles(CommittedStoryData& data) { return shareStoryFiles(std::move(data.files)); }

}  // namespace

template <class T>
base::Error appendPending(std::vector<T>& list, bool pending_only, std::string_view path, std::string_view prefix,
                          std::string_view bytes,
                          const std::function<std::pair<std::string, std::string>(const T&)>& id_and_status) {
  T record;
  // This runs before the pending filter, so a broken record fails the read even if its status
  // would have left it out.
  if (jsonx::Unmarshal(bytes, &record) || record.Validate()) {
    return base::Errorf("%w: invalid committed extraction record %s", ErrNotConform(), path);
  }
  auto [id, status] = id_and_status(record);
  // The path is rebuilt from the folder and the record's id and must match in full. A record
  // copied under another name or placed in a subfolder is refused, so one id cannot be loaded
  // twice from one folder.
  if (path != std::string(prefix) + id + ".json") {
    return base::Errorf("%w: extraction record %s is not at its ID's path", ErrNotConform(), path);
  }
  if (!pending_only || status == "pending") list.push_back(std::move(record));
  return base::Error();
}

using IDAndStatus = std::pair<std::string, std::string>;
// The template's body lives in this source file, so code elsewhere can link only to the types
// instantiated here. A further record type needs its own line.
template base::Error appendPending<EntityAppearance>(std::vector<EntityAppearance>&, bool, std::string_view,
                                                     std::string_view, std::string_view,
                                                     const std::function<IDAndStatus(const EntityAppearance&)>&);
template base::Error appendPending<ObjectAppearance>(std::vector<ObjectAppearance>&, bool, std::string_view,
                                                     std::string_view, std::string_view,
                                                     const std::function<IDAndStatus(const ObjectAppearance&)>&);
template base::Error appendPending<LocationAppearance>(std::vector<LocationAppearance>&, bool, std::string_view,
                                                       std::string_view, std::string_view,
                                                       const std::function<IDAndStatus(const LocationAppearance&)>&);
template base::Error appendPending<Reference>(std::vector<Reference>&, bool, std::string_view, std::string_view,
                                              std::string_view, const std::function<IDAndStatus(const Reference&)>&);
template base::Error appendPending<RelationCandidate>(std::vector<RelationCandidate>&, bool, std::string_view,
                                                      std::string_view, std::string_view,
                                                      const std::function<IDAndStatus(const RelationCandidate&)>&);

const jsonx::RecordDesc& EntityClassificationOffer::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("appearanceId", &EntityClassificationOffer::appearance_id),
      jsonx::Field("classifiedAppearanceIds", &EntityClassificationOffer::classified_appearance_ids),
  });
  return *d;
}

const jsonx::RecordDesc& PendingExtraction::JsonFields() {
  using P = PendingExtraction;
  // The strings are the JSON member names clients see, so renaming a C++ field leaves the output
  // unchanged while changing a string does not.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("entityAppearances", &P::entity_appearances),
      jsonx::Field("objectAppearances", &P::object_appearances),
      jsonx::Field("locationAppearances", &P::location_appearances),
      jsonx::Field("references", &P::references),
      jsonx::Field("relations", &P::relations),
      jsonx::Field("relationEndpoints", &P::relation_endpoints),
      jsonx::Field("entityClassifications", &P::entity_classifications),
  });
  return *d;
}

// Fills the five record lists and leaves the two offer lists empty; ReadPendingExtraction adds
// those.
base::Result<PendingExtraction> readExtraction(const StoryFileMap& files, bool pending_only) {
  PendingExtraction out;
  for (auto it = files.lower_bound("story/"); it != files.end() && it->first.starts_with("story/"); ++it) {
    const std::string& path = it->first;
    const std::string_view bytes = it->second;
    if (!path.ends_with(".json")) continue;
    // Starts as success and stays so for JSON files outside the five folders, such as profiles and
    // the index, which are passed over here.
    base::Error err;
    if (claimFile(path, kEntityFolder)) {
      err = appendPending<EntityAppearance>(out.entity_appearances, pending_only, path, kEntityFolder, bytes,
                                            idAndStatus<EntityAppearance>);
    } else if (claimFile(path, kObjectFolder)) {
      err = appendPending<ObjectAppearance>(out.object_appearances, pending_only, path, kObjectFolder, bytes,
                                            idAndStatus<ObjectAppearance>);
    } else if (claimFile(path, kLocationFolder)) {
      err = appendPending<LocationAppearance>(out.location_appearances, pending_only, path, kLocationFolder, bytes,
                                              idAndStatus<LocationAppearance>);
    } else if (claimFile(path, kReferenceFolder)) {
      err =
          appendPending<Reference>(out.references, pending_only, path, kReferenceFolder, bytes, idAndStatus<Reference>);
    } else if (claimFile(path, kRelationFolder)) {
      err = appendPending<RelationCandidate>(out.relations, pending_only, path, kRelationFolder, bytes,
                                             idAndStatus<RelationCandidate>);
    }
    // The first bad record in path order ends the read, and the lists gathered so far are
    // discarded.
    if (err) return err;
  }
  // The result is ordered by id, so callers do not depend on the order of the file map.
  sortByID(out.entity_appearances);
  sortByID(out.object_appearances);
  sortByID(out.location_appearances);
  sortByID(out.references);
  sortByID(out.relations);
  return out;
}

std::vector<EntityClassificationOffer> entityClassificationOffers(const StoryFileMap& files,
                                                                  const std::vector<EntityAppearance>& pending) {
  std::vector<std::string> candidates;
  for (const auto& [path, bytes] : files) {
    for (std::string_view folder : {kObjectFolder, kLocationFolder}) {
      if (path.starts_with(folder) && path.ends_with(".json")) {
        // Cuts the id out of the path, where 5 is the length of ".json". For
        // "story/object/appearance/obj1.json" the folder has 24 characters and the path 33, so 4
        // are taken from position 24, giving "obj1".
        candidates.push_back(path.substr(folder.size(), path.size() - folder.size() - 5));
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  // std::unique removes just neighbouring duplicates, so it depends on the sort above. An id found
  // in both folders is then offered once.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<EntityClassificationOffer> out;
  // Prepared once from the files and shared by every pair tested below, so it is not rebuilt for
  // each entity and candidate.
  const SceneEvidenceCheck check = preparedSceneEvidenceCheck(files);
  for (const EntityAppearance& entity : pending) {
    // Classification links an entity appearance to an object or location appearance, so entities
    // of another kind get no offer.
    if (entity.entity_kind != "non_person") continue;
    EntityClassificationOffer offer{entity.id, {}};
    for (const std::string& id : candidates) {
      if (validEntityClassificationLinkEvidence(files, entity, id, check))
        offer.classified_appearance_ids.push_back(id);
    }
    // An entity with no fitting appearance is left out, so each offer returned has at least one id
    // to choose from.
    if (!offer.classified_appearance_ids.empty()) out.push_back(std::move(offer));
  }
  return out;
}

base::Result<PendingExtraction> ReadPendingExtraction(const base::Context& ctx, const std::string& root) {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, root);
  if (!data.ok()) return data.error();
  // Moves the files out of data, so data->files must not be read after this line.
  const StoryFileMap files = committedFiles(*data);
  base::Result<PendingExtraction> out = readExtraction(files, true);
  if (!out.ok()) return out.error();
  // Only pending relations and entities are in these lists, so decided ones get no offers. The
  // file map passed along is still the full one, because bound claims are what an endpoint offer
  // is made from.
  out->relation_endpoints = relationEndpointOffers(&files, out->relations);
  out->entity_classifications = entityClassificationOffers(files, out->entity_appearances);
  return out;
}

base::Result<std::vector<Reference>> ReadBoundReferences(const base::Context& ctx, const std::string& root,
                                                         std::string_view identity_id) {
  // The identity is checked before the disk is touched, so a malformed id gives an error even for
  // a root without story data.
  if (!ValidateEntityID(identity_id, "character_") && !ValidateEntityID(identity_id, "object_") &&
      !ValidateEntityID(identity_id, "location_")) {
    return base::Errorf("%w: %q is not a character, object or location", ErrInvalidEntityID(), identity_id);
  }
  base::Result<struct stat> ledger = base::Fs().Stat(root + "/story/ledger.json");
  // A missing ledger means no references and gives an empty list, not an error. Other stat
  // failures do not return here and go on to the full read.
  if (!ledger.ok() && base::Is(ledger.error(), base::ErrNotExist())) return std::vector<Reference>{};
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, root);
  if (!data.ok()) return data.error();
  std::vector<Reference> all;
  // Starts at the first path in the reference folder and stops at the first one past it, so other
  // records are not decoded.
  for (auto it = data->files.lower_bound(std::string(kReferenceFolder));
       it != data->files.end() && it->first.starts_with(kReferenceFolder); ++it) {
    if (!it->first.ends_with(".json")) continue;
    // Passes false so that references of any status are loaded. They are all validated before the
    // identity is compared, so a broken reference to another identity fails this call too.
    if (base::Error err =
            appendPending<Reference>(all, false, it->first, kReferenceFolder, it->second, idAndStatus<Reference>)) {
      return err;
    }
  }
  std::vector<Reference> out;
  for (Reference& r : all) {
    // Selection is by the referent id alone. The record is moved out of the temporary list, which
    // is not used again.
    if (r.referent_id == identity_id) out.push_back(std::move(r));
  }
  sortByID(out);
  return out;
}

}  // namespace tolq
