/*
 * Checks the report's JSON form and the sentences of its validation. The first two tests cover the
 * extremes, an empty report and one with all six lists filled, including the order of the written
 * members. The last is a table whose rows fill a new report and name the expected sentence; rows
 * with several faults fix the order of the checks.
 */
#include "tolqprotocol/story/consolidation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

TEST(ConsolidationReportTest, EmptyReportIsValidAndEncodesAsEmptyObject) {
  ConsolidationReport r;
  // An error converts to true, so EXPECT_FALSE here means that the report is valid.
  EXPECT_FALSE(r.Validate());
  auto bytes = jsonx::Marshal(r);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, "{}");
  ConsolidationReport back;
  // The reverse direction: a report without members reads without an error and leaves the lists
  // empty.
  ASSERT_FALSE(jsonx::Unmarshal("{}", &back));
  EXPECT_TRUE(back.auto_merged.empty());
}

TEST(ConsolidationReportTest, FullReportRoundTripsInMemberOrder) {
  ConsolidationReport r;
  r.auto_merged.push_back({"BOB", "Bob", 0.95, "case_insensitive"});
  r.conflicts.push_back({"JOHN", "JOHN SMITH", 0.9, "first_name_match"});
  // An empty text is enough to keep the list from being omitted: it must appear as [""] in the
  // output.
  r.mapping_skips.push_back("");
  r.location_merges.push_back({"KITCHEN", "THE KITCHEN"});
  r.location_merge_skips.push_back("unknown location \"X\"");
  // The alias and the live location are the same string, and the report is still valid, because
  // only emptiness is checked.
  r.location_alias_collisions.push_back({"HOUSE", "HOME", "HOME"});
  ASSERT_FALSE(r.Validate());
  auto bytes = jsonx::Marshal(r);
  // The dereference below needs a successful result, so a failure has to stop the test here.
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes,
            "{\"autoMerged\":[{\"canonical\":\"BOB\",\"alias\":\"Bob\",\"confidence\":0.95,"
            "\"strategy\":\"case_insensitive\"}],"
            "\"conflicts\":[{\"name1\":\"JOHN\",\"name2\":\"JOHN SMITH\",\"confidence\":0.9,"
            "\"strategy\":\"first_name_match\"}],"
            "\"mappingSkips\":[\"\"],"
            "\"locationMerges\":[{\"canonical\":\"KITCHEN\",\"absorbed\":\"THE KITCHEN\"}],"
            "\"locationMergeSkips\":[\"unknown location \\\"X\\\"\"],"
            "\"locationAliasCollisions\":[{\"location\":\"HOUSE\",\"alias\":\"HOME\",\"liveLocation\":\"HOME\"}]}");
  ConsolidationReport back;
  ASSERT_FALSE(jsonx::Unmarshal(*bytes, &back));
  // Encoding the decoded report again and comparing the bytes checks all six lists at once,
  // without an equality operator on the report type.
  auto again = jsonx::Marshal(back);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *bytes);
}

TEST(ConsolidationReportTest, ValidationSentences) {
  using R = ConsolidationReport;
  struct Case {
    const char* name;
    // Receives a new, empty report, so a row sets just the lists it is about.
    std::function<void(R&)> fill;
    std::string sentence;  // empty: valid
  };
  // The row that uses it captures by reference, which is fine as the constant lives until the loop
  // below has run.
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"confidence bounds pass",
       [](R& r) {
         // Covers both ends of the range, 0 and 1, each of which must be accepted.
         r.auto_merged = {{"A", "a", 0, "s"}, {"B", "b", 1, "s"}};
         r.conflicts = {{"X", "Y", 0, "s"}};
       },
       ""},
      {"merge without canonical is reported before its missing strategy",
       [](R& r) {
         // Two faults in one entry: no canonical and no strategy. The names are tested first, so
         // the strategy is not mentioned.
         r.auto_merged = {{"", "a", 0.5, ""}};
       },
       "autoMerged[0] names no canonical or no alias; a merge is between two names"},
      {"merge without alias",
       [](R& r) {
         r.auto_merged = {{"A", "", 0.5, "s"}};
       },
       "autoMerged[0] names no canonical or no alias; a merge is between two names"},
      {"merge without strategy",
       [](R& r) {
         r.auto_merged = {{"A", "a", 0.5, ""}};
       },
       "autoMerged[0] (A \u2190 a) records no strategy; the strategy is how a reader judges the merge"},
      {"merge above one",
       [](R& r) {
         // Just past the upper end, which shows that the bound is applied without a tolerance.
         r.auto_merged = {{"A", "a", 1.0001, "s"}};
       },
       "autoMerged[0] reports confidence 1.0001; the schema bounds it to 0..1"},
      {"merge below zero",
       [](R& r) {
         r.auto_merged = {{"A", "a", -0.25, "s"}};
       },
       "autoMerged[0] reports confidence -0.25; the schema bounds it to 0..1"},
      {"merge not a number",
       [&](R& r) {
         // NaN compares false with both bounds, so it fails the range test and is printed as NaN
         // in the sentence.
         r.auto_merged = {{"A", "a", kNaN, "s"}};
       },
       "autoMerged[0] reports confidence NaN; the schema bounds it to 0..1"},
      {"the merge list is checked before the conflicts",
       [](R& r) {
         // The fault sits in the third merge, and the conflict below is broken from its first
         // entry. The expected index 2 shows that the merge list is walked to its end before a
         // conflict is examined.
         r.auto_merged = {{"A", "a", 0.5, "s"}, {"B", "b", 0.5, "s"}, {"C", "c", 2, "s"}};
         r.conflicts = {{"", "", 0, ""}};
       },
       "autoMerged[2] reports confidence 2; the schema bounds it to 0..1"},
      {"conflict with one name",
       [](R& r) {
         r.conflicts = {{"X", "", 0.5, "s"}};
       },
       "conflicts[0] names fewer than two names; a conflict is between two"},
      {"conflict without strategy",
       [](R& r) {
         // The first conflict is sound, so the index 1 in the sentence comes from the walk
         // reaching the second entry.
         r.conflicts = {{"X", "Y", 0.5, "s"}, {"X", "Z", 0.5, ""}};
       },
       "conflicts[1] (X / Z) records no strategy"},
      {"conflict out of bounds",
       [](R& r) {
         r.conflicts = {{"X", "Y", 1.5, "s"}};
       },
       "conflicts[0] reports confidence 1.5; the schema bounds it to 0..1"},
      {"location merge without absorbed",
       [](R& r) {
         r.location_merges = {{"A", ""}};
       },
       "locationMerges[0] names no canonical or no absorbed location"},
      {"collision missing only liveLocation",
       [](R& r) {
         // Two of the three members are set, and the entry is still refused: one empty member is
         // enough.
         r.location_alias_collisions = {{"HOUSE", "HOME", ""}};
       },
       "locationAliasCollisions[0] is incomplete; all three of location, alias and liveLocation identify the "
       "collision"},
      {"skip texts are never validated",
       [](R& r) {
         // Empty texts would be refused as names in the other lists, but these two lists are not
         // looked at by Validate().
         r.mapping_skips = {"", ""};
         r.location_merge_skips = {""};
       },
       ""},
  };
  for (const Case& c : cases) {
    R report;
    c.fill(report);
    // The row's name goes along to tell which case failed. The sentences in the table hold the
    // rule's own text, without the prefix that the composition tests spell out.
    coretest::ExpectNonconformSentence(report.Validate(), c.sentence, c.name);
  }
}

}  // namespace
}  // namespace tolq
