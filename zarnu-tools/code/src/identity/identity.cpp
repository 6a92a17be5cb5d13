/*
 * Matches incoming entities against those already known and sorts them into bound, fresh,
 * ambiguous and retired. Pairs are judged on normalised texts, each kind of evidence has a
 * strength, and a candidate set keeps the strongest evidence with the priors that reached it.
 * decide then settles one incoming entity, and finish settles priors that several claim. Scenes
 * add votes from paired lines and then alignment between anchors. The lines of a scene go through
 * key bindings, ordered repeats, the sequence resolver and word similarity, each stage working on
 * what earlier ones left open.
 */
#include "zarnu-tools/code/src/identity/identity.h"

#include <utf8proc.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/utf8.h"

namespace tools::identity {

namespace {

struct EvidenceRow {
  std::string_view name;
  int strength;
  std::string_view confidence;
};

// What counts is the order of the strengths and the line between 0 and 1 that decide draws. Equal
// strengths, such as content and line-key at 3, do not outrank each other and can end in a tie.
// similar-text sits at 0, so decide would never accept it; BindSimilar makes its bindings without
// decide.
constexpr EvidenceRow kEvidence[] = {
    {"adjudication", 6, "exact"},     {"ledger-key", 5, "exact"},       {"ledger-prior-key", 4, "exact"},
    {"content", 3, "exact"},          {"line-key", 3, "exact"},         {"name", 2, "exact"},
    {"scene-vote", 2, "heuristic"},   {"alias", 1, "heuristic"},        {"alignment", 1, "heuristic"},
    {"curated-name", 1, "heuristic"}, {"similar-text", 0, "heuristic"},
};

const EvidenceRow* rowOf(std::string_view evidence) {
  for (const EvidenceRow& r : kEvidence) {
    if (r.name == evidence) return &r;
  }
  return nullptr;
}

char32_t upperOf(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c == 0xDF) return c;  // sharp s has no simple upper case
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

// The candidates of one incoming entity.
struct CandidateSet {
  Evidence evidence;
  std::vector<std::string> refs;

