// The scene-read routes: a client asks for a plan of a scene, admits
// exactly that plan by echoing its identity and approval scope, follows and
// resumes the read, and lists, chooses, plays, draws and deletes the scene
// takes reads produce. Bodies are decoded strictly (one object, at most
// 1 MiB, no key the body does not name). Without a runtime every route but
// the removal answers 503 "SYNTH_UNAVAILABLE". Each route judges its
// project path (api::JudgeProjectPath): a NUL byte is invalid input, and a
// route that reads or changes the package is refused a folder that is
// none before anything opens it; each refusal logs its cause once. Safe
// from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SCENEREADS_SCENE_ROUTES_H_
#define ZARNUD_INTERNAL_ROUTES_SCENEREADS_SCENE_ROUTES_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/scene_runtime.h"
#include "zarnud/internal/synthd/takes.h"

namespace zarnud::synthd {

// The approval scope of a plan digest: the hex SHA-256 of the approval
// label ("zarnud.scene-approve.1" and a zero byte) and the digest.
std::string ApprovalScope(std::string_view plan_digest);

// The journal's errors as answers: 404 SCENE_READ_NOT_FOUND, 409
// SCENE_READ_CONFLICT or SCENE_READ_BLOCKED, 400 INVALID_INPUT, 503
// SCENE_READ_CAPACITY, 422 SCENE_TAKE_NOT_CONFORMANT, else 500
// SCENE_READ_UNAVAILABLE.
void WriteSceneError(server::ResponseWriter& w, const base::Error& err);

// "/api/synth/scene-read-plans": POST a plan request.
api::Endpoint ScenePlansHandler(std::shared_ptr<SceneReadRuntime> rt);
// "/api/synth/scene-read-plans/": GET <id>.
api::Endpoint ScenePlanDetailHandler(std::shared_ptr<SceneReadRuntime> rt);
// "/api/synth/scene-takes": GET the scene's takes and reads, POST admits.
api::Endpoint SceneTakesHandler(std::shared_ptr<SceneReadRuntime> rt);
// "/api/synth/scene-takes/": <id> (GET, DELETE), <id>/resume, <id>/chosen,
// <id>/audio, <id>/peaks.
api::Endpoint SceneTakeDetailHandler(std::shared_ptr<SceneReadRuntime> rt);
// The remover of the scene-take removal route.
TakeRemover SceneTakeRemover(std::shared_ptr<SceneReadRuntime> rt);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_ROUTES_SCENEREADS_SCENE_ROUTES_H_
