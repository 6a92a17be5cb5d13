/*
 * Serves a story package's history over HTTP: two handlers ask the feature gate, match the method
 * and the rest of the path, and pass the request to one function per endpoint. That function
 * decodes and checks the input, writing a refusal and returning at the first failure, so nothing
 * is written before the input has passed. Local history writes then go through the shared
 * LastingWrites, while reads, the restore preview and the push use the request's own context. Undo
 * and the tool's restore also pass through underStoryLock, which lends the package lock to the
 * child tool. Results end in the small answer structs or in the tool's own JSON.
 */
#include "zarnud/internal/routes/history/history_handlers.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/filepath.h"
#include "base/fsys.h"
#include "base/utf8.h"
#include "tolqprotocol/git/remote_url.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/lock/write_give_up.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/remote.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/restore.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/history_error.h"
#include "zarnud/internal/api/package_error.h"
#include "zarnud/internal/api/package_turn.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/query_int.h"
#include "zarnud/internal/git/git.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

// Body shared by init, checkpoint and undo. Only checkpoint reads message; the other two ignore
// it.
struct gitProjectRequest {
  std::string project_path;
  std::string message;
  static const jsonx::RecordDesc& JsonFields() {
    // The table is built on the first call and kept by a static pointer that is not deleted, so
    // the returned reference stays good even while other statics are destroyed at exit. The other
    // JsonFields in these structs follow the same pattern. A new member reaches the JSON only once
    // it has a Field entry here.
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("project_path", &gitProjectRequest::project_path),
                                                  jsonx::Field("message", &gitProjectRequest::message)});
    return *d;
  }
};

// Body of "/api/git/restore", where both fields are required. The other restore route takes
// restoreRequest, whose key is commit rather than commit_hash.
struct gitRestoreRequest {
  std::string project_path;
  std::string commit_hash;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("project_path", &gitRestoreRequest::project_path),
                                                  jsonx::Field("commit_hash", &gitRestoreRequest::commit_hash)});
    return *d;
  }
};

// Body of "/api/history/restore", used for both steps: commit asks for a preview, token commits
// one. restore() refuses a body with both or neither.
struct restoreRequest {
  std::string project_path;
  std::string commit;
  std::string token;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("project_path", &restoreRequest::project_path),
                                                  jsonx::Field("commit", &restoreRequest::commit),
                                                  jsonx::Field("token", &restoreRequest::token)});
    return *d;
  }
};

// Body of remote and push. Push reads project_path alone, so a url sent to it has no effect.
struct remoteRequest {
  std::string project_path;
  std::string url;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc(
        {jsonx::Field("project_path", &remoteRequest::project_path), jsonx::Field("url", &remoteRequest::url)});
    return *d;
  }
};

// Answer of checkpoint. When nothing new was recorded, hash is "" and recorded is false, but
// checkpoint is still filled from the result; a client that wants the commit in both cases reads
// it there.
struct checkpointAnswer {
  std::string hash;
  bool recorded = false;
  tolq::PackageCheckpoint checkpoint;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("hash", &checkpointAnswer::hash),
                                                  jsonx::Field("recorded", &checkpointAnswer::recorded),
                                                  jsonx::Field("checkpoint", &checkpointAnswer::checkpoint)});
    return *d;
  }
};

// Answer to a restore request that named a commit. The client sends token back to the same route
// to carry the restore out; the sequence numbers and differences let it show what would change
// first.
struct previewAnswer {
  std::string token;
  int64_t current_change_seq = 0;
  int64_t target_change_seq = 0;
  std::vector<tolq::StoryRestoreDifference> differences;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("token", &previewAnswer::token),
        jsonx::Field("current_change_seq", &previewAnswer::current_change_seq),
        jsonx::Field("target_change_seq", &previewAnswer::target_change_seq),
        jsonx::Field("differences", &previewAnswer::differences),
    });
    return *d;
  }
};

// Wraps the list so that the answer is an object, {"checkpoints":[...]}, and not a bare array.
struct checkpointList {
  std::vector<tolq::PackageCheckpoint> checkpoints;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("checkpoints", &checkpointList::checkpoints)});
    return *d;
  }
};

constexpr char kOK[] = R"({"ok":true})";