  // Stronger evidence throws away the refs gathered so far, equal evidence adds one, weaker
  // evidence is ignored. Prior A by alias (1), then B and C by name (2), leaves B and C on name.
  // Empty evidence has strength 0 like a new set, so the emptiness test is what keeps a pair
  // without evidence out.
  void offer(const std::string& ref, const Evidence& ev) {
    if (Strength(ev) > Strength(evidence)) {
      evidence = ev;
      refs = {ref};
    } else if (!ev.empty() && Strength(ev) == Strength(evidence)) {
      refs.push_back(ref);
    }
  }
};

enum class Outcome { kFresh, kConflict, kBound };

// Several candidates are a conflict however strong their evidence is. binding is written only for
// kBound and conflict only for kConflict. A kBound result is provisional until finish has looked
// at rival claims.
Outcome decide(const CandidateSet& set, const std::string& incoming_ref, Binding* binding, Conflict* conflict) {
  if (set.refs.empty()) return Outcome::kFresh;
  if (set.refs.size() > 1) {
    *conflict = {incoming_ref, set.refs,
                 "matches " + std::to_string(set.refs.size()) + " existing entities on " + set.evidence};
    return Outcome::kConflict;
  }
  if (Strength(set.evidence) > 0) {
    *binding = {set.refs[0], incoming_ref, set.evidence, ConfidenceOf(set.evidence)};
    return Outcome::kBound;
  }
  *conflict = {incoming_ref, set.refs, "sole candidate is selected by evidence below the acceptance bar"};
  return Outcome::kConflict;
}

// An entity's texts as NormalizeKey makes them, each worked out once per
// resolver call rather than once per pair compared.
struct Keys {
  std::string source_key;
  std::vector<std::string> prior_source_keys;
  std::string script_name;
  std::string curated_name;
  std::vector<std::string> authored_aliases;
  std::string content;
  std::vector<std::string> adjudication_keys;  // in the entity's order
};

std::vector<std::string> normalizeEach(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(NormalizeKey(t));
  return out;
}

Keys keysOf(const Entity& e) {
  Keys k;
  k.source_key = NormalizeKey(e.source_key);
  k.prior_source_keys = normalizeEach(e.prior_source_keys);
  k.script_name = NormalizeKey(e.script_name);
  k.curated_name = NormalizeKey(e.curated_name);
  k.authored_aliases = normalizeEach(e.authored_aliases);
  k.content = NormalizeKey(e.content);
  // Entry i must stay the key of adjudications[i], since adjudicationFor reads both vectors with
  // one index.
  for (const Adjudication& a : e.adjudications) k.adjudication_keys.push_back(NormalizeKey(a.incoming_key));
  return k;
}

std::vector<Keys> keysOfEach(const std::vector<Entity>& list) {
  std::vector<Keys> out;
  out.reserve(list.size());
  for (const Entity& e : list) out.push_back(keysOf(e));
  return out;
}

// The Same flag of the first adjudication of prior for key, if any.
std::optional<bool> adjudicationFor(const std::string& key, const Entity& prior, const Keys& pk) {
  // Without this, an entity with no key would match an adjudication whose key is empty too.
  if (key.empty()) return std::nullopt;
  for (size_t i = 0; i < prior.adjudications.size(); ++i) {
    if (pk.adjudication_keys[i] == key) return prior.adjudications[i].same;
  }
  return std::nullopt;
}

Evidence ledgerKeyMatch(const std::string& key, const Keys& pk) {
  if (key.empty()) return "";
  if (pk.source_key == key) return "ledger-key";
  for (const std::string& k : pk.prior_source_keys) {
    if (k == key) return "ledger-prior-key";
  }
  return "";
}

// Settles priors claimed by several bindings and lists the retired ones.
void finish(const std::vector<Binding>& working, const std::vector<Entity>& prior, Resolution* out) {
  std::map<std::string, int> count;
  for (const Binding& b : working) count[b.prior_ref]++;
  struct Best {
    std::string incoming_ref;
    int strength = -1;
    bool tied = false;
  };
  std::map<std::string, Best> best;
  for (const Binding& b : working) {
    if (count[b.prior_ref] < 2) continue;
    Best& cur = best[b.prior_ref];
    // Strength starts at -1, so the first claim always becomes the best. Equal strength marks a
    // tie and a later stronger claim clears it: strengths 1, 1, 2 end with the third as winner,
    // while 2, 2, 1 stay tied.
    int s = Strength(b.evidence);
    if (s > cur.strength) {
      cur = {b.incoming_ref, s, false};
    } else if (s == cur.strength) {
      cur.tied = true;
    }
  }
  std::set<std::string> bound;
  for (const Binding& b : working) {
    int n = count[b.prior_ref];
    auto it = best.find(b.prior_ref);
    // With a tie at the top there is no winner, so all claimants become ambiguous and the prior
    // stays unbound.
    bool winner = it != best.end() && !it->second.tied && it->second.incoming_ref == b.incoming_ref;
    if (n == 1 || winner) {
      out->bound.push_back(b);
      bound.insert(b.prior_ref);
      continue;
    }
    std::string reason =
        "existing entity " + b.prior_ref + " is claimed by " + std::to_string(n) + " incoming entities";
    if (it != best.end() && !it->second.tied) {
      reason += " and bound to " + it->second.incoming_ref + " on stronger evidence";
    } else {
      reason += "; the evidence does not say which";
    }
    out->ambiguous.push_back({b.incoming_ref, {b.prior_ref}, reason});
  }
  // Whatever is not bound counts as retired, including priors that appear only in a conflict. The
  // list ends up sorted by ref, not in prior order.
  for (const Entity& p : prior) {
    if (!bound.count(p.ref)) out->retired.push_back(p.ref);
  }
  std::sort(out->retired.begin(), out->retired.end());
}

// Decides every set in order and finishes.
Resolution resolveSets(const std::vector<CandidateSet>& sets, const std::vector<Entity>& incoming,
                       const std::vector<Entity>& prior) {
  Resolution out;
  std::vector<Binding> working;
  // sets runs parallel to incoming. Bindings wait in working, because a claim can be judged only
  // once all claims are known.
  for (size_t i = 0; i < incoming.size(); ++i) {
    Binding b;
    Conflict c;
    switch (decide(sets[i], incoming[i].ref, &b, &c)) {
      case Outcome::kFresh:
        out.fresh.push_back(incoming[i].ref);
        break;
      case Outcome::kConflict:
        out.ambiguous.push_back(std::move(c));
        break;
      case Outcome::kBound:
        working.push_back(std::move(b));
        break;
    }
  }
  finish(working, prior, &out);
  return out;
}

// Works in both directions: an alias of the incoming entity may equal the prior's key or script
// name, or an alias of the prior may equal the incoming key. The first test needs no incoming key,
// so the check for an empty one comes after it. Empty aliases are passed over, as they would match
// a prior whose key or name is missing.
bool aliasLinked(const std::string& key, const Keys& pk, const Keys& ik) {
  for (const std::string& k : ik.authored_aliases) {
    if (!k.empty() && (k == pk.source_key || k == pk.script_name)) return true;
  }
  if (key.empty()) return false;
  for (const std::string& a : pk.authored_aliases) {
    if (a == key) return true;
  }
  return false;
}

// The evidence of one pair of a set, or nullopt when the prior is excluded.
std::optional<Evidence> setEvidence(const Entity& prior, const Keys& pk, const Keys& ik) {
  const std::string& key = ik.source_key;
  // An adjudication outranks everything, so it is looked up first: a yes gives the strongest
  // evidence, and a no ends the matching even if the keys are equal. The later tests run from
  // strong to weak, so the first hit is the best the pair has.
  if (std::optional<bool> same = adjudicationFor(key, prior, pk)) {
    if (!*same) return std::nullopt;
    return Evidence("adjudication");
  }
  if (Evidence ev = ledgerKeyMatch(key, pk); !ev.empty()) return ev;
  const std::string& name = pk.script_name;
  if (!key.empty() && !name.empty() && key == name) return Evidence("name");
  if (aliasLinked(key, pk, ik)) return Evidence("alias");
  if (prior.document_only && !key.empty() && key == pk.curated_name) return Evidence("curated-name");
  // Empty evidence rather than nullopt, but offer ignores it, so the prior becomes no candidate
  // either way.
  return Evidence();
}

// Whether prior is no candidate for incoming on any evidence: an entity of
// another kind (a line that became another kind of line is not the same
// line; scenes carry no kind), or one whose adjudication for the incoming
// key says it is not the same.
bool excludedBy(const Entity& prior, const Keys& pk, const Entity& incoming, const Keys& ik) {
  if (prior.kind != incoming.kind) return true;
  std::optional<bool> same = adjudicationFor(ik.source_key, prior, pk);
  return same.has_value() && !*same;
}

// The exact evidence of one pair, or nullopt when the prior is excluded.
std::optional<Evidence> sequenceExactEvidence(const Entity& prior, const Keys& pk, const Entity& incoming,
                                              const Keys& ik) {
  if (excludedBy(prior, pk, incoming, ik)) return std::nullopt;
  const std::string& key = ik.source_key;
  // excludedBy has already turned away a negative adjudication, so one found here is a yes and its
  // value need not be read.
  if (adjudicationFor(key, prior, pk)) return Evidence("adjudication");
  if (Evidence ev = ledgerKeyMatch(key, pk); !ev.empty()) return ev;
  // Two empty contents do not count as equal, or entities without text would match one another.
  if (!ik.content.empty() && ik.content == pk.content) return Evidence("content");
  return Evidence();
}

struct Anchor {
  int incoming;
  int prior;
};

// anchors must come in ascending incoming order. len[i] is the length of the longest chain ending
// at i and pred[i] the anchor before it, or -1. Prior positions 0, 3, 1, 2 give lengths 1, 2, 2, 3
// and the chain 0, 1, 2. The one at 3 drops out as an anchor but keeps its candidate. Time grows
// with the square of the number of anchors.
std::vector<Anchor> longestIncreasingRun(const std::vector<Anchor>& anchors) {
  if (anchors.empty()) return {};
  std::vector<int> len(anchors.size(), 1), pred(anchors.size(), -1);
  int best = 0;
  for (size_t i = 0; i < anchors.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (anchors[j].prior < anchors[i].prior && len[j] + 1 > len[i]) {
        len[i] = len[j] + 1;
        pred[i] = static_cast<int>(j);
      }
    }
    if (len[i] > len[best]) best = static_cast<int>(i);
  }
  std::vector<Anchor> chain;
  for (int i = best; i >= 0; i = pred[i]) chain.push_back(anchors[i]);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Positions strictly inside (lo, hi) whose predicate holds, grouped by
// normalised slugline (empty keys left out), positions ascending.
template <class Pred>
std::map<std::string, std::vector<int>> groupBySlugline(const std::vector<Entity>& list, int lo, int hi, Pred open) {
  std::map<std::string, std::vector<int>> groups;
  for (int i = lo + 1; i < hi; ++i) {
    if (!open(i)) continue;
    std::string key = NormalizeKey(list[i].slugline);
    if (!key.empty()) groups[key].push_back(i);
  }
  return groups;
}

// NormalizeKey leaves single spaces and none at the ends, so splitting at each space never yields
// an empty word.
std::vector<std::string> words(std::string_view text) {
  std::string key = NormalizeKey(text);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < key.size()) {
    size_t sp = key.find(' ', start);
    if (sp == std::string::npos) sp = key.size();
    out.push_back(key.substr(start, sp - start));
    start = sp + 1;
  }
  return out;
}

// 1 minus the edit distance of two word lists over the larger count (1
// for two empty lists).
double wordSimilarity(const std::vector<std::string>& wa, const std::vector<std::string>& wb) {
  size_t m = std::max(wa.size(), wb.size());
  if (m == 0) return 1;
  // One row of the edit distance table is enough: after round i, row[j] is the distance between
  // the first i words of wa and the first j of wb. diag saves the value up and to the left before
  // it is overwritten.
  std::vector<size_t> row(wb.size() + 1);
  for (size_t j = 0; j <= wb.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= wa.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= wb.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (wa[i - 1] == wb[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  // Four words against the same four with one dropped: distance 1 over 4 gives 0.75.
  return 1.0 - static_cast<double>(row[wb.size()]) / static_cast<double>(m);
}

std::string lineKey(const Entity& e) {
  std::string k = e.kind;
  // The zero byte keeps the parts apart; without it kind "ab" with speaker "c" and kind "a" with
  // speaker "bc" would run together. Only the content is normalised, so kind and speaker must
  // agree exactly.
  k.push_back('\0');
  k += e.speaker;
  k.push_back('\0');
  k += NormalizeKey(e.content);
  return k;
}

// Maps a line key to the ref of the one entity that has it. shared is needed from the third copy
// on: the second erases the key, and without a record of that the third would be entered as
// unique.
std::unordered_map<std::string, std::string> uniqueByKey(const std::vector<Entity>& list) {
  std::unordered_map<std::string, std::string> out;
  std::set<std::string> shared;
  for (const Entity& e : list) {
    std::string k = lineKey(e);
    if (shared.count(k)) continue;
    if (out.count(k)) {
      out.erase(k);
      shared.insert(k);
      continue;
    }
    out[k] = e.ref;
  }
  return out;
}

// Lines said more than once word for word (one line key), as many times
// among the prior lines as among the incoming ones: each copy paired with
// the prior copy at the same place in order, first with first, with the
// exact evidence of that pair. A group whose pairs lack exact evidence, or
// whose counts differ, is left out. In incoming order.
std::vector<Binding> pairRepeatedLines(const std::vector<Entity>& prior, const std::vector<Entity>& incoming) {
  std::unordered_map<std::string, std::vector<int>> in_groups, pr_groups;
  for (size_t i = 0; i < incoming.size(); ++i) in_groups[lineKey(incoming[i])].push_back(static_cast<int>(i));
  std::vector<int> partner(incoming.size(), -1);
  std::vector<Evidence> evidence(incoming.size());
  bool any = false;
  // This map has no fixed order, so results are stored by incoming position and read out in that
  // order at the end.
  for (const auto& [key, ins] : in_groups) {
    if (ins.size() < 2) continue;
    // The prior side is grouped only once an incoming line turns out to be repeated, which saves
    // the work when none is.
    if (pr_groups.empty()) {
      for (size_t j = 0; j < prior.size(); ++j) pr_groups[lineKey(prior[j])].push_back(static_cast<int>(j));
    }
    auto pg = pr_groups.find(key);
    // Three copies before and two now do not say which one went, so the group is left to the later
    // steps.
    if (pg == pr_groups.end() || pg->second.size() != ins.size()) continue;
    std::vector<Evidence> found;
    for (size_t k = 0; k < ins.size(); ++k) {
      const Entity& p = prior[pg->second[k]];
      std::optional<Evidence> ev = sequenceExactEvidence(p, keysOf(p), incoming[ins[k]], keysOf(incoming[ins[k]]));
      // One pair without evidence rejects the whole group. As the line keys are equal, that
      // happens when the content is empty and no key matches, or when an adjudication says the two
      // differ.
      if (!ev || ev->empty()) break;
      found.push_back(std::move(*ev));
    }
    if (found.size() != ins.size()) continue;
    for (size_t k = 0; k < ins.size(); ++k) {
      partner[ins[k]] = pg->second[k];
      evidence[ins[k]] = std::move(found[k]);
    }
    any = true;
  }
  std::vector<Binding> out;
  if (!any) return out;
  for (size_t i = 0; i < incoming.size(); ++i) {
    if (partner[i] < 0) continue;
    out.push_back({prior[partner[i]].ref, incoming[i].ref, evidence[i], ConfidenceOf(evidence[i])});
  }
  return out;
}

// member points to the text field to look up, so the same code serves entities by ref and
// conflicts by incoming_ref.
template <class T>
void eraseIn(std::vector<T>& list, const std::set<std::string>& refs, const std::string T::*member) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& v) { return refs.count(v.*member) > 0; }),
             list.end());
}

}  // namespace

