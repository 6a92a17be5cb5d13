/*
 * Turns a package's cast into stored journeys and copies them into the package. Execute loads the
 * package and joins the cast, then a journeyStage takes each member through collecting, chunking,
 * summarising and merging. The summarizer and merger save to the same store that the digest
 * lookups and finalize read, so results pass between the steps through the store and a later run
 * can pick up what an earlier one left. A failed member does not stop the others; finalize comes
 * last and copies whatever the store holds by then.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/characterjourney.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;

// Names both the store prefix and the journey's document path; the writers, the lookups and
// finalize have to agree on it.
constexpr char kJob[] = "character-journey";

// The whole text must be a number: "12" and "-3" pass, while "", "8x", "+8" and a value beyond 64
// bits are refused.
bool parseDecimal(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end;
}

// The key of a result of kind about the character entity id; the envelope
// is a placeholder that only lets the key's validation pass.
base::Result<artifacts::Key> resultKey(const std::string& kind, const std::string& entity_id,
                                       const std::string& output_path) {
  // Kind, id and output path must be those the summarizer and merger store under; otherwise the
  // lookup misses and the model is asked again.
  artifacts::Result r;
  r.Kind = kind;
  r.EntityType = "character";
  r.EntityID = entity_id;
  r.OutputPath = output_path;
  r.Envelope = "{}";
  return artifacts::KeyForResult(artifacts::PrefixForJob(kJob), r);
}

}  // namespace

const base::Error& ErrJourneySkipped() {
  // Allocated once and not freed, so the sentinel stays valid while other statics are destroyed at
  // exit.
  static const base::Error* err = new base::Error(base::Error::New("journey skipped"));
  return *err;
}

std::optional<int64_t> intFlagValue(const std::vector<std::string>& args, std::string_view name) {
  const std::string joined = std::string(name) + "=";
  for (size_t i = 0; i < args.size(); ++i) {
    int64_t v = 0;
    // A name without a number after it does not end the search: {"--chunk-size", "x",
    // "--chunk-size=4"} gives 4.
    if (args[i] == name && i + 1 < args.size() && parseDecimal(args[i + 1], &v)) return v;
    if (args[i].starts_with(joined) && parseDecimal(std::string_view(args[i]).substr(joined.size()), &v)) {
      return v;
    }
  }
  return std::nullopt;
}

int64_t intFlag(const std::vector<std::string>& args, std::string_view name) {
  return intFlagValue(args, name).value_or(0);
}

int journeyChunkSize(int64_t value) {
  // An absent flag arrives as 0 and so gets the default too. The upper clamp keeps the cast to int
  // in range: 5000000000 becomes 2147483647.
  if (value < 1) return 8;
  return value > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(value);
}

// Members are initialised in the order the class declares them, so store_ and client_ must stay
// declared above summarizer_ and merger_, which are built from them. deps_ is a reference: the
// RunDeps must outlive the stage.
journeyStage::journeyStage(RunDeps& deps, tolqpkg::Model model, std::vector<tolqpkg::CastMember> cast, int chunk_size)
    : deps_(deps),
      model_(std::move(model)),
      cast_(std::move(cast)),
      store_(artifacts::NewFSStore(tolqpkg::ArtifactsDir(deps.ScreenplayPath))),
      client_(llm::ProviderClient(deps.Provider)),
      summarizer_(journey::NewChunkSummarizer(client_, store_, artifacts::PrefixForJob(kJob), "", deps.ModelName,
                                              {journey::WithReplace()})),
      merger_(journey::NewJourneyMerger(client_, store_, artifacts::PrefixForJob(kJob), "", deps.ModelName,
                                        {journey::WithReplace()})),
      chunkSize_(chunk_size) {}

std::unique_ptr<journeyStage> newJourneyStage(RunDeps& deps, tolqpkg::Model model,
                                              std::vector<tolqpkg::CastMember> cast, int chunk_size) {
  return std::make_unique<journeyStage>(deps, std::move(model), std::move(cast), chunk_size);
}

base::Error journeyStage::run(const base::Context& ctx) {
  logging::Logger& log = *deps_.Logger;
  log.Info(base::Sprintf("Building journeys for %d characters...", cast_.size()));
  int built = 0, skipped = 0, failed = 0;
  for (size_t i = 0; i < cast_.size(); ++i) {
    base::Error err = buildOne(ctx, i, cast_.size(), cast_[i]);
    if (!err) {
      ++built;
    } else if (base::Is(err, ErrJourneySkipped())) {
      ++skipped;
    } else {
      ++failed;
      log.Warn(base::Sprintf("character %s: %v", cast_[i].name, err));
    }
  }
  // Reached even when every member failed, so results kept from earlier runs are still copied into
  // the package.
  if (base::Error err = finalize(ctx)) return err;
  log.Info(base::Sprintf("Character journeys complete: %d built, %d skipped, %d failed", built, skipped, failed));
  return {};
}

base::Error journeyStage::buildOne(const base::Context& ctx, size_t i, size_t total,
                                   const tolqpkg::CastMember& member) {
  std::shared_ptr<logging::Logger> log = deps_.Logger->With(
      {{"character_id", member.id}, {"index", static_cast<int64_t>(i + 1)}, {"total", static_cast<int64_t>(total)}});
  std::vector<journey::AppearanceEvidence> appearances = journey::CollectAppearances(model_, cast_, member.id);
  if (appearances.empty()) {
    log->Debug("No appearances; nothing to summarize");
    return ErrJourneySkipped();
  }
  std::vector<journey::JourneyChunk> chunks = journey::ChunkAppearances(member.id, appearances, chunkSize_);
  std::vector<journey::ChunkSummary> summaries;
  // Starts true and is only ever lowered: one fresh summary among several is enough to force a new
  // merge, whatever the later chunks do.
  bool all_reused = true;
  for (const journey::JourneyChunk& chunk : chunks) {
    bool reused = false;
    base::Result<journey::ChunkSummary> s = summarizeChunk(ctx, member.name, chunk, &reused);
    // The first failing chunk ends this character, but the summaries made before it are already
    // stored and can be reused by the next run.
    if (!s.ok()) return s.error();
    all_reused = all_reused && reused;
    summaries.push_back(std::move(*s));
  }
  // A journey is current only when it was merged from exactly these
  // summaries; a summary made again means the journey is made again.
  if (!deps_.Force && all_reused &&
      journeyCurrent(ctx, member.id, journey::JourneyInputDigest(member.name, model_.title, summaries))) {
    log->Info("Journey already built (skipping, use --force to rebuild)");
    return ErrJourneySkipped();
  }
  log->Info(base::Sprintf("Merging %d chunk summaries", summaries.size()));
  // The merged journey is not taken from the return value; the merger has stored it, and finalize
  // copies it from there.
  base::Result<std::pair<std::string, journey::CharacterJourney>> merged =
      merger_.MergeJourney(ctx, summaries, member.name, model_.title);
  if (!merged.ok()) return base::Errorf("merge journey: %w", merged.error());
  return {};
}

base::Result<journey::ChunkSummary> journeyStage::summarizeChunk(const base::Context& ctx, const std::string& name,
                                                                 const journey::JourneyChunk& chunk, bool* reused) {
  *reused = false;
  base::Result<artifacts::Key> key =
      resultKey("journey-chunk-summary", base::Sprintf("%s__chunk_%d", chunk.CharacterID, chunk.ChunkIndex),
                journey::ChunkPath(chunk.CharacterID, chunk.ChunkIndex));
  // A key that cannot be built is no error here; the chunk just goes to the model.
  if (!deps_.Force && key.ok()) {
    base::Result<artifacts::Result> stored = store_.GetResult(ctx, *key);
    // A summary stored without a digest, or from other inputs, is stale.
    if (stored.ok() && !stored->InputDigest.empty() && stored->InputDigest == journey::ChunkInputDigest(name, chunk)) {
      journey::ChunkSummary s;
      // Unmarshal returns an error, so the negated test means success. A stored envelope that does
      // not parse falls through and is summarised again.
      if (!jsonx::Unmarshal(stored->Envelope, &s)) {
        *reused = true;
        return s;
      }
    }
  }
  base::Result<std::pair<journey::ChunkSummary, std::string>> made = summarizer_.SummarizeChunk(ctx, name, chunk);
  if (!made.ok()) return base::Errorf("summarize chunk %d: %w", chunk.ChunkIndex, made.error());
  return std::move(made->first);
}

// Each kind of doubt (no key, no stored result, no digest) answers false, which costs a new merge
// but never keeps an outdated journey.
bool journeyStage::journeyCurrent(const base::Context& ctx, const std::string& id, const std::string& digest) const {
  base::Result<artifacts::Key> key = resultKey("character-journey", id, tolq::AnalysisDocumentPath("", kJob, id));
  if (!key.ok()) return false;
  base::Result<artifacts::Result> stored = store_.GetResult(ctx, *key);
  return stored.ok() && !stored->InputDigest.empty() && stored->InputDigest == digest;
}

// Goes through rel one part at a time, so that each existing folder is examined before the next is
// made below it. For "a//b/." it makes root/a and root/a/b; empty and "." parts are skipped. The
// root itself is not examined.
base::Error makeDirsBelow(const std::string& root, const std::string& rel) {
  base::FileSystem& fs = base::Fs();
  std::string path = root;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    path = base::filepath::Join({path, part});
    // Lstat looks at the entry itself; Stat would follow a link to a folder and report a plain
    // directory.
    base::Result<struct stat> st = fs.Lstat(path);
    if (st.ok()) {
      if (S_ISLNK(st->st_mode)) return base::Errorf("%s is a symbolic link", path);
      if (!S_ISDIR(st->st_mode)) return base::Errorf("%s is not a directory", path);
      continue;
    }
    if (!base::Is(st.error(), base::ErrNotExist())) return st.error();
    base::Error err = fs.Mkdir(path, 0755);
    // Made by someone else meanwhile: checked again on the next pass.
    if (err && !base::Is(err, base::ErrExist())) return err;
    // The entry appeared between Lstat and Mkdir. It has to be examined here, because the loop
    // moves on to the next part; a link fails this test as well, since Lstat does not report it as
    // a directory.
    if (err) {
      base::Result<struct stat> again = fs.Lstat(path);
      if (!again.ok()) return again.error();
      if (!S_ISDIR(again->st_mode)) return base::Errorf("%s is not a directory", path);
    }
  }
  return {};
}

base::Error journeyStage::finalize(const base::Context& ctx) {
  base::Result<std::vector<artifacts::Ref>> refs = store_.ListResults(ctx, artifacts::PrefixForJob(kJob));
  if (!refs.ok()) return base::Errorf("finalize: list artifacts: %w", refs.error());
  for (const artifacts::Ref& ref : *refs) {
    base::Result<artifacts::Result> r = store_.GetResult(ctx, ref.Key);
    // A result that cannot be read is passed over, whereas a refused path or a failed write below
    // ends the copying and leaves the files already written in place.
    if (!r.ok()) continue;
    // A stored file may have been planted; its path must stay in the package.
    if (base::Error err = artifacts::CheckOutputPath(r->OutputPath)) {
      return base::Errorf("finalize: write %s: %w", r->OutputPath, err);
    }
    const std::string target = base::filepath::Join({deps_.ScreenplayPath, r->OutputPath});
    if (base::Error err = makeDirsBelow(deps_.ScreenplayPath, base::filepath::Dir(r->OutputPath))) {
      return base::Errorf("finalize: create dir: %w", err);
    }
    // The rename replaces a link at the target rather than writing through it.
    if (base::Error err = tolqpkg::atomicWrite(target, r->Envelope)) {
      return base::Errorf("finalize: write %s: %w", r->OutputPath, err);
    }
  }
  return {};
}

base::Error CharacterJourneyCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  base::Result<std::unique_ptr<RunDeps>> parsed = parseRunFlags(ctx, &cc_, args_, "analyze-character-journey", options);
  if (!parsed.ok()) return base::Errorf("Execute: %w", parsed.error());
  // The record closes the run (writer, storage, provider) on every way out.
  std::unique_ptr<RunDeps> deps = std::move(*parsed);
  // Refuses before the package is loaded and before any model call.
  if (base::Error err = requireScenesReady(*deps, "Character journey", "The character journey", "traced")) return err;
  const std::string& path = deps->ScreenplayPath;
  base::Result<tolqpkg::StoryRevision> story = tolqpkg::LoadStoryWithRevision(path);
  if (!story.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to load screenplay.json", story.error());
  }
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(path);
  if (!model.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to read the document model", model.error());
  }
  // Character documents and the name registry are optional: if either cannot be loaded, the cast
  // is joined from the screenplay, the scenes and whatever else there is.
  base::Result<std::map<std::string, tolq::CharacterProfile>> docs = tolqpkg::LoadCharacterDocuments(path);
  std::map<std::string, tolq::CharacterProfile> no_docs;
  std::optional<tolq::CharacterRegistry> registry = tolqpkg::LoadCharacterNameRegistry(path);
  std::vector<tolqpkg::CastMember> cast =
      tolqpkg::JoinCast(&story->story, docs.ok() ? *docs : no_docs, registry ? &*registry : nullptr, model->scenes);
  // The model is moved away here, so JoinCast, which reads its scenes, has to run first. The stage
  // is declared after deps and is therefore destroyed before the record it refers to.
  std::unique_ptr<journeyStage> stage =
      newJourneyStage(*deps, std::move(*model), std::move(cast), journeyChunkSize(intFlag(args_, "--chunk-size")));
  return stage->run(ctx);
}

}  // namespace tools::botcmd::commands