// Runs the tool's history write (undo, restore) for project while the
// daemon holds the package's story lock for it, taken under ctx before the
// tool starts: a request given up while another holds the lock starts no
// tool, and once the lock is held the tool runs to its end. Waiting story
// transactions are recovered before the tool starts, and the hold is lent
// to it (lock/lent_hold.h): the tool gets the locked descriptor, so that it
// takes no lock of its own and the lock stays held while it runs, even if
// this process ends first. Where the package has no history folder, or its
// file system cannot carry the lock, the tool runs as it would without one,
// its start the write's first change.
base::Result<std::string> underStoryLock(const base::Context& ctx, const std::string& project_path,
                                         const std::function<base::Result<std::string>(const base::Context&)>& tool) {
  // The way without a lock. BeginFirstChange must come before the tool, because from the tool's
  // start on the package may change; if it fails, the tool is not started.
  auto unlocked = [&]() -> base::Result<std::string> {
    if (base::Error err = tolq::BeginFirstChange(ctx)) return err;
    return tool(ctx);
  };
  base::Result<std::string> root = tolq::resolveStoryPackageRoot(project_path);
  // A root that cannot be resolved also goes this way, which leaves it to the tool to report what
  // is wrong with the folder.
  if (!root.ok() || !base::Fs().Stat(base::filepath::Join({*root, "history"})).ok()) return unlocked();
  base::Result<std::unique_ptr<tolq::StoryLock>> lock =
      tolq::AcquireStoryLock(ctx, *root, tolq::StoryLockMode::kExclusive);
  // Just this one error falls back to running without a lock. Any other failure, such as a context
  // that ended during the wait, is returned below; running the tool then would let it write beside
  // the lock's holder.
  if (!lock.ok() && base::Is(lock.error(), tolq::ErrStoryLockFilesystem())) return unlocked();
  if (!lock.ok()) return lock.error();
  {
    // The session works on the held lock, and the inner block ends it before the lock is lent. If
    // recovery fails, the tool must not run on top of a half-finished transaction, so the error is
    // returned.
    tolq::StoryReadSession session(**lock);
    if (base::Error err = tolq::recoverPendingStoryTransactionsLocked(ctx, *root, &session)) return err;
  }
  // Declared after lock, so it is destroyed first, and both outlive the tool call in the return
  // statement. Keep that order: the child's descriptor is taken from lent.
  base::Result<tolq::LentStoryLock> lent = tolq::LendStoryLock(**lock);
  if (!lent.ok()) return lent.error();
  // The lock is let go when it goes: the last copy of its descriptor held by
  // the tool, or by what the tool started, frees it.
  return tool(query::WithChildDescriptor(query::WithChildEnvEntry(ctx, lent->entry), lent->descriptor,
                                         tolq::kLentStoryLockDescriptor));
}

// Decodes the body into *out; false once 400 "INVALID_REQUEST" with
// message is written.
template <class T>
bool readRequest(server::ResponseWriter& w, const server::Request& r, T* out, const char* message) {
  // The caller picks the message, so that a route can answer a malformed body with the same words
  // as a missing field; restore, setRemote and push do so with kRefusal.
  return DecodeRequest(w, r, out, {.first_value = true, .refuse = InvalidBody(message)});
}

// The body of init, checkpoint and undo; "" once the refusal is written.
bool readProjectRequest(server::ResponseWriter& w, const server::Request& r, gitProjectRequest* req) {
  // The order decides the answer: a body that does not decode gets "invalid JSON body", an empty
  // path its own message, and only then is the path itself judged. On false a reply has been
  // written, so the caller just returns.
  if (!readRequest(w, r, req, "invalid JSON body")) return false;
  if (req->project_path.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "project_path is required");
    return false;
  }
  return AcceptProjectPath(w, req->project_path);
}

// The query's project path; "" once the refusal with message is written.
std::string queryPath(server::ResponseWriter& w, const server::Request& r, const char* message) {
  // No value means that QueryProjectPath has already replied, so nothing more is written here. An
  // empty path is the case this function refuses itself. Both come back as "", which is the one
  // thing callers test.
  std::optional<std::string> path = QueryProjectPath(w, r);
  if (!path) return "";
  if (path->empty()) server::WriteError(w, 400, "INVALID_REQUEST", message);
  return *path;
}

// Takes a Marshal result directly, so a failed encoding becomes a 500 in one place. With enveloped
// true the answer goes through WriteEnveloped, as the "/api/git/" answers do; the "/api/history/"
// ones pass false.
void writeValue(server::ResponseWriter& w, base::Result<std::string> json, bool enveloped) {
  if (!json.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", json.error().message());
  } else if (enveloped) {
    server::WriteEnveloped(w, 200, *json);
  } else {
    server::WriteJSON(w, 200, *json);
  }
}