int Strength(std::string_view evidence) {
  const EvidenceRow* r = rowOf(evidence);
  // An unknown name scores 0 like empty evidence, so decide can never bind on it.
  return r ? r->strength : 0;
}

Confidence ConfidenceOf(std::string_view evidence) {
  const EvidenceRow* r = rowOf(evidence);
  return r ? std::string(r->confidence) : std::string();
}

// Upper-cases the text, turns each run of white space into one space and drops it at both ends: "
// Int.  house " becomes "INT. HOUSE". A space is only noted when seen and written before the next
// visible character, which is why a trailing one never appears.
std::string NormalizeKey(std::string_view text) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  out.reserve(text.size());
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII, most of any script, needs no decoding.
      if (b == ' ' || (b >= '\t' && b <= '\r')) {
        pending_space = !out.empty();
      } else {
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
      }
      ++i;
      continue;
    }
    char32_t c = 0;
    size_t n = base::DecodeRune(text.substr(i), &c);
    // Guarantees progress, so the loop ends whatever length the decoder reports.
    if (n == 0) n = 1;
    if (base::IsWhiteSpace(c)) {
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    base::AppendRune(out, upperOf(c));
    i += n;
  }
  return out;
}

// Compares each incoming entity with each prior one and takes no account of their order or kind.
// Keys are prepared once per list, so the pair loop only compares strings.
Resolution ResolveSet(const std::vector<Entity>& prior, const std::vector<Entity>& incoming) {
  const std::vector<Keys> pk = keysOfEach(prior);
  const std::vector<Keys> ik = keysOfEach(incoming);
  std::vector<CandidateSet> sets(incoming.size());
  for (size_t i = 0; i < incoming.size(); ++i) {
    for (size_t j = 0; j < prior.size(); ++j) {
      std::optional<Evidence> ev = setEvidence(prior[j], pk[j], ik[i]);
      if (ev) sets[i].offer(prior[j].ref, *ev);
    }
  }
  return resolveSets(sets, incoming, prior);
}

