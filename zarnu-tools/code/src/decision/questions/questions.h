// The decision questions the tool may ask: an embedded catalogue with one
// choice question per decision capability, the predicate version that ties a
// measured model or a stored run to a question's exact wording, the builders
// of the classification and presence requests, and the check that an answer's
// distribution fits the options offered. Errors are plain wrapped errors.
// Everything here is safe from several threads.
//
//   tools::decision::Request r = ClassifyRequest(items);
//   PresencePredicateVersion();   // "presence-" and 12 hexadecimal digits
#ifndef ZARNU_TOOLS_CODE_SRC_DECISION_QUESTIONS_QUESTIONS_H_
#define ZARNU_TOOLS_CODE_SRC_DECISION_QUESTIONS_QUESTIONS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::decision::questions {

// One catalogue question.
struct Record {
  std::string capability;
  std::string version;
  std::string type;
  std::string instructions;
  // The criteria as JSON text.
  std::string criteria;

  // Option key to criterion text of a choice question.
  base::Result<std::map<std::string, std::string>> ChoiceOptions() const;
};

using Catalog = std::map<std::string, Record>;

// The embedded catalogue document.
std::string_view EmbeddedDocument();
// The catalogue of a document.
base::Result<Catalog> LoadText(std::string_view document);
// The embedded catalogue.
base::Result<Catalog> Load();

// capability without "decision.", "-", and 12 hex digits of the SHA-256 of
// the instructions and, per key in order, NUL key NUL criterion.
base::Result<std::string> PredicateVersion(const std::vector<std::string>& order, const Record& record);

// The versions and options of the shipped questions, computed once; a
// catalogue that cannot serve them stops the program with the reason.
const std::string& ClassifyPredicateVersion();
const std::string& PresencePredicateVersion();
const std::string& RelationPredicateVersion();
const std::map<std::string, std::string>& ClassifyOptions();
const std::map<std::string, std::string>& PresenceOptions();

// The words of one extracted item and the line they were found in.
struct ClassifyItem {
  std::string source_phrase;
  int64_t line_number = 0;
  std::string line_text;
};

// "item" followed by index + 1.
std::string ClassifyKey(size_t index);
Request ClassifyRequest(const std::vector<ClassifyItem>& items);
// The checked answer of the item at index.
base::Result<Choice> ClassifyAnswer(const Response& response, size_t index);
// "answer %q is absent from its distribution", "distribution includes
// unsupplied option %q".
base::Error CheckDistribution(const Choice& choice, const std::map<std::string, std::string>& options);

// Lines first to last (1-based, inclusive) of the source, each ending in a
// line feed.
base::Result<std::string> PresenceSceneText(std::string_view source, int64_t first, int64_t last);
Question PresenceQuestion(std::string_view name);

}  // namespace tools::decision::questions

#endif  // ZARNU_TOOLS_CODE_SRC_DECISION_QUESTIONS_QUESTIONS_H_
