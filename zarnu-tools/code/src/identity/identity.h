// Identity between two versions of a screenplay: the records and rules that
// decide which incoming entity (character, location, scene, line) continues
// which prior one, so that its identifier carries over. Every resolver takes
// plain lists and returns a Resolution; none fails, reads files or keeps
// state. What cannot be settled becomes a Conflict, and a tie at the top is
// never broken by choice. Safe from any number of threads.
//
//   identity::Resolution r = identity::ResolveSet(prior, incoming);
//   for (const identity::Binding& b : r.bound) keep(b.incoming_ref, b.prior_ref);
#ifndef TOOLS_IDENTITY_IDENTITY_H_
#define TOOLS_IDENTITY_IDENTITY_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools::identity {

// A recorded decision about an incoming key for a prior entity.
struct Adjudication {
  std::string incoming_key;
  bool same = false;  // the incoming entity with that key is (true) or is not (false) this one
};

// One prior or incoming entity.
struct Entity {
  std::string ref;         // prior: the identifier in the package; incoming: a reference local to the parse
  std::string source_key;  // the key of the entity's source text
  std::vector<std::string> prior_source_keys;  // earlier source keys of a prior entity
  std::string script_name;                     // the name as the script writes it
  std::string curated_name;                    // a prior entity's display name in the package
  bool document_only = false;                  // a prior entity without a scripted presence
  std::string kind;                            // lines: "dialogue", "action", ...
  std::string speaker;                         // dialogue lines: the speaker's identifier or a cue key
  std::vector<std::string> authored_aliases;
  std::string content;   // a scene's or a line's text
  std::string slugline;  // a scene's heading
  std::vector<Adjudication> adjudications;
};

// Why a prior entity is a candidate: "adjudication", "ledger-key",
// "ledger-prior-key", "content", "line-key", "name", "scene-vote", "alias",
// "alignment", "curated-name" or "similar-text".
using Evidence = std::string;
// "exact" or "heuristic".
using Confidence = std::string;

// The strength of evidence (0 for any text not in the table).
int Strength(std::string_view evidence);
// The confidence of evidence (empty for any text not in the table).
Confidence ConfidenceOf(std::string_view evidence);

// A settled match.
struct Binding {
  std::string prior_ref;
  std::string incoming_ref;
  Evidence evidence;
  Confidence confidence;

  bool operator==(const Binding&) const = default;
};

// An incoming entity left unsettled.
struct Conflict {
  std::string incoming_ref;
  std::vector<std::string> candidates;
  std::string reason;

  bool operator==(const Conflict&) const = default;
};

// The result of every resolver.
struct Resolution {
  std::vector<Binding> bound;
  std::vector<std::string> fresh;  // incoming references with no candidate
  std::vector<Conflict> ambiguous;
  std::vector<std::string> retired;  // prior references bound to nothing, sorted
};

// The comparison key of a name or text: Unicode white-space runs made one
// space, the ends trimmed, Unicode upper case.
std::string NormalizeKey(std::string_view text);

// Resolves characters or locations (unordered sets) by adjudication, ledger
// keys, script name, authored aliases and curated name.
Resolution ResolveSet(const std::vector<Entity>& prior, const std::vector<Entity>& incoming);

// Resolves scenes (a sequence) by exact evidence, line votes (incoming
// reference -> prior reference) and heading alignment between anchors. A
// prior entity whose kind differs from the incoming one's is no candidate
// for it on any evidence, as one adjudicated not the same is not: a line
// that became another kind of line is a new line (scenes carry no kind).
Resolution ResolveScenes(const std::vector<Entity>& prior, const std::vector<Entity>& incoming,
                         const std::map<std::string, std::string>& votes);
// ResolveScenes without votes.
Resolution ResolveSequence(const std::vector<Entity>& prior, const std::vector<Entity>& incoming);

// Lines of one scene, each bound only to a prior line of its own kind: the
// key bindings (incoming -> prior) first; then the
// copies of a line said more than once word for word (same kind, speaker
// and normalised content), paired in order, first with first, when the open
// lines of both sides hold as many of them (with the exact evidence of each
// pair; unequal counts stay ambiguous); the other open lines by sequence;
// then the rest by word similarity.
Resolution ResolveSceneLines(const std::vector<Entity>& prior, const std::vector<Entity>& incoming,
                             const std::map<std::string, std::string>& key_bindings);

// Binds lines whose key (kind, speaker, normalised content) is unique in
// both lists: incoming reference -> prior reference.
std::map<std::string, std::string> BindUniqueLines(const std::vector<Entity>& prior,
                                                   const std::vector<Entity>& incoming);

// Scene pairs that are each other's strict leader by line bindings.
std::map<std::string, std::string> VoteScenes(const std::map<std::string, std::string>& line_bindings,
                                              const std::map<std::string, std::string>& incoming_scene_of,
                                              const std::map<std::string, std::string>& prior_scene_of);

// 1 minus the word edit distance over the larger word count (1 for two
// empty texts).
double Similarity(std::string_view a, std::string_view b);

// Mutual strict best pairs of equal kind and speaker scoring at least 0.6,
// sorted by incoming reference.
std::vector<Binding> BindSimilar(const std::vector<Entity>& prior, const std::vector<Entity>& incoming);

}  // namespace tools::identity

#endif  // TOOLS_IDENTITY_IDENTITY_H_
