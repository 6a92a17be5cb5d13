// LoRA weights for image generation: list, multipart upload, delete.
#include "base/strings.h"
#include "synth/error.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/synthesis/engine_routes.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/multipart.h"

namespace zarnud::synthd {

namespace {

constexpr std::string_view kPrefix = "/api/synth/loras/";

// The JSON view of a stored LoRA. It is separate from synth::LoRA so that the wire names and the
// text form of the time are fixed here.
struct ServedLoRA {
  std::string id, name, base, trigger_word, sha256;
  int64_t byte_length = 0;
  std::string created_at;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on first use, under the thread-safe initialization of function statics, and never
    // deleted, so it stays usable during program exit.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ServedLoRA::id),
        jsonx::Field("name", &ServedLoRA::name),
        jsonx::Field("base", &ServedLoRA::base),
        jsonx::Field("trigger_word", &ServedLoRA::trigger_word, jsonx::kOmitZero),
        jsonx::Field("sha256", &ServedLoRA::sha256),
        jsonx::Field("byte_length", &ServedLoRA::byte_length),
        jsonx::Field("created_at", &ServedLoRA::created_at),
    });
    return *d;
  }
};

// The answer to GET. Besides the stored LoRAs it carries the image bases, the same list that
// loraRefusal quotes, so a client can offer valid choices before uploading.
struct LoRAList {
  std::vector<ServedLoRA> loras;
  std::vector<std::string> bases;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("loras", &LoRAList::loras),
        jsonx::Field("bases", &LoRAList::bases),
    });
    return *d;
  }
};

ServedLoRA serveLoRA(const synth::LoRA& l) {
  // Filled by position, so the order must follow the member declarations of ServedLoRA. The first
  // five are all strings, and swapping two of them would still compile.
  return {l.id, l.name, l.base, l.trigger_word, l.sha256, l.byte_length, base::FormatRFC3339Nano(l.created_at.time)};
}

// Turns the engine's short detail code into a sentence for the client. An unknown code is passed
// through in the text, so a new refusal still says something before it gets its own line here.
std::string loraRefusal(const std::string& detail) {
  if (detail == "lora_base") return "base must be one of " + base::Join(synth::ImageBases(), ", ");
  if (detail == "lora_weights") return "the file is not a safetensors file";
  return "the LoRA was refused: " + detail;
}

template <class T>
void answer(server::ResponseWriter& w, int status, const T& value) {
  // If encoding fails, the body is the JSON literal null, sent with the given status.
  base::Result<std::string> json = jsonx::Marshal(value);
  WriteSynthJSON(w, status, json.ok() ? *json : "null");
}

void putLoRA(synth::Engine& engine, server::ResponseWriter& w, server::Request& r) {
  // kMaxLoRABody is passed as the limit for the body, and "file" names the part that holds the
  // weights. An unreadable form and a form without that part get the same 400.
  base::Result<MultipartForm> form = ReadMultipartForm(r, kMaxLoRABody, "file");
  if (!form.ok() || !form->file) {
    server::WriteError(w, 400, "INVALID_INPUT", "a multipart form with a file, name and base is required");
    return;
  }
  // A query parameter wins over the form value of the same name, even when it is empty: "?name="
  // together with a form name "x" yields "", which the name check below then refuses. A field
  // found in neither place is also "".
  auto field = [&](const std::string& name) {
    if (r.HasQuery(name)) return r.Query(name);
    auto it = form->values.find(name);
    return it == form->values.end() ? std::string() : it->second;
  };
  synth::LoRA lora;
  lora.name = field("name");
  lora.base = field("base");
  lora.trigger_word = field("trigger_word");
  // Only the name is checked here; the base and the weights are judged by the engine, whose
  // refusals come back through loraRefusal.
  if (lora.name.empty()) {
    server::WriteError(w, 400, "INVALID_INPUT", "name is required");
    return;
  }
  base::Result<synth::LoRA> stored = engine.PutLoRA(r.ctx, lora, form->file->content);
  if (!stored.ok()) {
    // An invalid-input error is the client's to correct, so it becomes a 400 with its reason.
    // Other errors go to the log in full, while the client gets a general 500.
    if (const synth::Error* e = synth::Find(stored.error()); e != nullptr && e->category == synth::kInvalidInput) {
      server::WriteError(w, 400, "INVALID_INPUT", loraRefusal(e->detail));
      return;
    }
    Logf("synth: put lora: %v", stored.error());
    server::WriteError(w, 500, "INTERNAL_ERROR", "could not store the LoRA");
    return;
  }
  // Answers with the record the engine returned, not with the local lora, in which just the name,
  // base and trigger word were set.
  answer(w, 201, serveLoRA(*stored));
}

}  // namespace

api::Endpoint LoRAsHandler(std::shared_ptr<synth::Engine> engine) {
  // RequirePresent comes first because the handler dereferences engine without a test; the
  // captured shared pointer keeps it alive.
  return api::After(
      RequirePresent(engine),
      api::Methods({"GET", "POST"}, "GET or POST only", [engine](server::ResponseWriter& w, server::Request& r) {
        if (r.method == "GET") {
          base::Result<std::vector<synth::LoRA>> all = engine->LoRAs(r.ctx);
          if (!all.ok()) {
            Logf("synth: list loras: %v", all.error());
            server::WriteError(w, 500, "INTERNAL_ERROR", "could not list LoRAs");
            return;
          }
          LoRAList list;
          for (const synth::LoRA& l : *all) list.loras.push_back(serveLoRA(l));
          list.bases = synth::ImageBases();
          answer(w, 200, list);
          return;
        }
        // The method filter lets GET and POST through, so this is the POST case.
        putLoRA(*engine, w, r);
      }));
}

api::Endpoint LoRAHandler(std::shared_ptr<synth::Engine> engine) {
  return api::After(RequirePresent(engine),
                    api::Methods({"DELETE"}, "DELETE only", [engine](server::ResponseWriter& w, server::Request& r) {
                      std::string_view id = r.path;
                      // What follows the prefix is taken whole as the id: "/api/synth/loras/ab12"
                      // deletes "ab12". A further slash would stay part of the id.
                      if (id.starts_with(kPrefix)) id.remove_prefix(kPrefix.size());
                      // base::Error converts to true when there is an error, so this branch is the
                      // failure path.
                      if (base::Error err = engine->DeleteLoRA(r.ctx, std::string(id))) {
                        if (synth::IsCategory(err, synth::kNotFound)) {
                          server::WriteError(w, 404, "NOT_FOUND", "no such LoRA");
                          return;
                        }
                        Logf("synth: delete lora: %v", err);
                        server::WriteError(w, 500, "INTERNAL_ERROR", "could not delete the LoRA");
                        return;
                      }
                      // A successful delete has no body, as status 204 requires.
                      w.WriteHeader(204);
                    }));
}

}  // namespace zarnud::synthd
