/*
 * Turns the text of a stored analysis into a scene, character or location record. Each parser
 * first has decodePayload produce one JSON object, returning its error unchanged, and then lets
 * the matching Fill function write into a fresh record. Decoding is the one step whose failure is
 * reported.
 */
#include "zarnu-tui/internal/cli/analysis_parse.h"

#include "zarnu-tui/internal/cli/analysis_paths.h"
#include "zarnu-tui/internal/cli/payload.h"

namespace tui::cli {

base::Result<domain::SceneAnalysis> parseSceneAnalysis(std::string_view output) {
  base::Result<tolq::JsonObject> doc = decodePayload(output);
  if (!doc.ok()) return doc.error();
  domain::SceneAnalysis a;
  FillSceneAnalysis(*doc, &a);
  return a;
}

base::Result<domain::CharacterAnalysis> parseCharacterAnalysis(std::string_view output) {
  base::Result<tolq::JsonObject> doc = decodePayload(output);
  if (!doc.ok()) return doc.error();
  domain::CharacterAnalysis a;
  FillCharacterAnalysis(*doc, &a);
  return a;
}

base::Result<domain::LocationAnalysis> parseLocationAnalysis(std::string_view output) {
  base::Result<tolq::JsonObject> doc = decodePayload(output);
  if (!doc.ok()) return doc.error();
  domain::LocationAnalysis a;
  FillLocationAnalysis(*doc, &a);
  return a;
}

}  // namespace tui::cli
