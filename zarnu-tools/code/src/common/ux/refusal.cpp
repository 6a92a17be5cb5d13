/*
 * Turns a refusal into one line of JSON and hands it to a writer. Every text is first repaired to
 * valid UTF-8, then copied into one of two private records, a short one or one with scenes and
 * counts. Both records go through the same template, which encodes them, adds the newline and
 * writes the result.
 */
#include "zarnu-tools/code/src/common/ux/refusal.h"

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/strings.h"

namespace tools::ux {

namespace {

struct RefusalLine {
  std::string type = "refusal";
  std::string code;
  std::string message;

  // The table sets the names and the order of the fields in the output; a new member stays
  // unwritten until it is listed here.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &RefusalLine::type),
        jsonx::Field("code", &RefusalLine::code),
        jsonx::Field("message", &RefusalLine::message),
    });
    return *d;
  }
};

// Repeats the first three fields of the short record so that both lines begin alike. None of its
// fields is omitted when empty, so zero counts are written too.
struct NotReadyLine {
  std::string type = "refusal";
  std::string code;
  std::string message;
  std::vector<RefusalScene> scenes;
  int64_t characters_missing = 0;
  int64_t locations_missing = 0;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &NotReadyLine::type),
        jsonx::Field("code", &NotReadyLine::code),
        jsonx::Field("message", &NotReadyLine::message),
        jsonx::Field("scenes", &NotReadyLine::scenes),
        jsonx::Field("characters_missing", &NotReadyLine::characters_missing),
        jsonx::Field("locations_missing", &NotReadyLine::locations_missing),
    });
    return *d;
  }
};

// Rewrites the strings in place, so it must be given a copy the caller owns.
void cleanAll(std::vector<std::string>& texts) {
  for (std::string& t : texts) t = common::ReplaceInvalidUTF8(t);
}

template <class T>
void writeStandard(logging::Writer& out, const T& line) {
  jsonx::EncodeOptions standard;
  standard.standard = true;
  base::Result<std::string> json = jsonx::MarshalWith(line, standard);
  if (!json.ok()) return;
  // The newline joins the buffer before the write; sent separately, it could be split from its
  // line by another thread's output.
  json->push_back('\n');
  (void)out.Write(*json);
}

}  // namespace

// index, analyzed and stale carry no omit option, so 0 and false still appear in the line.
const jsonx::RecordDesc& RefusalScene::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("scene_id", &RefusalScene::scene_id),
      jsonx::Field("index", &RefusalScene::index),
      jsonx::Field("slugline", &RefusalScene::slugline, jsonx::kOmitEmpty),
      jsonx::Field("analyzed", &RefusalScene::analyzed),
      jsonx::Field("stale", &RefusalScene::stale),
      jsonx::Field("reasons", &RefusalScene::reasons, jsonx::kOmitEmpty),
      jsonx::Field("details", &RefusalScene::details, jsonx::kOmitEmpty),
  });
  return *d;
}

void WriteRefusalJSON(logging::Writer& out, const Refusal& refusal) {
  std::string code = common::ReplaceInvalidUTF8(refusal.code);
  std::string message = common::ReplaceInvalidUTF8(refusal.message);
  // The presence of not_ready picks the shape of the line; the text of the code plays no part.
  if (!refusal.not_ready) {
    RefusalLine line;
    line.code = std::move(code);
    line.message = std::move(message);
    writeStandard(out, line);
    return;
  }
  NotReadyLine line;
  line.code = std::move(code);
  line.message = std::move(message);
  // A copy is needed because the refusal is const and the loop below changes its strings.
  line.scenes = refusal.not_ready->scenes;
  for (RefusalScene& scene : line.scenes) {
    scene.scene_id = common::ReplaceInvalidUTF8(scene.scene_id);
    scene.slugline = common::ReplaceInvalidUTF8(scene.slugline);
    cleanAll(scene.reasons);
    cleanAll(scene.details);
  }
  line.characters_missing = refusal.not_ready->characters_missing;
  line.locations_missing = refusal.not_ready->locations_missing;
  writeStandard(out, line);
}

}  // namespace tools::ux
