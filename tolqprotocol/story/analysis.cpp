/*
 * Reads, writes and checks the analysis envelope. Decoding splits one JSON object into a typed
 * provenance and free-form body values; encoding merges both into a single name-sorted map.
 * Neither direction applies the conformance rules: those are in Validate, so an envelope can
 * decode cleanly and still be refused there. Validate in turn relies on StoryData, which re-reads
 * one free-form input member as a typed record. The JsonFields tables give jsonx the member names,
 * their order and which members may be left out.
 */
#include "tolqprotocol/story/analysis.h"

#include <map>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

constexpr std::string_view kStoryDataKey = "story_data";

using RawMembers = std::map<std::string, jsonx::RawValue>;

// Digits and 22 of the 26 capital letters pass, which makes 32 characters; lower case is refused.
bool IsCrockfordUpper(char c) {
  if (c >= '0' && c <= '9') return true;
  if (c < 'A' || c > 'Z') return false;
  return c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// ^<prefix>[...]{n}$ with the given character class.
bool Matches(std::string_view s, std::string_view prefix, size_t n, bool (*in_class)(char)) {
  // The exact length is tested first, so the later substr cannot start past the end and the tail
  // has n characters. With "change_" and 26, only a text of 33 characters gets further.
  if (s.size() != prefix.size() + n || s.substr(0, prefix.size()) != prefix) return false;
  for (char c : s.substr(prefix.size())) {
    if (!in_class(c)) return false;
  }
  return true;
}

}  // namespace

const jsonx::RecordDesc& AnalysisPromptBytes::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends. Initialising a function-local static is thread-safe.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("system", &AnalysisPromptBytes::system, jsonx::kOmitZero),
      jsonx::Field("user", &AnalysisPromptBytes::user, jsonx::kOmitZero),
      jsonx::Field("schema", &AnalysisPromptBytes::schema, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& AnalysisMadeBy::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider", &AnalysisMadeBy::provider),
      jsonx::Field("model", &AnalysisMadeBy::model),
      jsonx::Field("producer_version", &AnalysisMadeBy::producer_version, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& AnalysisStoryData::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("change_id", &AnalysisStoryData::change_id),
      jsonx::Field("sha256", &AnalysisStoryData::sha256),
  });
  return *d;
}

// These labels differ from the JSON names on purpose of output only: they appear in the %+v text
// of StoryData's error, which the tests compare word for word.
void AnalysisStoryData::FormatFields(base::FieldSink& sink) const {
  sink.Add("ChangeID", change_id);
  sink.Add("SHA256", sha256);
}

const jsonx::RecordDesc& AnalysisProvenance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("input", &AnalysisProvenance::input),
      jsonx::Field("fingerprint", &AnalysisProvenance::fingerprint),
      // A present record whose three sizes are 0 is empty and left out too.
      jsonx::Field("prompt_bytes", &AnalysisProvenance::prompt_bytes, jsonx::kOmitEmpty),
      jsonx::Field("made_by", &AnalysisProvenance::made_by, jsonx::kOmitZero),
  });
  return *d;
}

base::Result<std::optional<AnalysisStoryData>> AnalysisProvenance::StoryData() const {
  auto it = input.find(std::string(kStoryDataKey));
  // Absence is a success holding an empty optional. A member that is present but null does not
  // stop here.
  if (it == input.end()) return std::optional<AnalysisStoryData>();
  // The member is re-read from its encoding: its two names match without
  // regard to case, and any other member is refused.
  AnalysisStoryData ref;
  base::Result<std::string> text = jsonx::Marshal(it->second);
  // When Marshal failed, its error is carried on and the missing text is never dereferenced.
  base::Error err = text.ok() ? jsonx::Unmarshal(*text, &ref, jsonx::CaseInsensitiveKnownOnly()) : text.error();
  if (err) return Nonconform("analysis input %s: %v", kStoryDataKey, err.message());
  // A null member decodes without error and leaves both strings empty, so the length test in
  // Matches is what refuses it.
  if (!Matches(ref.change_id, "change_", 26, IsCrockfordUpper) || !Matches(ref.sha256, "sha256:", 64, IsLowerHex)) {
    return Nonconform("analysis input %s needs a ledger change id and a sha256 digest, got %+v", kStoryDataKey, ref);
  }
  return std::optional<AnalysisStoryData>(std::move(ref));
}

