/*
 * Runs one facade from Default over a recording inner backend and a real package written to a
 * temporary directory. Package reads must succeed while the recorder stays empty; the other
 * operations must then show up in the recorder in call order.
 */
#include "zarnu-tui/internal/backend/backend.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "zarnu-tui/internal/domain/domain_testing.h"

namespace tui::backend {
namespace {

TEST(BackendFacadeTest, PackageReadsStayLocalTheRestGoesInside) {
  ::tolq::InitLibrary();
  base::ScopedTempDir dir;
  readmodeltest::Story story = readmodeltest::MakeStory();
  readmodeltest::WriteFiles(dir.path(), story.files);
  // Declared before the facade, so it is destroyed after it; the facade holds only a plain pointer
  // to it.
  domain::RecordingBackend inner;
  std::unique_ptr<Backend> facade = Default(&inner);
  base::Context ctx = base::Background();

  base::Result<std::vector<domain::SceneSummary>> scenes = facade->QueryScenes(ctx, dir.path());
  ASSERT_TRUE(scenes.ok()) << scenes.error().message();
  EXPECT_EQ(scenes->size(), 2u);
  EXPECT_EQ(facade->QueryCharacters(ctx, dir.path())->size(), 2u);
  EXPECT_EQ(facade->QueryProjectSummary(ctx, dir.path())->scenes, 2);
  EXPECT_TRUE(facade->QueryGraphRecords(ctx, dir.path()).ok());
  EXPECT_TRUE(facade->QueryPackageStatus(ctx, dir.path()).ok());
  EXPECT_TRUE(inner.Calls().empty()) << "no package read leaves the package";

  EXPECT_TRUE(facade->QueryGraphSummary(ctx, dir.path()).ok());
  // A base::Error converts to true when it holds a failure, so EXPECT_FALSE here means success.
  EXPECT_FALSE(facade->AnalyzeScene(ctx, dir.path(), story.scene1));
  facade->SetAnalysisOptions("mock", "");
  EXPECT_EQ(facade->GetCLIPath(), "/fake/zarnu-tools");
  // The list starts with QueryGraphSummary, so none of the five earlier reads was passed inside.
  EXPECT_EQ(inner.Calls(),
            (std::vector<std::string>{"QueryGraphSummary", "AnalyzeScene", "SetAnalysisOptions", "GetCLIPath"}));

  // One object under every contract.
  domain::PackageInspector& inspector = *facade;
  domain::ProjectQuerier& querier = *facade;
  domain::PackageStatusReader& status = *facade;
  EXPECT_TRUE(inspector.QueryStateDigest(ctx, dir.path()).ok());
  EXPECT_TRUE(querier.QueryProjectSummary(ctx, dir.path()).ok());
  EXPECT_TRUE(status.QueryPackageStatus(ctx, dir.path()).ok());
}

}  // namespace
}  // namespace tui::backend
