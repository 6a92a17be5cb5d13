// The daemon's owner of scene reads: the sealed journal, the engine, the
// story source and the voice resolver. It freezes a scene into a plan
// (Prepare), runs each admitted record on a thread of its own, at most one
// per record at a time (Start), retires plans that expired unadmitted every
// minute, and at start-up picks up the records an earlier process left
// unfinished (Recover). It also ties journal lines to the engine: the
// request of a line's attempt, whether a generation is exactly that
// request's, and the one generation of a line's current attempt.
//
// Safe from any thread. mu_ guards only the active set and the closed flag
// and is never held while the journal or the engine is called.
#ifndef ZARNUD_INTERNAL_SYNTHD_SCENE_RUNTIME_H_
#define ZARNUD_INTERNAL_SYNTHD_SCENE_RUNTIME_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "synth/engine.h"
#include "synth/hosted.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/story/media_registry.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/synthd/cast.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// The largest scene audio, line clips together and the joined clip.
inline constexpr int64_t kMaxSceneAudio = 64 << 20;

// Whether bytes are scene audio: 1 byte to 64 MiB, a WAV clip with a rate
// and at least one sample.
bool ValidSceneAudio(std::string_view bytes);

// The engine request of line index's attempt: the frozen task and provider,
// unpriced consent from the record or a local provider, the key
// "scene-read/<id>/<element>/<attempt>" and the line's labels.
synth::Request SceneEngineRequest(const sceneread::Plan& plan, const sceneread::Summary& summary, size_t index,
                                  uint64_t attempt);

// Whether g is exactly what request asks for and its digest is digest.
bool ExactSceneGeneration(const std::string& digest, const synth::Generation& g, const synth::Request& request);

// The same test against the line, also for a generation whose content the
// engine dropped.
bool ExactKnownSceneGeneration(const synth::Generation& g, const synth::Request& request,
                               const sceneread::LineSummary& line);

// The one generation of line index's current attempt, if exactly one
// matches; the engine's listing error.
base::Result<std::optional<synth::Generation>> SceneReceipt(const base::Context& ctx, synth::Engine& engine,
                                                            size_t index, const sceneread::Plan& plan,
                                                            const sceneread::Summary& summary);

// The checkpoint hook: an error stops a run at the named checkpoint.
using SceneFault = std::function<base::Error(std::string_view checkpoint)>;

// Waits for the sweeper's next tick: false once ctx ended.
using SweepTicker = std::function<bool(const base::Context& ctx)>;

// What a runtime is made of.
struct SceneReadParts {
  std::unique_ptr<sceneread::Journal> journal;
  std::shared_ptr<synth::Engine> engine;
  std::shared_ptr<SceneStory> story;
  std::shared_ptr<VoiceResolver> profiles;
  std::shared_ptr<const synth::Hosted> hosted;  // the certified hosted speech profiles only
  SweepTicker ticker;                           // empty: every 60 s
  SceneFault fault;                             // empty in the daemon
};

class SceneReadRuntime {
 public:
  // Starts the sweeper.
  explicit SceneReadRuntime(SceneReadParts parts);
  ~SceneReadRuntime();
  SceneReadRuntime(const SceneReadRuntime&) = delete;
  SceneReadRuntime& operator=(const SceneReadRuntime&) = delete;

  // The runtime over <zarnu_dir>/scene-reads with the custody key, or the
  // reason there is none.
  static base::Result<std::unique_ptr<SceneReadRuntime>> Construct(const base::Context& ctx,
                                                                   std::shared_ptr<synth::Engine> engine,
                                                                   const std::string& zarnu_dir,
                                                                   std::shared_ptr<VoiceResolver> profiles);

  // Starts the run of a record unless one is in progress or the runtime is
  // closed; submit lets it hand new work to the engine. A running record
  // whose run cannot start is finished partial (indeterminate when a line
  // is in flight).
  void Start(const std::string& id, bool submit);
  // Whether no run of the record is in progress.
  bool Stopped(const std::string& id);
  // Closes to new runs, cancels the runs and waits for them and the sweeper.
  void Stop();
  // Stop, then closes the journal.
  base::Error Close();
  // Whether scene reads can be served now.
  bool Available();
  // Holds the lock that guards the executing records until the answer is
  // dropped: no run starts or ends meanwhile. ExecutingHeld tells, with it
  // held, whether a record's run is in progress.
  std::unique_lock<std::mutex> HoldRuns() { return std::unique_lock<std::mutex>(mu_); }
  bool ExecutingHeld(const std::string& id) const { return active_.count(id) > 0; }

  // Retires every expired prepared plan; a record changed or gone meanwhile
  // is passed over.
  base::Error CleanupPlans(const base::Context& ctx);
  // Retires expired plans and starts, without submitting, every admitted
  // record a run was interrupted in.
  base::Error Recover();

  // Freezes the scene into a stored plan. A refusal names its cause: a
  // line's as "element <e>[, character <c>]: ...", an action line without
  // a narrator voice (ErrInvalidInput) and a chosen take that fails its
  // check (ErrStorage) by their element too.
  base::Result<sceneread::ExecutionView> Prepare(const base::Context& ctx, const std::string& project,
                                                 const std::string& scene_id, double pause_seconds);

  // The chosen, verified voice take of each spoken element.
  base::Result<std::map<std::string, tolq::VoiceTake>> ChosenSceneTakes(const base::Context& ctx,
                                                                        const std::string& project,
                                                                        const std::vector<SceneElement>& elements);

  // The run of one record (on the caller's thread).
  void Run(const std::string& id, bool submit);

  sceneread::Journal& journal() { return *journal_; }
  synth::Engine& engine() { return *engine_; }
  const base::Context& context() const { return ctx_; }
  const SceneFault& fault() const { return fault_; }

 private:
  friend class SceneExecution;

  // The plan line of one element.
  base::Result<sceneread::PlannedLine> freezeSceneLine(const base::Context& ctx, const tolq::VoiceTake* chosen,
                                                       const std::map<std::string, std::string>& cast,
                                                       const std::string& narrator,
                                                       const std::optional<tolq::MediaRegistry>& registry,
                                                       const SceneElement& e);
  base::Result<sceneread::PlannedLine> freezeNewSceneLine(const base::Context& ctx, const SceneElement& e,
                                                          const std::string& character_id, const TableReadLine& line);
  // Retires the expired prepared records; conflicts and vanished records
  // are passed over when tolerant.
  base::Error retireExpired(const base::Context& ctx, bool tolerant, bool start_unfinished);
  void taskDone();
  // Ends a running record whose run could not start (see Start).
  void notStarted(const std::string& id);

  std::unique_ptr<sceneread::Journal> journal_;
  std::shared_ptr<synth::Engine> engine_;
  std::shared_ptr<SceneStory> story_;
  std::shared_ptr<VoiceResolver> profiles_;
  std::shared_ptr<const synth::Hosted> hosted_;
  SceneFault fault_;
  base::Context ctx_;
  std::function<void()> cancel_;

  std::mutex mu_;
  std::condition_variable idle_;
  std::set<std::string> active_;
  int64_t tasks_ = 0;  // the sweeper and every run
  bool closed_ = false;
  bool journal_closed_ = false;
};

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_SCENE_RUNTIME_H_