// On success the tool's output is handed on as it came, without being parsed here. A tool that
// failed, a lock that could not be had and a failed recovery all arrive as an error and answer 500
// "GIT_ERROR".
void writeToolOutput(server::ResponseWriter& w, const base::Result<std::string>& out) {
  if (!out.ok()) {
    server::WriteError(w, 500, "GIT_ERROR", out.error().message());
    return;
  }
  server::WriteJSONRaw(w, 200, *out);
}

void initHistory(server::ResponseWriter& w, server::Request& r, LastingWrites* writes) {
  gitProjectRequest req;
  if (!readProjectRequest(w, r, &req)) return;
  // Held until the function returns, so the repository test and the init below form one step as
  // far as other turns on this package go.
  PackageTurn turn(req.project_path);
  if (writeHistoryError(w, turn.Take(r.ctx))) return;
  // Has to be read before InitPackageHistory, which makes the repository: asked afterwards, it
  // could not tell a new history from an old one. A folder that was no accepted repository answers
  // "initialized":true, a repeated init false.
  bool was_repo = git::IsAcceptedRepo(r.ctx, req.project_path);
  // The lambda captures locals by reference, here and in the other handlers, so it relies on Run
  // not returning while the lambda is still running.
  base::Result<tolq::PackageCheckpoint> first = writes->Run(
      r.ctx, [&](const base::Context& ctx) { return tolq::InitPackageHistory(ctx, req.project_path, kHistoryActor); });
  if (!first.ok() && writeHistoryError(w, first.error())) return;
  server::WriteJSON(w, 200, std::string(R"({"ok":true,"initialized":)") + (was_repo ? "false" : "true") + "}");
}

void gitStatus(server::ResponseWriter& w, const server::Request& r) {
  std::string path = queryPath(w, r, "projectPath (or project_path) query param is required");
  if (path.empty()) return;
  writeValue(w, jsonx::Marshal(git::ReadInfo(r.ctx, path)), true);
}

void checkpoint(server::ResponseWriter& w, server::Request& r, LastingWrites* writes) {
  gitProjectRequest req;
  if (!readProjectRequest(w, r, &req) || !RefuseNUL(w, {{"message", req.message}})) return;
  // An absent message and an empty one are treated alike and become "Checkpoint".
  std::string message = req.message.empty() ? "Checkpoint" : req.message;
  PackageTurn turn(req.project_path);
  if (writeHistoryError(w, turn.Take(r.ctx))) return;
  base::Result<tolq::CheckpointResult> made = writes->Run(r.ctx, [&](const base::Context& ctx) {
    base::Result<tolq::CheckpointResult> taken = tolq::CheckpointPackage(ctx, req.project_path, message, kHistoryActor);
    // A package without a history of its own, or inside a foreign repository, gets one now, and
    // the init's first checkpoint counts as the one asked for: created is set to true, so the
    // answer has recorded true and that commit's hash. Other errors are returned unchanged. Both
    // attempts share one Run and one turn, so no other init can slip between them.
    if (taken.ok() || !(base::Is(taken.error(), tolq::ErrHistoryNotInitialised()) ||
                        base::Is(taken.error(), tolq::ErrForeignRepository()))) {
      return taken;
    }
    base::Result<tolq::PackageCheckpoint> first = tolq::InitPackageHistory(ctx, req.project_path, kHistoryActor);
    return first.ok() ? base::Result<tolq::CheckpointResult>(tolq::CheckpointResult{*first, true})
                      : base::Result<tolq::CheckpointResult>(first.error());
  });
  if (!made.ok() && writeHistoryError(w, made.error())) return;
  checkpointAnswer answer{made->created ? made->checkpoint.commit : "", made->created, made->checkpoint};
  writeValue(w, jsonx::Marshal(answer), true);
}

void commitList(server::ResponseWriter& w, const server::Request& r) {
  std::string path = queryPath(w, r, "projectPath (or project_path) query param is required");
  if (path.empty()) return;
  int64_t limit = intParam(r, "limit", 1, 50);
  // The limit is cut before the cast to int, where a larger value would not fit: 3000000000
  // becomes 2147483647.
  base::Result<std::vector<git::Commit>> commits =
      git::ListCommits(r.ctx, path, static_cast<int>(std::min<int64_t>(limit, INT32_MAX)));
  if (!commits.ok()) {
    server::WriteError(w, 500, "GIT_ERROR", commits.error().message());
    return;
  }
  writeValue(w, jsonx::Marshal(*commits), true);
}

