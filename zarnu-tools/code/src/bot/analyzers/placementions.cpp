/*
 * Settles what each place wording means in each line that uses it, from two readers: a decision
 * model asked one closed question per line, and the JSON answer of an analysis call.
 * decidePlaceMentions keeps the model's confident choices and decodeLocationAnswer parses the
 * other answer; mergePlaceMentions then joins them line by line, and the analysis reading wins a
 * conflict. Both sides meet on keys such as "W1/L2", where the W number is the wording's position
 * in rec.mentions, so asking and merging need the same record with its mentions in the same order.
 */
#include "zarnu-tools/code/src/bot/analyzers/placementions.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/reader.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::analyzers {
namespace {

using tolq::JsonValue;

// Inclusive, and applied to the probability of the chosen option alone.
constexpr double kMentionThreshold = 0.6;

// Strips quotes and spaces from both ends until a full pass removes nothing, so mixed layers come
// off in any order: " 'the roof' " loses its spaces in the first pass and its quotes in the
// second. Curly quotes take several bytes in UTF-8, hence the comparison by whole strings instead
// of single characters.
std::string trimQuotes(std::string_view s) {
  static const std::vector<std::string_view> quotes = {"\"", "'", "\u201c", "\u201d", " "};
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    for (std::string_view q : quotes) {
      if (s.size() >= q.size() && s.substr(0, q.size()) == q) {
        s.remove_prefix(q.size());
        changed = true;
      }
      // The size is tested again because the prefix step may have emptied s; a lone quote mark is
      // thus removed once and not looked for a second time.
      if (s.size() >= q.size() && s.substr(s.size() - q.size()) == q) {
        s.remove_suffix(q.size());
        changed = true;
      }
    }
  }
  return std::string(s);
}

// The answer's readings of one mention by line label; fills *why.
std::map<std::string, wordingReading> wordingReadings(const locationAnswer& answer, const std::string& label,
                                                      const std::string& wording, const placeRecord& rec,
                                                      std::string* why) {
  std::map<std::string, wordingReading> out;
  for (const locationAnswer::wording& w : answer.wordings) {
    if (!isRecord(w.record, label, wording)) continue;
    *why = w.why;
    for (const locationAnswer::reading& r : w.readings) {
      wordingReading reading;
      reading.reading = r.reading;
      reading.which = std::string(base::TrimWhiteSpace(r.which));
      reading.decided_by = "analysis";
      // Turns what the answer wrote, a label or a name, into the listed label and name. A place
      // that is not listed keeps its text and has an empty name.
      if (r.reading == "other_place") {
        auto [which, name] = otherPlace(rec, reading.which);
        reading.which = which;
        reading.name = name;
      }
      // If the answer reads a line more than once, the last reading stands.
      for (const std::string& l : r.lines) out[l] = reading;
    }
  }
  return out;
}

}  // namespace

base::Result<locationAnswer> decodeLocationAnswer(std::string_view json) {
  JsonValue v;
  if (base::Error err = v.UnmarshalJSON(json, jsonx::Strict())) return err;
  if (v.kind != JsonValue::Kind::kObject) return base::Error::New("the answer is not a JSON object");
  answerReader r;
  locationAnswer out;
  for (const JsonValue* e : r.objects(v, "events", "answer")) out.event_scenes.push_back(r.text(*e, "scene", "events"));
  if (const JsonValue* change = r.object(v, "change", "answer")) {
    out.change_kind = r.text(*change, "kind", "change");
    out.change_what = r.text(*change, "what", "change");
    for (const JsonValue* p : r.objects(*change, "phases", "change")) {
      out.phases.push_back({r.text(*p, "state", "change.phases"), r.texts(*p, "scenes", "change.phases")});
    }
  }
  for (const JsonValue* w : r.objects(v, "wordings", "answer")) {
    locationAnswer::wording entry{r.text(*w, "record", "wordings"), r.text(*w, "why", "wordings"), {}};
    for (const JsonValue* rd : r.objects(*w, "readings", "wordings")) {
      entry.readings.push_back({r.texts(*rd, "lines", "wordings.readings"), r.text(*rd, "reading", "wordings.readings"),
                                r.text(*rd, "which", "wordings.readings")});
    }
    out.wordings.push_back(std::move(entry));
  }
  // The reader collects a problem while the fields are taken and is asked once at the end, so a
  // half-filled answer is never returned.
  if (!r.problem.empty()) return base::Error::New(r.problem);
  return out;
}

