/*
 * Checks the exact argument lists and error messages of DirectToolArgs, one job per row. Order
 * matters in the comparison, so moving a flag in the builder breaks these rows.
 */
#include "zarnud/internal/jobs/direct_args.h"

#include <gtest/gtest.h>

namespace zarnud::jobs {
namespace {

// params is raw JSON text; path has a default so that only the rows about the path need to name
// it.
Job job(std::string type, std::string params, std::string path = "/pkg") {
  Job j;
  j.ID = "j";
  j.Type = std::move(type);
  j.ProjectPath = std::move(path);
  j.Params = jsonx::RawValue{std::move(params)};
  return j;
}

TEST(DirectToolArgsTest, Table) {
  using V = std::vector<std::string>;
  // An empty error means the job must succeed with want; otherwise want is ignored.
  struct Case {
    Job j;
    V want;
    std::string error;
  };
  // The number given as model in the extract row and the quoted "true" given as force both drop
  // out of the expected arguments without an error. The ingest rows show that the path is checked
  // for every job type.
  const Case cases[] = {
      {job("ingest", ""), {"graph", "ingest", "/pkg"}, ""},
      {job("extract", R"({"provider":"P","model":7})"),
       {"bot", "extract-entities", "--json", "--save", "--log-format", "json", "--provider", "P", "/pkg"},
       ""},
      {job("analyze", R"({"scope":"scene","entityId":"s1","provider":"P","model":"M"})"),
       {"bot", "analyze-scene", "--json", "--save", "--log-format", "json", "--provider", "P", "--model", "M", "/pkg",
        "s1"},
       ""},
      {job("analyze", R"({"scope":"all-characters","force":true})"),
       {"bot", "analyze-all-characters", "--json", "--save", "--log-format", "json", "--refresh-stale", "--force",
        "/pkg"},
       ""},
      {job("analyze", R"({"scope":"character","force":"true"})"),
       {"bot", "analyze-character", "--json", "--save", "--log-format", "json", "/pkg"},
       ""},
      {job("analyze", R"({"scope":"ingest"})"), {}, "analysis scope \"ingest\" is not supported by direct jobs"},
      {job("analyze", R"({})"), {}, "analysis scope \"\" is not supported by direct jobs"},
      {job("analyze", R"({"scope":"all-scenes","entityId":"s1"})"),
       {},
       "entity id is not valid for analysis scope \"all-scenes\""},
      {job("import", ""), {}, "job type \"import\" is not supported by direct jobs"},
      {job("ingest", "", ""), {}, "project path is required"},
      {job("ingest", "", "--help"), {}, "argument \"--help\" would be read as a flag"},
      {job("analyze", R"({"scope":"scene","entityId":"-x"})"), {}, "argument \"-x\" would be read as a flag"},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<std::string>> got = DirectToolArgs(c.j);
    if (c.error.empty()) {
      // Asserts rather than expects, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace zarnud::jobs
