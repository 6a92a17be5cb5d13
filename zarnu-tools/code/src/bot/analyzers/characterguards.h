// The guards of the character answers: deterministic checks of each
// validated answer against its request (the full user prompt, whose label
// lines are the labels it gave) and the character record. Each finding is a
// review note; a guard never rejects, changes or fails an answer. Stateless.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERGUARDS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERGUARDS_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"
#include "zarnu-tools/code/src/bot/analyzers/ties.h"

namespace tools::bot::analyzers {

// Every quoted S, C or P label of the answer that no label line of the
// request gives, in byte order, once each.
std::vector<std::string> labelProblems(std::string_view request, std::string_view answer_json);
// More than five turns; more than two turns all of one kind.
std::vector<std::string> turnProblems(const characterAnswer& answer);
// Relationships with someone the request did not give, met once and not
// pivotal, whose nature names a tie, or citing scenes the two never share.
std::vector<std::string> relationshipProblems(std::string_view request, const characterRecord& rec,
                                              const characterAnswer& answer);
// Audition lines that are not part of the character's lines in their scene.
std::vector<std::string> auditionProblems(const characterRecord& rec, const characterAnswer& answer);
// Whether text (not blank) is part of one of the lines of that scene.
bool isOwnLineInScene(const std::vector<labelledLine>& lines, std::string_view text, std::string_view scene);
// The readings of each tie record and the lines not assigned exactly once.
std::vector<std::string> slotProblems(std::string_view request, const std::vector<tieSlot>& slots,
                                      const characterAnswer& answer);
// The assignments per line label of one tie record, and its reading notes.
std::pair<std::map<std::string, int>, std::vector<std::string>> recordReadings(std::string_view request,
                                                                              const std::string& record,
                                                                              const characterAnswer& answer);
// The note on a person read as a character whom the request did not list;
// empty otherwise.
std::string readingProblem(std::string_view request, const std::string& record, const std::string& reading,
                           const std::string& who);
// Appends more notes to *notes, in order.
void appendNotes(std::vector<std::string>* notes, std::vector<std::string> more);
// The review notes of one part's answer ("story", "casting", else ties).
std::vector<std::string> characterGuards(const std::string& part, std::string_view request,
                                         std::string_view answer_json, const characterRecord& rec,
                                         const std::vector<tieSlot>& slots);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERGUARDS_H_
