/*
 * Runs isPackageClutter over a table of names that sets the matched forms beside near misses: a
 * lost dot, a changed case, an extra carriage return, an ending with nothing before it.
 */
#include "tolqprotocol/history/clutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolq {
namespace {

TEST(ClutterTest, Names) {
  struct Case {
    std::string name;
    bool clutter;
  };
  const std::vector<Case> cases = {
      {".DS_Store", true},          {"Icon\r", true},       {"Icon", false},
      {"Icon\r\r", false},          {"._scene.json", true}, {"._", true},
      {".scene.json.icloud", true}, {".a.icloud", true},  // 9 bytes: one between the dot and the ending
      {"..icloud", false},                                // 8 bytes
      {".icloud", false},                                 // 7 bytes
      {"scene.icloud", false},      {".ds_store", false},   {"DS_Store", false},
      {"_scene.json", false},       {"scene.json", false},  {".hidden", false},
  };
  // EXPECT_EQ lets the loop go on, so one run reports every wrong name.
  for (const Case& c : cases) EXPECT_EQ(isPackageClutter(c.name), c.clutter) << c.name;
}

}  // namespace
}  // namespace tolq
