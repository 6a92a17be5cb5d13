/*
 * Compares a model's answer to one character call with the request text and the record, and turns
 * each mismatch into a readable note. characterGuards decodes the answer and picks the checks by
 * part; the other functions each cover one kind of mismatch and keep no state. The request serves
 * as the list of what was offered: a label counts as given when a line begins with it, followed by
 * two spaces. Notes report and do not reject, so an answer with notes is still usable by the
 * caller.
 */
#include "zarnu-tools/code/src/bot/analyzers/characterguards.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"

namespace tools::bot::analyzers {

std::vector<std::string> labelProblems(std::string_view request, std::string_view answer_json) {
  // A set reports a label once however often it is quoted, and puts the notes in sorted order.
  std::set<std::string> quoted;
  // FindAndConsume moves this view forward past each match, which is what ends the loop; the
  // answer text itself is not copied.
  re2::StringPiece input(answer_json.data(), answer_json.size());
  std::string label;
  while (RE2::FindAndConsume(&input, QuotedLabelPattern(), &label)) quoted.insert(label);
  std::vector<std::string> notes;
  for (const std::string& l : quoted) {
    // The newline and the two spaces tie the match to a whole label at the start of a line: "C1"
    // is not found in a line starting "C10  ", nor in running text.
    if (request.find("\n" + l + "  ") == std::string_view::npos) notes.push_back("a label the request never gave: " + l);
  }
  return notes;
}

std::vector<std::string> turnProblems(const characterAnswer& answer) {
  std::vector<std::string> notes;
  const size_t n = answer.turns.size();
  if (n > 5) notes.push_back(base::Sprintf("%d turns; at most five were asked for", static_cast<int64_t>(n)));
  // Two turns of one kind are accepted; from three on, identical kinds are noted. Six turns of one
  // kind give both notes.
  if (n > 2 && std::all_of(answer.turns.begin(), answer.turns.end(),
                           [&](const characterAnswer::turn& t) { return t.kind == answer.turns[0].kind; })) {
    notes.push_back("every turn has the same kind");
  }
  return notes;
}

std::vector<std::string> relationshipProblems(std::string_view request, const characterRecord& rec,
                                              const characterAnswer& answer) {
  std::vector<std::string> notes;
  for (const characterAnswer::relationship& r : answer.relationships) {
    auto [label, found] = givenLabel(request, r.with);
    if (!found) notes.push_back(base::Sprintf("with %q is not a character the request gave", r.with));
    // The request marks people met in several scenes, as in "C1  BOB · recurring". A listed person
    // without that mark needs the basis "pivotal". The spacing and the dot must match the
    // request's own format exactly, or everyone would be noted.
    if (found && r.basis != "pivotal" && request.find("\n" + label + "  ") != std::string_view::npos &&
        request.find("\n" + label + "  " + requestName(request, label) + " \u00b7 recurring") ==
            std::string_view::npos) {
      notes.push_back(label + ": met in one scene only and not argued as pivotal");
    }
    if (auto [word, tie] = tieWord(r.nature); tie) {
      notes.push_back(base::Sprintf("%s: nature names a tie (%q); what people are to each other is the ties call's",
                                    label, word));
    }
    // An unknown name was already noted above and has no shared scenes to look up.
    if (found) {
      auto it = rec.shared.find(label);
      bool shares = false;
      if (it != rec.shared.end()) {
        // One cited scene that the two share is enough. Citing no scene at all leaves shares false
        // and is noted too.
        for (const std::string& s : r.scenes) {
          shares = shares || std::find(it->second.begin(), it->second.end(), s) != it->second.end();
        }
      }
      if (!shares) {
        notes.push_back(base::Sprintf("%s: cites %s, which the two never share", label, base::Join(r.scenes, ", ")));
      }
    }
  }
  return notes;
}

bool isOwnLineInScene(const std::vector<labelledLine>& lines, std::string_view text, std::string_view scene) {
  // An empty text would be found in any line, so it is turned down first.
  if (base::TrimWhiteSpace(text).empty()) return false;
  for (const labelledLine& l : lines) {
    // A part of a line is enough, but letter case and inner spacing must match.
    if (l.scene == scene && l.text.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> auditionProblems(const characterRecord& rec, const characterAnswer& answer) {
  std::vector<std::string> notes;
  if (!answer.has_voice_profile) return notes;
  for (const characterAnswer::audition& a : answer.audition_lines) {
    if (!isOwnLineInScene(rec.lines, a.line, a.scene)) {
      notes.push_back(base::Sprintf("an audition line is not one of their lines in scene %s: %s", a.scene, a.line));
    }
  }
  return notes;
}

std::string readingProblem(std::string_view request, const std::string& record, const std::string& reading,
                           const std::string& who) {
  // The name is checked for the reading "character" alone; other readings may name people outside
  // the request, such as an offscreen "Grandma".
  if (reading == "character" && !givenLabel(request, who).second) {
    return base::Sprintf("%s: read as a character but names %q, whom the request did not list", record, who);
  }
  return "";
}

std::pair<std::map<std::string, int>, std::vector<std::string>> recordReadings(std::string_view request,
                                                                              const std::string& record,
                                                                              const characterAnswer& answer) {
  std::map<std::string, int> counts;
  std::vector<std::string> notes;
  for (const characterAnswer::pendingEntry& p : answer.pending) {
    if (p.record != record) continue;
    for (const characterAnswer::person& person : p.people) {
      // Counts add up over all people and entries of the record, so a line given to two people
      // reaches 2.
      for (const std::string& l : person.lines) counts[l]++;
      if (std::string note = readingProblem(request, record, person.reading, person.who); !note.empty()) {
        notes.push_back(note);
      }
    }
  }
  return {counts, notes};
}

std::vector<std::string> slotProblems(std::string_view request, const std::vector<tieSlot>& slots,
                                      const characterAnswer& answer) {
  std::vector<std::string> notes;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Records are numbered from 1 by slot position, so the slots must be in the order used for the
    // request: slots[0] is P1.
    const std::string record = "P" + std::to_string(i + 1);
    auto [counts, reading_notes] = recordReadings(request, record, answer);
    for (std::string& n : reading_notes) notes.push_back(std::move(n));
    for (const tieLine& l : slots[i].lines) {
      int n = counts.count(l.label) ? counts[l.label] : 0;
      // Each line must be assigned exactly once. A forgotten L1 gives "P1 L1: assigned 0 times",
      // and one given to two people "assigned 2 times".
      if (n != 1) notes.push_back(base::Sprintf("%s %s: assigned %d times", record, l.label, n));
    }
  }
  return notes;
}

void appendNotes(std::vector<std::string>* notes, std::vector<std::string> more) {
  for (std::string& n : more) notes->push_back(std::move(n));
}

std::vector<std::string> characterGuards(const std::string& part, std::string_view request,
                                         std::string_view answer_json, const characterRecord& rec,
                                         const std::vector<tieSlot>& slots) {
  base::Result<characterAnswer> answer = decodeCharacterAnswer(answer_json);
  // Nothing else can be checked without a decoded answer, so this note stands alone.
  if (!answer.ok()) return {"the answer is not the expected JSON: " + answer.error().message()};
  std::vector<std::string> notes;
  auto append = [&](std::vector<std::string> more) { appendNotes(&notes, std::move(more)); };
  if (part == "story") {
    append(labelProblems(request, answer_json));
    append(turnProblems(*answer));
    append(relationshipProblems(request, rec, *answer));
  } else if (part == "casting") {
    append(auditionProblems(rec, *answer));
  } else {
    // Reached for any part other than story and casting, not just for a part named "ties".
    append(slotProblems(request, slots, *answer));
  }
  return notes;
}

}  // namespace tools::bot::analyzers