Resolution ResolveScenes(const std::vector<Entity>& prior, const std::vector<Entity>& incoming,
                         const std::map<std::string, std::string>& votes) {
  const std::vector<Keys> pk = keysOfEach(prior);
  const std::vector<Keys> ik = keysOfEach(incoming);
  std::vector<CandidateSet> sets(incoming.size());
  std::vector<bool> claimed(prior.size(), false);
  std::map<std::string, int> position;
  for (size_t j = 0; j < prior.size(); ++j) position.emplace(prior[j].ref, static_cast<int>(j));

  // Exact evidence.
  for (size_t i = 0; i < incoming.size(); ++i) {
    for (size_t j = 0; j < prior.size(); ++j) {
      std::optional<Evidence> ev = sequenceExactEvidence(prior[j], pk[j], incoming[i], ik[i]);
      if (ev) sets[i].offer(prior[j].ref, *ev);
    }
    // All candidates are claimed, even those of an undecided conflict, so that a vote or an
    // alignment cannot hand them to another entity.
    for (const std::string& ref : sets[i].refs) claimed[position[ref]] = true;
  }
  // Votes.
  for (size_t i = 0; i < incoming.size(); ++i) {
    // A vote is used only where exact evidence found nothing, and only for an unclaimed prior. The
    // prior is claimed at once, so a second vote for it is ignored; the earlier incoming entity
    // wins.
    if (!sets[i].refs.empty()) continue;
    auto v = votes.find(incoming[i].ref);
    if (v == votes.end()) continue;
    auto pos = position.find(v->second);
    if (pos == position.end() || claimed[pos->second]) continue;
    if (excludedBy(prior[pos->second], pk[pos->second], incoming[i], ik[i])) continue;
    sets[i].offer(v->second, "scene-vote");
    claimed[pos->second] = true;
  }
  // Anchors.
  std::map<std::string, int> sole_count;
  // An anchor must be a one-to-one match: a single candidate on the incoming side and, by this
  // count, a single incoming entity for that prior.
  for (const CandidateSet& s : sets) {
    if (s.refs.size() == 1 && Strength(s.evidence) > 0) sole_count[s.refs[0]]++;
  }
  std::vector<Anchor> anchors;
  for (size_t i = 0; i < incoming.size(); ++i) {
    const CandidateSet& s = sets[i];
    if (s.refs.size() != 1 || Strength(s.evidence) <= 0 || sole_count[s.refs[0]] != 1) continue;
    auto pos = position.find(s.refs[0]);
    if (pos == position.end()) continue;
    anchors.push_back({static_cast<int>(i), pos->second});
  }
  std::vector<Anchor> chain = longestIncreasingRun(anchors);
  // Alignment by heading in the regions between chain anchors.
  if (!chain.empty()) {
    // Regions are open intervals between neighbouring anchors, and two anchors give three of them.
    // The bounds start at -1 and end one past each list, so the first and last entities are
    // covered. With no anchor at all, alignment is not tried.
    std::vector<std::pair<Anchor, Anchor>> regions;
    Anchor lo{-1, -1};
    for (const Anchor& a : chain) {
      regions.push_back({lo, a});
      lo = a;
    }
    regions.push_back({lo, {static_cast<int>(incoming.size()), static_cast<int>(prior.size())}});
    for (const auto& [from, to] : regions) {
      auto in_groups =
          groupBySlugline(incoming, from.incoming, to.incoming, [&](int i) { return sets[i].refs.empty(); });
      if (in_groups.empty()) continue;
      // Alignment does not mark priors as claimed. It need not, since regions do not overlap and a
      // prior falls into one slugline group of one region.
      auto pr_groups = groupBySlugline(prior, from.prior, to.prior, [&](int j) { return !claimed[j]; });
      for (const auto& [key, ins] : in_groups) {
        auto pg = pr_groups.find(key);
        if (pg == pr_groups.end()) continue;
        const std::vector<int>& prs = pg->second;
        auto offerAligned = [&](int i, int j) {
          if (!excludedBy(prior[j], pk[j], incoming[i], ik[i])) sets[i].offer(prior[j].ref, "alignment");
        };
        // As many on both sides are paired in order. Otherwise each pair is offered: one incoming
        // scene against two priors gets two candidates and is ambiguous, while two against one
        // prior both claim it at equal strength and finish leaves both ambiguous.
        if (ins.size() == prs.size()) {
          for (size_t k = 0; k < ins.size(); ++k) offerAligned(ins[k], prs[k]);
        } else {
          for (int i : ins) {
            for (int j : prs) offerAligned(i, j);
          }
        }
      }
    }
  }
  return resolveSets(sets, incoming, prior);
}

