/*
 * Decides which combinations of source, confidence, model and evidence count are legal, and
 * describes the attributed records to jsonx. Attributed<T>::Validate passes only that metadata to
 * ValidateAttribution, which branches on the source; the "llm" and "derived" branches share
 * requireGradedConfidence. The template members are defined here, so the instantiations at the end
 * supply them to other translation units.
 */
#include "tolqprotocol/story/attribution.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& EvidenceRef::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("ref", &EvidenceRef::ref),
      jsonx::Field("citation", &EvidenceRef::citation),
  });
  return *d;
}

// Each T gets its own static table. Source and confidence have no omit flag, unlike evidence and
// model.
template <class T>
const jsonx::RecordDesc& Attributed<T>::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("value", &Attributed::value),
      jsonx::Field("source", &Attributed::source),
      jsonx::Field("confidence", &Attributed::confidence),
      jsonx::Field("evidence", &Attributed::evidence, jsonx::kOmitEmpty),
      jsonx::Field("model", &Attributed::model, jsonx::kOmitEmpty),
  });
  return *d;
}

template <class T>
base::Error Attributed<T>::Validate() const {
  // Only the number of references counts; their contents are not looked at.
  return ValidateAttribution(source, confidence, model, static_cast<int64_t>(evidence.size()));
}

base::Error requireGradedConfidence(std::string_view source, std::string_view confidence) {
  if (confidence == "high" || confidence == "medium" || confidence == "low") return base::Error();
  // Handled apart from unknown text because "none" is a declared grade that merely does not fit a
  // source that produced a value. The source is used only in this message.
  if (confidence == "none") {
    return base::Errorf("confidence %q is legal only with source %q; source %q produced a value", "none", "none",
                        source);
  }
  return base::Errorf("unrecognised confidence %q: RFC 0007 declares %q, %q, %q, %q", confidence, "high", "medium",
                      "low", "none");
}

base::Error ValidateAttribution(std::string_view source, std::string_view confidence, std::string_view model,
                                int64_t evidence_count) {
  if (source.empty()) {
    return base::Errorf("source is empty: absence of provenance is not a provenance, use %q", "none");
  }
  // Model and evidence are not examined here: "llm" with "medium", no model and no evidence
  // passes.
  if (source == "llm") return requireGradedConfidence(source, confidence);
  if (source == "none") {
    if (confidence != "none") {
      return base::Errorf("source %q requires confidence %q, got %q: nothing was produced to be confident about",
                          source, "none", confidence);
    }
    return base::Error();
  }
  if (source == "derived") {
    // The order decides which error is seen: "derived" with confidence "none" and no evidence
    // reports the confidence.
    if (base::Error err = requireGradedConfidence(source, confidence)) return err;
    if (evidence_count < 1) {
      return base::Errorf("source %q requires evidence identifying the artifacts it was derived from", source);
    }
    if (!model.empty()) {
      return base::Errorf(
          "source %q must not carry a model (%q): code produced this value from model-authored inputs, whose own "
          "model ids belong on their _provenance blocks",
          source, model);
    }
    return base::Error();
  }
  if (source == "deterministic") {
    if (confidence != "high") {
      return base::Errorf(
          "source %q requires confidence %q, got %q: a measurement that is not certain is not a measurement", source,
          "high", confidence);
    }
    if (!model.empty()) {
      return base::Errorf("source %q must not carry a model (%q): code produced this value", source, model);
    }
    return base::Error();
  }
  return base::Errorf("unrecognised source %q: RFC 0007 declares %q, %q, %q, %q", source, "deterministic", "llm",
                      "derived", "none");
}

// This list must match the extern template declarations in the header. Using these members with
// another T compiles elsewhere but fails to link until it is instantiated here.
template struct Attributed<std::string>;
template struct Attributed<int64_t>;
template struct Attributed<double>;
template struct Attributed<std::vector<std::string>>;

}  // namespace tolq
