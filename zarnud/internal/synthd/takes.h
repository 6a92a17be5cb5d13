// Voice takes: one rendering of one spoken line kept in the story package.
// A take request casts the line as a table read would and accepts one
// speech generation labelled with the package, event, voice and text; the
// worker records the finished audio as a take (ids derived from the
// generation, so a recording repeats harmlessly) and drops the content
// from the spool; the take routes (routes/synthesis) list, choose, delete,
// play and draw takes without the engine. Safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_TAKES_H_
#define ZARNUD_INTERNAL_SYNTHD_TAKES_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/engine.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/cast.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// A change record of a take write: "change_" and a ULID, now in UTC to
// the second ("Z"), actor "zarnud".
tolq::LedgerChange NewLedgerChange();
// Now in UTC to the whole second, "Z".
std::string NowUTC();

// The take and media ids of a generation's take: ULIDs at the
// generation's creation time with the entropy of SHA-256(id).
std::pair<std::string, std::string> TakeIDs(const synth::Generation& g);

// Records a finished generation's audio as its event's take; false (no
// error) for a generation without "tolq.project" and "tolq.eventId". A
// project that api::JudgeProjectPath refuses is not opened: its refusal.
base::Result<bool> RecordSynthTake(const base::Context& ctx, const std::string& audio, const synth::Generation& g);
// Drops the recorded generation's content, logging a failure.
void ConsumeRecordedGeneration(const base::Context& ctx, synth::Engine& engine, const std::string& id);
// Records every succeeded generation that names a package and an event and
// still holds its output, consuming those recorded: what a run that ended
// just before the daemon stopped left to do.
void RecordLeftoverTakes(const base::Context& ctx, synth::Engine& engine);

// Casts one dialogue or action event as a one-line table read. A folder
// that is no package holds no event: EVENT_NOT_FOUND, its cause logged.
base::Result<TableReadLine> CastLine(const base::Context& ctx, SceneStory& story, VoiceResolver& resolver,
                                     const std::string& project, const std::string& event_id);

// One take as listed.
struct ServedTake {
  std::string id;
  std::string created_at;
  std::string voice_profile_id;
  std::string text;
  std::string generation_id;
  std::optional<bool> stale;
  std::string audio;
  std::string peaks;
  static const jsonx::RecordDesc& JsonFields();
};

// The event's takes in key order and its chosen take.
struct TakeList {
  std::string event_id;
  std::string chosen_take_id;
  std::vector<ServedTake> takes;
  static const jsonx::RecordDesc& JsonFields();
};
// A project path with a NUL byte is refused as an empty one is; a folder
// that is no package holds no take. Either cause is logged once.
base::Result<TakeList> ListTakes(const base::Context& ctx, const std::string& project, const std::string& event_id);

// The audio of one take; a folder that is no package (or a path with a
// NUL byte) holds none, its cause logged once.
base::Result<std::string> TakeAudio(const base::Context& ctx, const std::string& project, const std::string& event_id,
                                    const std::string& take_id);

// The bytes as "audio/wav", their peaks ("peaks"), or the take error.
void ServeRecording(server::ResponseWriter& w, const std::string& suffix, const base::Result<std::string>& bytes);
// 404 NOT_FOUND, 400 INVALID_INPUT (a bad id, or a scene read's invalid
// input), 422 SCENE_TAKE_NOT_CONFORMANT, else 500 with the cause logged.
void WriteTakeError(server::ResponseWriter& w, const base::Error& err);
// 409 TAKE_CHOSEN or TAKE_NOT_FOUND with "takeId", else WriteTakeError.
void WriteRemoveTakesError(server::ResponseWriter& w, const base::Error& err, const std::vector<std::string>& ids);
// The first of ids that the error's text names, "" when none.
std::string NamedTake(const base::Error& err, const std::vector<std::string>& ids);

// Removes takes of one event or scene in one change.
using TakeRemover =
    std::function<base::Error(const base::Context& ctx, const std::string& project, const std::string& key,
                              const std::vector<std::string>& ids, const tolq::LedgerChange& change)>;

// api::JudgeProjectPath's refusal of project for use, logged once as words
// and the refusal; none when the route may go on.
//
//   if (RefusedProject(ctx, project, api::PathUse::kName, kTakeRefused)) ...
base::Error RefusedProject(const base::Context& ctx, const std::string& project, api::PathUse use,
                           const std::string& words);

// RefusedProject(ctx, project, api::PathUse::kPackage, words) as takes that are
// not there: tolq::ErrNotFound around the refusal, its text prefix and the
// refusal's (a folder that is no package holds no take). None for a
// package.
base::Error AbsentTakes(const base::Context& ctx, const std::string& project, const std::string& words,
                        const std::string& prefix = "");

// The words of a take route's log line on a project path it refuses as
// its invalid input (a NUL byte).
inline constexpr char kTakeRefused[] = "synth: take refused: ";

// A remover's refusal of its request as invalid input: the removal route
// answers its own refusal of a bad request.
const base::Error& ErrInvalidTakeRequest();
// The remover of an event's voice takes (tolq::DeleteVoiceTakes), judging
// the project first: a NUL byte is ErrInvalidTakeRequest, a folder that is
// no package holds none of the takes (tolq::ErrNotFound, naming the first).
// Each cause is logged once.
TakeRemover VoiceTakeRemover();

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_TAKES_H_
