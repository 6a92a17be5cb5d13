/*
 * Recognises, lists and stages the graph assertions that record an object as a member of a group.
 * decodeObjectMembership is the one place that decides what counts as a membership, and both the
 * committed listing and the duplicate search before staging go through it. Staging writes the same
 * shape that the decoder accepts, so a change to one must be matched in the other.
 * requireIndexedObjectKind is a separate guard that verdict code uses before it binds to a group
 * or an individual.
 */
#include "tolqprotocol/decision/object_membership.h"

#include <algorithm>
#include <map>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

const jsonx::RecordDesc& ObjectMembership::JsonFields() {
  using M = ObjectMembership;
  // Built on first use and deliberately not freed, so references to it stay valid until the
  // process ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("memberId", &M::member_id),
      jsonx::Field("groupId", &M::group_id),
      jsonx::Field("assertionId", &M::assertion_id),
      jsonx::Field("appearanceId", &M::appearance_id),
      jsonx::Field("actionSeq", &M::action_seq),
  });
  return *d;
}

namespace {

// The trailing slash matters: paths are formed by appending the ID directly to this prefix.
constexpr std::string_view kAssertionDir = "graph/assertion/";
constexpr std::string_view kMemberLabel = "member_of";

// The body's "label" when it is a string.
std::optional<std::string> bodyLabel(const jsonx::RawValue& body) {
  std::map<std::string, jsonx::RawValue> members;
  // Unmarshal yields an error that tests true on failure, so a body that is empty or no object of
  // members gives no label and is not reported as an error.
  if (body.empty() || jsonx::Unmarshal(body.text, &members)) return std::nullopt;
  auto it = members.find("label");
  std::string label;
  if (it == members.end() || jsonx::Unmarshal(it->second.text, &label)) return std::nullopt;
  return label;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Dereferences evidence and takes its first entry unchecked, so it may be given only assertions
// that decodeObjectMembership returned.
ObjectMembership membershipOf(const GraphAssertion& a) {
  return ObjectMembership{a.from, a.to, a.id, a.evidence->front(), a.authored_action_seq};
}

}  // namespace

base::Result<std::optional<GraphAssertion>> decodeObjectMembership(std::string_view path, std::string_view bytes) {
  if (path.substr(0, kAssertionDir.size()) != kAssertionDir || !endsWith(path, ".json")) {
    return std::optional<GraphAssertion>();
  }
  GraphAssertion a;
  // The ID is compared last, once the document has decoded and validated: an assertion with ID
  // edge_x must lie at graph/assertion/edge_x.json.
  if (jsonx::Unmarshal(bytes, &a) || a.Validate() || path != std::string(kAssertionDir) + a.id + ".json") {
    return Nonconform("invalid committed graph assertion %s", path);
  }
  // Failing any of these tests means another kind of assertion, not a broken one. The evidence
  // rule below therefore applies only to assertions already known to be memberships.
  const bool membership = a.origin == "authored" && bodyLabel(a.body) == std::string(kMemberLabel) &&
                          ValidateObjectID(a.from) && ValidateObjectID(a.to);
  if (!membership) return std::optional<GraphAssertion>();
  if (!a.evidence.has_value() || a.evidence->size() != 1 || !ValidateEntityID(a.evidence->front(), "appear_")) {
    return Nonconform("object membership %s does not cite one appearance", a.id);
  }
  return std::optional<GraphAssertion>(std::move(a));
}

base::Result<std::vector<ObjectMembership>> ReadObjectMemberships(const base::Context& ctx, const std::string& root) {
  base::Result<CommittedStoryData> data = readCommittedStoryDataWith(
      ctx, root, [](const std::string& path) { return path.rfind("graph/", 0) == 0; }, nullptr);
  if (!data.ok()) return data.error();
  std::vector<ObjectMembership> out;
  for (const auto& [path, bytes] : data->files) {
    // Applies the read's own filter again, so a file outside graph/ that the read may return is
    // skipped.
    if (path.rfind("graph/", 0) != 0) continue;
    base::Result<std::optional<GraphAssertion>> m = decodeObjectMembership(path, bytes);
    if (!m.ok()) return m.error();
    if (m->has_value()) out.push_back(membershipOf(**m));
  }
  std::sort(out.begin(), out.end(),
            [](const ObjectMembership& a, const ObjectMembership& b) { return a.assertion_id < b.assertion_id; });
  return out;
}

base::Error requireIndexedObjectKind(const StoryDataDraft* draft, const StoryIndex& index, std::string_view id,
                                     std::string_view kind) {
  // Reported as a change and not as a malformed document, and tested before the profile is read.
  if (std::find(index.objects.begin(), index.objects.end(), id) == index.objects.end()) {
    return base::Errorf("%w: object %s is absent from the story index", ErrChanged(), id);
  }
  base::Result<ObjectProfile> profile = ReadStoryDraftDocument<ObjectProfile>(draft, id);
  if (!profile.ok()) return profile.error();
  if (base::Error err = profile->Validate()) return err;
  if (profile->identity_kind != kind) return Nonconform("object %s is not an %s object", id, kind);
  return base::Error();
}

base::Error stageObjectMembership(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& files,
                                  const ObjectAppearance& appearance, int64_t seq,
                                  const ObjectAppearanceAdjudication& adjudication) {
  // Empty until the appearance is bound, so binding has to come before this call.
  const std::string& member = appearance.object_id;
  const std::string& group = adjudication.proposal.group_object_id;
  // The map is ordered by path, so the assertions lie side by side: start at the first path not
  // below the prefix and stop at the first that lacks it.
  for (auto it = files.lower_bound(std::string(kAssertionDir)); it != files.end(); ++it) {
    if (it->first.rfind(kAssertionDir, 0) != 0) break;
    base::Result<std::optional<GraphAssertion>> m = decodeObjectMembership(it->first, it->second.str());
    if (!m.ok()) return m.error();
    // The pair is already recorded, possibly citing another appearance, so the decision adds
    // nothing and its own assertion ID goes unused.
    if (m->has_value() && (*m)->from == member && (*m)->to == group) return base::Error();
  }
  GraphAssertion a;
  a.schema_version = "2.0.0";
  a.id = adjudication.assertion_id;
  a.type = "ner_relation";
  a.origin = "authored";
  a.from = member;
  a.to = group;
  // Exactly one entry, as the decoder demands when the assertion is read back.
  a.evidence = std::vector<std::string>{appearance.id};
  a.body.text = R"({"label":"member_of"})";
  a.authored_action_seq = seq;
  // Reached only when no membership of this pair exists, so a taken path belongs to some other
  // assertion, which must not be overwritten.
  if (files.count(std::string(kAssertionDir) + a.id + ".json") != 0) {
    return base::Errorf("%w: membership assertion ID already exists", ErrAlreadyExists());
  }
  return stageDecisionDocument(ctx, draft, a.id, a);
}

}  // namespace tolq