void undo(server::ResponseWriter& w, server::Request& r, query::Runner* runner, LastingWrites* writes) {
  gitProjectRequest req;
  // The folder must prove to be a package before the write is handed on, so a wrong folder costs
  // neither a lock nor a tool run.
  if (!readProjectRequest(w, r, &req) || !RequirePackage(w, r, req.project_path)) return;
  writeToolOutput(w, writes->Run(r.ctx, [&](const base::Context& ctx) {
    return underStoryLock(ctx, req.project_path,
                          [&](const base::Context& c) { return runner->TOLQUndo(c, req.project_path); });
  }));
}

// Restores in one step through the tool, with no preview or token, unlike restore() below.
void toolRestore(server::ResponseWriter& w, server::Request& r, query::Runner* runner, LastingWrites* writes) {
  gitRestoreRequest req;
  if (!readRequest(w, r, &req, "invalid JSON body") || !RefuseNUL(w, {{"commit_hash", req.commit_hash}})) return;
  if (req.project_path.empty() || req.commit_hash.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "project_path and commit_hash are required");
    return;
  }
  if (!RequirePackage(w, r, req.project_path)) return;
  writeToolOutput(w, writes->Run(r.ctx, [&](const base::Context& ctx) {
    return underStoryLock(ctx, req.project_path, [&](const base::Context& c) {
      return runner->TOLQRestore(c, req.project_path, req.commit_hash);
    });
  }));
}

void checkpoints(server::ResponseWriter& w, server::Request& r) {
  std::string path = queryPath(w, r, "project_path query param is required");
  if (path.empty()) return;
  int64_t offset = intParam(r, "offset", 0, 0);
  int64_t limit = intParam(r, "limit", 1, 50);
  base::Result<std::vector<tolq::PackageCheckpoint>> list = tolq::ListPackageCheckpoints(r.ctx, path, offset, limit);
  if (!list.ok() && writeHistoryError(w, list.error())) return;
  writeValue(w, jsonx::Marshal(checkpointList{std::move(*list)}), false);
}

void restore(server::ResponseWriter& w, server::Request& r, LastingWrites* writes) {
  constexpr char kRefusal[] = "project_path and exactly one of commit or token are required";
  restoreRequest req;
  if (!readRequest(w, r, &req, kRefusal) || !RefuseNUL(w, {{"commit", req.commit}})) return;
  // The comparison is true when both are empty or both are set. With commit "a" and token "b" it
  // is false == false, so the body is refused; with commit "a" alone it is false == true, so it
  // passes.
  if (req.project_path.empty() || req.commit.empty() == req.token.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", kRefusal);
    return;
  }
  if (!AcceptProjectPath(w, req.project_path)) return;
  if (!req.commit.empty()) {
    // The preview is a read, so it runs under the request's context and not through writes, and it
    // ends if the client leaves.
    base::Result<tolq::StoryRestorePreview> preview =
        tolq::PreviewCheckpointRestore(r.ctx, req.project_path, req.commit);
    if (!preview.ok() && writeHistoryError(w, preview.error())) return;
    previewAnswer answer{preview->Token(), preview->CurrentChangeSeq(), preview->TargetChangeSeq(),
                         preview->Differences()};
    writeValue(w, jsonx::Marshal(answer), false);
    return;
  }
  // Made before the write is handed on, so a failure here answers 500 with the package untouched.
  base::Result<std::string> change_id = mintID("change_");
  if (!change_id.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", change_id.error().message());
    return;
  }
  base::Result<tolq::LedgerChange> change = writes->Run(r.ctx, [&](const base::Context& ctx) {
    return tolq::CommitStoryRestoreChoice(ctx, req.project_path, req.token, kHistoryActor, personTime(), *change_id);
  });
  if (!change.ok() && writeHistoryError(w, change.error())) return;
  server::WriteJSON(w, 200, changeJSON(*change));
}

