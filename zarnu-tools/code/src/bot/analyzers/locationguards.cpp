/*
 * Checks a decoded location answer against the record it was asked about and returns the problems
 * as plain notes. locationGuards decodes the answer and picks the checks by part: phases for a
 * story, readings for mentions, and the shared label check for story and setting. The checks hold
 * no state and change neither record nor answer, so an empty list simply means nothing was noted.
 */
#include "zarnu-tools/code/src/bot/analyzers/locationguards.h"

#include <set>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/analyzers/characterguards.h"

namespace tools::bot::analyzers {

std::vector<std::string> phaseProblems(const placeRecord& rec, const locationAnswer& answer) {
  std::vector<std::string> notes;
  if (answer.change_kind == "state") {
    // With fewer than two phases the per-scene check is skipped, since it would add a note for
    // nearly every scene on top of this one.
    if (answer.phases.size() < 2) {
      return {base::Sprintf("the place's state changes but %d phases are given",
                            static_cast<int64_t>(answer.phases.size()))};
    }
    std::map<std::string, int64_t> in;
    for (const locationAnswer::phase& p : answer.phases) {
      // The set makes a scene listed twice in one phase count once, so the number is that of
      // phases, not of listings. A scene in two phases gives 2 and one left out gives 0, and both
      // are noted.
      for (const std::string& s : std::set<std::string>(p.scenes.begin(), p.scenes.end())) in[s]++;
    }
    for (const placeScene& s : rec.scenes) {
      int64_t n = in.count(s.label) ? in[s.label] : 0;
      if (n != 1) notes.push_back(base::Sprintf("%s is in %d phases; every scene set here belongs to one", s.label, n));
    }
    return notes;
  }
  if (!answer.phases.empty()) notes.push_back("phases are given but the change is " + answer.change_kind);
  return notes;
}

std::pair<std::map<std::string, int>, std::vector<std::string>> wordingAssignments(const placeRecord& rec,
                                                                                  const std::string& label,
                                                                                  const std::string& wording,
                                                                                  const locationAnswer& answer) {
  std::map<std::string, int> counts;
  std::vector<std::string> notes;
  for (const locationAnswer::wording& w : answer.wordings) {
    if (!isRecord(w.record, label, wording)) continue;
    for (const locationAnswer::reading& r : w.readings) {
      // Sums over all readings of the wording, and a label repeated within one reading counts
      // again, so any double use shows up as more than 1.
      for (const std::string& l : r.lines) counts[l]++;
      if (r.reading == "other_place" && otherPlace(rec, r.which).second.empty()) {
        notes.push_back(
            base::Sprintf("%s: read as another place but names %q, which the request did not list", label, r.which));
      }
    }
  }
  return {counts, notes};
}

std::vector<std::string> mentionProblems(const placeRecord& rec, const locationAnswer& answer) {
  std::vector<std::string> notes;
  for (const locationAnswer::wording& w : answer.wordings) {
    bool known = false;
    for (size_t n = 0; n < rec.mentions.size() && !known; ++n) {
      // Labels count from 1, so the first mention is W1. The numbering follows the order of
      // rec.mentions and must be the same in both loops here.
      known = isRecord(w.record, "W" + std::to_string(n + 1), rec.mentions[n].wording);
    }
    if (!known) notes.push_back(base::Sprintf("the answer reads a record the request did not give: %q", w.record));
  }
  for (size_t n = 0; n < rec.mentions.size(); ++n) {
    const std::string label = "W" + std::to_string(n + 1);
    auto [counts, more] = wordingAssignments(rec, label, rec.mentions[n].wording, answer);
    for (std::string& m : more) notes.push_back(std::move(m));
    for (const placeMentionLine& l : rec.mentions[n].lines) {
      // A line given to two readings has a count of 2 and a line the answer forgot has 0; only
      // exactly 1 passes without a note.
      int c = counts.count(l.label) ? counts[l.label] : 0;
      if (c != 1) notes.push_back(base::Sprintf("%s %s: read %d times", label, l.label, c));
    }
  }
  return notes;
}

std::vector<std::string> locationGuards(const std::string& part, std::string_view request,
                                        std::string_view answer_json, const placeRecord& rec) {
  base::Result<locationAnswer> answer = decodeLocationAnswer(answer_json);
  // An answer that cannot be decoded gives this single note, because the other checks need its
  // fields.
  if (!answer.ok()) return {"the answer is not the expected JSON: " + answer.error().message()};
  std::vector<std::string> notes;
  auto append = [&](std::vector<std::string> more) { appendNotes(&notes, std::move(more)); };
  if (part == "story") {
    append(labelProblems(request, answer_json));
    // Five events pass and six are noted; none are removed.
    if (answer->event_scenes.size() > 5) {
      notes.push_back(base::Sprintf("%d events; at most five were asked for",
                                    static_cast<int64_t>(answer->event_scenes.size())));
    }
    if (answer->change_kind == "none" && !answer->change_what.empty()) {
      notes.push_back("the change is none but one is described: " + answer->change_what);
    }
    append(phaseProblems(rec, *answer));
  } else if (part == "setting") {
    append(labelProblems(request, answer_json));
  } else {
    // Any part other than story and setting lands here, without the label check.
    append(mentionProblems(rec, *answer));
  }
  return notes;
}

}  // namespace tools::bot::analyzers