Resolution ResolveSequence(const std::vector<Entity>& prior, const std::vector<Entity>& incoming) {
  // Without votes the second step does nothing; exact evidence and alignment remain.
  return ResolveScenes(prior, incoming, {});
}

// Pairs lines whose key occurs once in each list; the result maps incoming ref to prior ref. A
// line said twice in either list is left out, since its key does not say which copy is meant.
std::map<std::string, std::string> BindUniqueLines(const std::vector<Entity>& prior,
                                                   const std::vector<Entity>& incoming) {
  std::unordered_map<std::string, std::string> p = uniqueByKey(prior);
  std::unordered_map<std::string, std::string> in = uniqueByKey(incoming);
  std::map<std::string, std::string> out;
  for (const auto& [key, ref] : in) {
    auto it = p.find(key);
    if (it != p.end()) out[ref] = it->second;
  }
  return out;
}

// Each paired line votes for the two scenes it lies in, and a scene pair is kept only when each is
// the other's sole best. If A has 3 votes for X and 1 for Y while B has 2 for X, A goes to X, and
// B gets nothing because X prefers A.
std::map<std::string, std::string> VoteScenes(const std::map<std::string, std::string>& line_bindings,
                                              const std::map<std::string, std::string>& incoming_scene_of,
                                              const std::map<std::string, std::string>& prior_scene_of) {
  std::map<std::pair<std::string, std::string>, int> votes;
  for (const auto& [in_line, pr_line] : line_bindings) {
    auto a = incoming_scene_of.find(in_line);
    auto b = prior_scene_of.find(pr_line);
    if (a == incoming_scene_of.end() || b == prior_scene_of.end()) continue;
    votes[{a->second, b->second}]++;
  }
  struct Best {
    std::string other;
    int count = 0;
    bool tied = false;
  };
  std::map<std::string, Best> in_best, pr_best;
  // n is at least 1, so the first count seen replaces the empty Best; a later higher one also
  // clears a tie.
  auto count = [](Best& best, const std::string& other, int n) {
    if (n > best.count) {
      best = {other, n, false};
    } else if (n == best.count) {
      best.tied = true;
    }
  };
  for (const auto& [pair, n] : votes) {
    count(in_best[pair.first], pair.second, n);
    count(pr_best[pair.second], pair.first, n);
  }
  std::map<std::string, std::string> out;
  for (const auto& [in_scene, best] : in_best) {
    if (best.tied) continue;
    auto back = pr_best.find(best.other);
    if (back != pr_best.end() && !back->second.tied && back->second.other == in_scene) out[in_scene] = best.other;
  }
  return out;
}