base::Error AnalysisArtifact::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions&) {
  RawMembers members;
  // Each member is kept as raw text at first, so that the provenance and each body value can be
  // decoded separately and fail with their own prefix. The caller's options are ignored in favour
  // of strict reading.
  if (base::Error err = jsonx::Unmarshal(text, &members, jsonx::Strict())) return err;
  provenance.reset();
  if (auto it = members.find(std::string(kProvenanceKey)); it != members.end()) {
    // A null value decodes to an empty provenance, which Validate refuses.
    AnalysisProvenance p;
    if (base::Error err = jsonx::Unmarshal(it->second.text, &p, jsonx::Strict())) {
      return base::Errorf("decoding %s: %w", kProvenanceKey, err);
    }
    provenance = std::move(p);
    // What remains must be body keys only; with the reserved member left in, MarshalJSON and
    // Validate would both refuse the result.
    members.erase(it);
  }
  body.clear();
  for (const auto& [name, raw] : members) {
    JsonValue value;
    // A number beyond the range of a double, such as 1e400, fails here and is reported with its
    // key.
    if (base::Error err = jsonx::Unmarshal(raw.text, &value, jsonx::Strict())) {
      return base::Errorf("decoding body key %q: %w", name, err);
    }
    body.emplace(name, std::move(value));
  }
  return base::Error();
}

base::Error AnalysisArtifact::MarshalJSON(std::string* out) const {
  // Must come before the merge: the provenance is assigned under the same name below and would
  // silently replace the body's value.
  if (body.count(std::string(kProvenanceKey)) != 0) {
    return base::Errorf("tolq: analysis body carries %s, which the envelope models; it is not a body key",
                        kProvenanceKey);
  }
  // One object of every member sorted by name: "_provenance" takes its
  // place among the body keys.
  RawMembers members;
  for (const auto& [name, value] : body) {
    base::Result<std::string> text = jsonx::Marshal(value);
    if (!text.ok()) return text.error();
    members[name].text = std::move(*text);
  }
  if (provenance) {
    base::Result<std::string> text = jsonx::Marshal(*provenance);
    if (!text.ok()) return text.error();
    members[std::string(kProvenanceKey)].text = std::move(*text);
  }
  base::Result<std::string> text = jsonx::Marshal(members);
  // The output is assigned only after every step has succeeded, so a failure leaves the caller's
  // string untouched.
  if (!text.ok()) return text.error();
  *out = std::move(*text);
  return base::Error();
}

base::Error AnalysisArtifact::Validate() const {
  // Has to be the first rule, because the later ones dereference provenance.
  if (!provenance) {
    return Nonconform(
        "analysis artifact carries no %s; without it staleness is undecidable, and a new artifact must not be "
        "undecidable",
        kProvenanceKey);
  }
  if (provenance->input.empty()) {
    return Nonconform("analysis provenance declares no input; the fingerprint is a hash over it");
  }
  if (provenance->fingerprint.empty()) return Nonconform("analysis provenance declares no fingerprint");
  // Decoding never puts this key into the body, but code that edits body directly can.
  if (body.count(std::string(kProvenanceKey)) != 0) {
    return Nonconform("analysis body carries %s, which the envelope models", kProvenanceKey);
  }
  if (provenance->made_by && (provenance->made_by->provider.empty() || provenance->made_by->model.empty())) {
    return Nonconform("analysis provenance made_by names no provider or no model");
  }
  // Only the error matters here; an absent reference passes.
  base::Result<std::optional<AnalysisStoryData>> ref = provenance->StoryData();
  if (!ref.ok()) return ref.error();
  return base::Error();
}

std::vector<std::string> AnalysisArtifact::BodyKeys() const {
  std::vector<std::string> keys;
  keys.reserve(body.size());
  for (const auto& member : body) keys.push_back(member.first);
  return keys;
}

}  // namespace tolq