base::Result<placeDecisions> decidePlaceMentions(const base::Context& ctx, decision::Client& client,
                                                 const placeRecord& rec, const millisClock& clock) {
  std::map<std::string, std::string> options;
  for (const OptionDefinition& o : MentionOptions()) options[o.option] = o.definition;
  decision::Request request;
  request.state = decision::NewState(rec.mentionsRecord());
  std::vector<std::pair<std::string, std::string>> asked;  // id, key
  for (size_t n = 0; n < rec.mentions.size(); ++n) {
    const int64_t number = static_cast<int64_t>(n + 1);
    for (const placeMentionLine& l : rec.mentions[n].lines) {
      decision::Question q;
      q.capability = "decision.classify";
      q.options = options;
      q.prompt = base::Sprintf("Record W%d, line %s: in a scene set at %s, what does the wording %q mean?", number,
                               l.label, rec.name, rec.mentions[n].wording);
      // The question id is lower case ("w1_l2"), while the kept decision is filed under "W1/L2",
      // the form mergePlaceMentions looks up. The asked list ties the two together.
      const std::string id = parser::ToLower(base::Sprintf("w%d_%s", number, l.label));
      request.questions[id] = q;
      asked.emplace_back(id, base::Sprintf("W%d/%s", number, l.label));
    }
  }
  const int64_t started = clock();
  base::Result<decision::Response> response = client.Choice(ctx, request);
  if (!response.ok()) return base::Errorf("ask the decision model about mentions: %w", response.error());
  placeDecisions out;
  out.call = tieDecisionCall{response->model, static_cast<int64_t>(request.questions.size()), clock() - started,
                             response->cost};
  for (const auto& [id, key] : asked) {
    auto a = response->answers.find(id);
    // A question without an answer is no error: the line gets no decision, and the merge goes by
    // the analysis reading alone.
    if (a == response->answers.end()) continue;
    const std::string& option = a->second.option;
    auto p = a->second.probabilities.find(option);
    // A chosen option that is missing from the probabilities counts as 0 and so falls under the
    // threshold.
    double probability = p == a->second.probabilities.end() ? 0 : p->second;
    if (!option.empty() && option != "neither" && probability >= kMentionThreshold) {
      out.kept[key] = {option, probability};
    }
  }
  return out;
}