double Similarity(std::string_view a, std::string_view b) { return wordSimilarity(words(a), words(b)); }

std::vector<Binding> BindSimilar(const std::vector<Entity>& prior, const std::vector<Entity>& incoming) {
  // Each text's words are found once, not once per pair scored.
  std::vector<std::vector<std::string>> prior_words, incoming_words;
  prior_words.reserve(prior.size());
  incoming_words.reserve(incoming.size());
  for (const Entity& e : prior) prior_words.push_back(words(e.content));
  for (const Entity& e : incoming) incoming_words.push_back(words(e.content));
  // The strictly highest positive score of each incoming text over the
  // prior ones, and of each prior text over the incoming ones (a tie: no
  // best), found in one pass over the pairs without keeping their scores,
  // which for two long scenes would be a table of millions.
  struct Best {
    double top = 0;
    int index = -1;
    bool tied = false;
    void offer(double s, int k) {
      if (s > top) {
        top = s;
        index = k;
        tied = false;
      } else if (s == top) {
        tied = true;
      }
    }
    // -1 covers both a text that got no score and a tie at the top.
    int winner() const { return tied ? -1 : index; }
  };
  std::vector<Best> row(incoming.size()), column(prior.size());
  for (size_t i = 0; i < incoming.size(); ++i) {
    for (size_t j = 0; j < prior.size(); ++j) {
      if (incoming[i].kind != prior[j].kind || incoming[i].speaker != prior[j].speaker) continue;
      double s = wordSimilarity(incoming_words[i], prior_words[j]);
      // Two words changed out of five score 0.6 and are kept; two out of four score 0.5 and are
      // skipped.
      if (s < 0.6) continue;
      row[i].offer(s, static_cast<int>(j));
      column[j].offer(s, static_cast<int>(i));
    }
  }
  std::vector<Binding> out;
  for (size_t i = 0; i < incoming.size(); ++i) {
    int j = row[i].winner();
    if (j < 0) continue;
    // Both sides must pick each other, so no position on either side ends up in two bindings.
    if (column[j].winner() == static_cast<int>(i)) {
      out.push_back({prior[j].ref, incoming[i].ref, "similar-text", "heuristic"});
    }
  }
  std::sort(out.begin(), out.end(), [](const Binding& a, const Binding& b) { return a.incoming_ref < b.incoming_ref; });
  return out;
}