void setRemote(server::ResponseWriter& w, server::Request& r, LastingWrites* writes) {
  constexpr char kRefusal[] = "project_path and url are required";
  remoteRequest req;
  if (!readRequest(w, r, &req, kRefusal)) return;
  // Trimmed before the emptiness test, so a url of blanks counts as missing, and the trimmed text
  // is what is checked and stored.
  std::string url(base::TrimWhiteSpace(req.url));
  if (req.project_path.empty() || url.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", kRefusal);
    return;
  }
  if (!AcceptProjectPath(w, req.project_path)) return;
  // Checked ahead of Run, so a refused URL answers 400 and leaves the earlier remote in place.
  if (base::Error err = tolq::ValidateRemoteURL(url)) {
    server::WriteError(w, 400, "INVALID_REQUEST", err.message());
    return;
  }
  base::Error set =
      writes->Run(r.ctx, [&](const base::Context& ctx) { return tolq::SetPackageRemote(ctx, req.project_path, url); });
  if (writeHistoryError(w, set)) return;
  server::WriteJSON(w, 200, kOK);
}

void push(server::ResponseWriter& w, server::Request& r) {
  constexpr char kRefusal[] = "project_path is required";
  remoteRequest req;
  if (!readRequest(w, r, &req, kRefusal)) return;
  if (req.project_path.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", kRefusal);
    return;
  }
  if (!AcceptProjectPath(w, req.project_path)) return;
  // Runs under the request's context and not through writes, so it ends with the request. Errors
  // that writePackageError knows get its answer; the rest become 502, since the failure then lies
  // in reaching or using the remote.
  if (base::Error err = tolq::PushPackageHistory(r.ctx, req.project_path)) {
    if (!writePackageError(w, err)) server::WriteError(w, 502, "PUSH_FAILED", err.message());
    return;
  }
  server::WriteJSON(w, 200, kOK);
}

}  // namespace

server::Handler GitHandler(FeatureGate gate, query::Runner* runner, LastingWrites* writes) {
  return [gate = std::move(gate), runner, writes](server::ResponseWriter& w, server::Request& r) {
    // Asked before the path is looked at, so with the feature off an unknown path gets the gate's
    // refusal and not a 404.
    if (!gate.allowed(w, "history")) return;
    // substr throws when its start lies past the end, hence the min. "/api/git/undo" loses 8
    // characters to give "/undo", then the slash to give "undo"; "/api/git" gives "", which
    // matches no route and ends in the 404.
    std::string rest = r.path.substr(std::min(r.path.size(), std::string_view("/api/git").size()));
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    const std::string& m = r.method;
    if (m == "POST" && rest == "init") {
      initHistory(w, r, writes);
    } else if (m == "GET" && rest == "status") {
      gitStatus(w, r);
    } else if (m == "POST" && rest == "checkpoint") {
      checkpoint(w, r, writes);
    } else if (m == "GET" && rest == "history") {
      commitList(w, r);
    } else if (m == "POST" && rest == "undo") {
      undo(w, r, runner, writes);
    } else if (m == "POST" && rest == "restore") {
      toolRestore(w, r, runner, writes);
    } else {
      server::WriteError(w, 404, "NOT_FOUND", "unknown git endpoint");
    }
  };
}

server::Handler HistoryHandler(FeatureGate gate, LastingWrites* writes) {
  return [gate = std::move(gate), writes](server::ResponseWriter& w, server::Request& r) {
    constexpr std::string_view kPrefix = "/api/history/";
    // The prefix has 13 characters, so "/api/history/push" gives "push", while the bare prefix or
    // anything shorter gives "" and reaches the 404.
    std::string rest = r.path.size() > kPrefix.size() ? r.path.substr(kPrefix.size()) : "";
    // Settled before the gate is asked, since it picks the feature to ask for. It goes by path
    // alone, so a GET of "push" is also judged under "git_sync" before it gets its 404. A new
    // route that talks to a remote must be added here.
    bool sync = rest == "remote" || rest == "push";
    if (!gate.allowed(w, sync ? "git_sync" : "history")) return;
    const std::string& m = r.method;
    if (m == "GET" && rest == "checkpoints") {
      checkpoints(w, r);
    } else if (m == "POST" && rest == "restore") {
      restore(w, r, writes);
    } else if (m == "POST" && rest == "remote") {
      setRemote(w, r, writes);
    } else if (m == "POST" && rest == "push") {
      push(w, r);
    } else {
      server::WriteError(w, 404, "NOT_FOUND", "unknown history endpoint");
    }
  };
}

}  // namespace zarnud::api
