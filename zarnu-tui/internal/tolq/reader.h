// Reader answers the screens' questions about one story package from the
// package itself, through the story-package library: its counts, scene,
// character and location rows, a scene's text, the screenplay, the stage,
// which entities have analyses, the digest of the story state and the story
// graph's records. Nothing is cached: each call reads the package as it is
// at that moment, and the model-based queries each build the whole read
// model. The reader holds no state and takes no lock of its own (the
// library takes the package's), so one instance serves every package and
// any number of calls may run at once.
//
// Failures wrap the library's error with a short phrase: "read package
// model: ...", "open scene reader: ...", "read scene <id>: ...", "read
// authored screenplay: ...", "read package state digest: ...", "list
// <kind> analysis: ...", "read package stage: ...", "read graph records:
// ...".
//
//   tui::tolq::Reader reader;
//   base::Result<std::vector<domain::CharacterSummary>> rows = reader.QueryCharacters(ctx, path);
#ifndef ZARNU_TUI_INTERNAL_TOLQ_READER_H_
#define ZARNU_TUI_INTERNAL_TOLQ_READER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tui/internal/domain/contracts.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::tolq {

// Whether id, trimmed of white space, is "scene_" and 26 characters of the
// digits and the letters other than I, L, O and U, in either case.
bool IsSceneID(std::string_view id);

class Reader : public domain::PackageReader {
 public:
  // The lengths of the model's scene, character and location lists; one
  // composition (a package with none or several fails in the model read).
  base::Result<domain::ProjectSummary> QueryProjectSummary(const base::Context& ctx, const std::string& path) override;

  // One row per scene in story order. A row's duration is
  // domain::FormatSceneDuration of the scene's estimate, its line count 0
  // for a blank text, else the line feeds of the text plus one.
  base::Result<std::vector<domain::SceneSummary>> QueryScenes(const base::Context& ctx,
                                                              const std::string& path) override;

  // The row of the scene whose id is exactly scene_id; "scene %q is not in
  // <path>" when there is none.
  base::Result<domain::SceneSummary> QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                    const std::string& scene_id) override;

  // The scenes in which the character that answers to name (by display
  // name, script name or alias, compared as normalised names) speaks; for a
  // location, the scenes set there. No match gives none; two or more fail
  // with "%q names %d characters (<ids>); ask by id" ("locations" for
  // locations).
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByCharacter(const base::Context& ctx,
                                                                         const std::string& path,
                                                                         const std::string& name) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByLocation(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& name) override;

  // One row per character in index order; the percentage is the
  // character's share of all dialogue lines times 100, unrounded (0 when
  // nobody speaks).
  base::Result<std::vector<domain::CharacterSummary>> QueryCharacters(const base::Context& ctx,
                                                                      const std::string& path) override;

  // One row per location in index order; the page count is the sum of its
  // scenes' pages rounded half up.
  base::Result<std::vector<domain::LocationSummary>> QueryLocations(const base::Context& ctx,
                                                                    const std::string& path) override;

  // The scene's text: its slugline, then its events in order, speakers by
  // their display names.
  base::Result<std::string> QuerySceneText(const base::Context& ctx, const std::string& path,
                                           const std::string& scene_id) override;

  // The package's screenplay text, unchanged.
  base::Result<std::string> QueryFountain(const base::Context& ctx, const std::string& path) override;

  // The digest of the story state ("sha256:" and 64 hexadecimal digits); a
  // cancelled context gives its own error.
  base::Result<std::string> QueryStateDigest(const base::Context& ctx, const std::string& path) override;

  // The ids of the stored scene, character and location analyses; a
  // missing analysis folder gives empty sets.
  base::Result<domain::AnalysisIndex> QueryAnalysisIndex(const base::Context& ctx, const std::string& path) override;

  // The stage, recorded or inferred, whether it is at least "parsed", and
  // whether the model has an entity with an id. A package whose model cannot
  // be read for a missing document has no addressable entities and no
  // error.
  base::Result<domain::PackageStatus> QueryPackageStatus(const base::Context& ctx, const std::string& path) override;

  // The runs of the story graph with their currency for the package's state
  // digest, the current records by type and the counts of observations and
  // assertions; one graph read and one digest.
  base::Result<domain::GraphRecords> QueryGraphRecords(const base::Context& ctx, const std::string& path) override;
};

}  // namespace tui::tolq

#endif  // ZARNU_TUI_INTERNAL_TOLQ_READER_H_