// Runs the stages from the surest to the loosest. key_bindings maps incoming refs to prior refs
// settled beforehand; they are taken as they are, without a look at the texts, and the prior need
// not be in this list.
Resolution ResolveSceneLines(const std::vector<Entity>& prior, const std::vector<Entity>& incoming,
                             const std::map<std::string, std::string>& key_bindings) {
  if (prior.empty()) {
    // Nothing of this scene to match (a first import, a new scene): the key
    // bindings, and every other line fresh, as the steps below would find
    // without copying a line.
    Resolution out;
    for (const Entity& e : incoming) {
      auto it = key_bindings.find(e.ref);
      if (it != key_bindings.end()) {
        out.bound.push_back({it->second, e.ref, "line-key", "exact"});
      } else {
        out.fresh.push_back(e.ref);
      }
    }
    return out;
  }
  std::set<std::string> key_bound;
  for (const auto& [in, pr] : key_bindings) key_bound.insert(pr);
  std::vector<Binding> keyed;
  std::vector<Entity> open_in, open_pr;
  for (const Entity& e : incoming) {
    auto it = key_bindings.find(e.ref);
    if (it != key_bindings.end()) {
      keyed.push_back({it->second, e.ref, "line-key", "exact"});
    } else {
      open_in.push_back(e);
    }
  }
  // Priors taken by a key binding leave the pool here, so no later stage can bind or retire them.
  for (const Entity& p : prior) {
    if (!key_bound.count(p.ref)) open_pr.push_back(p);
  }
  // A line said twice has no unique key, and each of its copies matches
  // every prior copy equally: copies as many on both sides pair in order
  // before the sequence sees them.
  std::vector<Binding> repeated = pairRepeatedLines(open_pr, open_in);
  if (!repeated.empty()) {
    std::set<std::string> in_refs, pr_refs;
    for (const Binding& b : repeated) {
      in_refs.insert(b.incoming_ref);
      pr_refs.insert(b.prior_ref);
    }
    // Both sides must go: a copy left in open_in would be resolved a second time, and one left in
    // open_pr could be reported as retired.
    eraseIn(open_in, in_refs, &Entity::ref);
    eraseIn(open_pr, pr_refs, &Entity::ref);
  }
  Resolution seq = ResolveSequence(open_pr, open_in);
  Resolution out;
  out.bound = keyed;
  out.bound.insert(out.bound.end(), repeated.begin(), repeated.end());
  out.bound.insert(out.bound.end(), seq.bound.begin(), seq.bound.end());
  out.fresh = seq.fresh;
  out.ambiguous = seq.ambiguous;
  out.retired = seq.retired;

  // Word similarity for what is still open.
  std::set<std::string> loose_in(out.fresh.begin(), out.fresh.end());
  // Ambiguous lines get another try beside the fresh ones, since wording may settle what the
  // sequence could not.
  for (const Conflict& c : out.ambiguous) loose_in.insert(c.incoming_ref);
  std::set<std::string> named;
  for (const Binding& b : out.bound) named.insert(b.prior_ref);
  std::vector<Entity> sim_in, sim_pr;
  for (const Entity& e : incoming) {
    if (loose_in.count(e.ref)) sim_in.push_back(e);
  }
  for (const Entity& p : open_pr) {
    if (!named.count(p.ref)) sim_pr.push_back(p);
  }
  std::vector<Binding> similar = BindSimilar(sim_pr, sim_in);
  std::set<std::string> sim_in_refs, sim_pr_refs;
  for (const Binding& b : similar) {
    out.bound.push_back(b);
    sim_in_refs.insert(b.incoming_ref);
    sim_pr_refs.insert(b.prior_ref);
  }
  // A line bound by similarity must leave the list it was in, fresh or ambiguous, and its prior
  // must leave retired; otherwise both would be reported twice.
  out.fresh.erase(std::remove_if(out.fresh.begin(), out.fresh.end(),
                                 [&](const std::string& r) { return sim_in_refs.count(r) > 0; }),
                  out.fresh.end());
  eraseIn(out.ambiguous, sim_in_refs, &Conflict::incoming_ref);
  out.retired.erase(std::remove_if(out.retired.begin(), out.retired.end(),
                                   [&](const std::string& r) { return sim_pr_refs.count(r) > 0; }),
                    out.retired.end());
  return out;
}

}  // namespace tools::identity
