// Attribution: where a stored value came from. Attributed<T> carries a value
// with its source (a deterministic measurement, a language model, a
// derivation from other artifacts, or nothing), a confidence grade,
// references to its evidence and, for model output, the model.
// ValidateAttribution holds the rules for which combinations are legal; its
// errors are plain errors that do not wrap ErrNotConform(), so a document
// that validates an attributed member wraps them itself.
//
// Attributed<T> is instantiated for the value types the system stores in
// this form: text, whole numbers, real numbers and lists of text.
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them.
//
//   tolq::Attributed<std::string> logline{"A thief returns.", "llm", "medium", {}, "model-x"};
//   if (base::Error err = logline.Validate()) { ... }
#ifndef TOLQPROTOCOL_STORY_ATTRIBUTION_H_
#define TOLQPROTOCOL_STORY_ATTRIBUTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One artifact an attributed value rests on.
struct EvidenceRef {
  std::string ref;       // "ref": what the value rests on (a scene, a character, a named collection)
  std::string citation;  // "citation": a human-readable citation of it

  static const jsonx::RecordDesc& JsonFields();

  bool operator==(const EvidenceRef&) const = default;
};

// A value with its attribution. The attribution rules never look at value.
template <class T>
struct Attributed {
  T value{};                          // "value"
  std::string source;                 // "source": "deterministic", "llm", "derived" or "none"
  std::string confidence;             // "confidence": "high", "medium", "low" or "none"
  std::vector<EvidenceRef> evidence;  // "evidence", omitted when empty
  std::string model;                  // "model", omitted when empty

  // Members written in the order above.
  static const jsonx::RecordDesc& JsonFields();

  // ValidateAttribution of source, confidence, model and the number of
  // evidence references.
  base::Error Validate() const;

  // Whether something produced the value: source is neither empty nor
  // "none".
  bool Produced() const { return !source.empty() && source != "none"; }

  bool operator==(const Attributed&) const = default;
};

// The attribution rules, by source (compared exactly):
//   ""             always fails;
//   "llm"          requireGradedConfidence;
//   "none"         confidence must be "none";
//   "derived"      requireGradedConfidence, at least one evidence reference,
//                  no model;
//   "deterministic" confidence "high", no model;
//   anything else  fails as unrecognised.
// Nothing else is examined. The first failure is returned.
base::Error ValidateAttribution(std::string_view source, std::string_view confidence, std::string_view model,
                                int64_t evidence_count);

// The confidence test of the producing sources ("llm", "derived"): "high",
// "medium" and "low" pass; "none" and any other text fail.
base::Error requireGradedConfidence(std::string_view source, std::string_view confidence);

extern template struct Attributed<std::string>;
extern template struct Attributed<int64_t>;
extern template struct Attributed<double>;
extern template struct Attributed<std::vector<std::string>>;

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_ATTRIBUTION_H_