// Tells whether a reference in the answer means this record. A number takes precedence over the
// wording: in "record W2: the roof" the word W2 decides, and the rest is not looked at. The
// wording is compared only if there is no such number.
bool isRecord(std::string_view reference, const std::string& label, const std::string& wording) {
  // The first whole word (ASCII word characters, as a pattern's \b reads
  // them) that is "W" and digits.
  const std::string upper = parser::ToUpper(reference);
  auto word_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t i = 0; i < upper.size();) {
    if (!word_char(upper[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < upper.size() && word_char(upper[j])) ++j;
    std::string_view word(upper.data() + i, j - i);
    // A bare "W" or a word such as "WALL" is not a record number, so the scan goes on past it.
    if (word.size() > 1 && word[0] == 'W' &&
        std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return word == label;
    }
    i = j;
  }
  return sameName(trimQuotes(reference), wording);
}

std::pair<std::string, std::string> otherPlace(const placeRecord& rec, const std::string& which) {
  // Without a space, find gives npos and the whole text is taken as the label. The name comparison
  // below uses the full text, since names may contain spaces.
  const std::string first = which.substr(0, which.find(' '));
  for (const std::string& name : rec.others.order) {
    const std::string label = rec.others.find(name);
    if (label == first || sameName(name, which)) return {label, name};
  }
  return {which, ""};
}

std::string reviewDifference(const placeRecord& rec, const std::string& bound, const wordingReading& reading) {
  if (bound.empty() || reading.reading == "cannot_tell") return "";
  // A binding to a larger place that this one is part of agrees with readings within this place:
  // HOUSE covers HOUSE - KITCHEN.
  const bool covers = bound == rec.name || isPartOf(rec.name, bound);
  if (covers && (reading.reading == "this_place" || reading.reading == "part_of_this_place")) return "";
  if (reading.reading == "other_place" && reading.name == bound) return "";
  std::string words = reading.reading;
  std::replace(words.begin(), words.end(), '_', ' ');
  if (!reading.name.empty()) words += " (" + reading.name + ")";
  return base::Sprintf("Review bound this wording to %s; in this scene, set at %s, it reads as %s", bound, rec.name,
                       words);
}

// Gives every line of every mention exactly one reading, also when the answer skipped it.
// decisions may be null, and then the analysis readings stand by themselves.
std::pair<std::vector<locationWording>, std::vector<std::string>> mergePlaceMentions(
    const placeRecord& rec, const std::map<std::string, placeDecision>* decisions, const locationAnswer& answer) {
  std::vector<locationWording> out;
  std::vector<std::string> notes;
  for (size_t n = 0; n < rec.mentions.size(); ++n) {
    const placeMention& m = rec.mentions[n];
    locationWording w;
    w.record = "W" + std::to_string(n + 1);
    w.wording = m.wording;
    std::map<std::string, wordingReading> readings = wordingReadings(answer, w.record, m.wording, rec, &w.why);
    for (const placeMentionLine& l : m.lines) {
      wordingReading reading;
      if (auto r = readings.find(l.label); r != readings.end()) {
        reading = r->second;
      } else {
        reading.reading = "cannot_tell";
        reading.decided_by = "analysis";
      }
      if (decisions != nullptr) {
        if (auto d = decisions->find(w.record + "/" + l.label); d != decisions->end()) {
          // Only the kind of reading is compared. For other_place, the label and name come from
          // the analysis, as a decision holds just a reading and a probability.
          if (d->second.reading == reading.reading) {
            reading.decided_by = "both";
            reading.probability = d->second.probability;
          } else if (reading.reading == "cannot_tell") {
            reading = {{}, d->second.reading, "", "", "decision", d->second.probability};
          } else {
            // The kept reading stays decided by "analysis" and takes no probability from the
            // decision that contradicts it.
            notes.push_back(base::Sprintf(
                "%s %s: the mentions call reads %q as %s and the decision model as %s (%.2f); the mentions call's "
                "reading is kept",
                w.record, l.label, m.wording, reading.reading, d->second.reading, d->second.probability));
          }
        }
      }
      // This must follow the merge, so that review is compared with the settled reading, which may
      // have come from the decision.
      if (std::string note = reviewDifference(rec, l.bound, reading); !note.empty()) {
        notes.push_back(base::Sprintf("%s %s: %s", w.record, l.label, note));
      }
      // Lines join only if reading, place and decider all agree. The group takes its smallest
      // probability, so 0.95 and 0.9 give 0.9, and the figure holds for each of its lines.
      auto same = std::find_if(w.readings.begin(), w.readings.end(), [&](const wordingReading& r) {
        return r.reading == reading.reading && r.which == reading.which && r.decided_by == reading.decided_by;
      });
      if (same != w.readings.end()) {
        same->lines.push_back(l.label);
        same->probability = std::min(same->probability, reading.probability);
      } else {
        // The reading may carry over the line list of the answer; it is replaced, because other
        // lines of that list can end up in different groups.
        reading.lines = {l.label};
        w.readings.push_back(reading);
      }
      w.lines.push_back(l);
    }
    out.push_back(std::move(w));
  }
  return {out, notes};
}

JsonValue locationWording::ToJSON() const {
  std::vector<JsonValue> rs, ls;
  for (const wordingReading& r : readings) {
    std::map<std::string, JsonValue> o{{"lines", jsonStrings(r.lines)},
                                       {"reading", jsonString(r.reading)},
                                       {"which", jsonString(r.which)},
                                       {"decided_by", jsonString(r.decided_by)}};
    if (!r.name.empty()) o["name"] = jsonString(r.name);
    // Zero means that no decision backs the reading; a kept decision has at least
    // kMentionThreshold, so no real probability is left out.
    if (r.probability != 0) o["probability"] = JsonValue::Number(r.probability);
    rs.push_back(JsonValue::Object(std::move(o)));
  }
  for (const placeMentionLine& l : lines) {
    std::map<std::string, JsonValue> o{
        {"label", jsonString(l.label)}, {"scene", jsonString(l.scene)}, {"text", jsonString(l.text)}};
    if (!l.bound.empty()) o["review_bound"] = jsonString(l.bound);
    ls.push_back(JsonValue::Object(std::move(o)));
  }
  return JsonValue::Object({{"record", jsonString(record)},
                            {"wording", jsonString(wording)},
                            {"why", jsonString(why)},
                            {"readings", JsonValue::Array(std::move(rs))},
                            {"lines", JsonValue::Array(std::move(ls))}});
}

}  // namespace tools::bot::analyzers
