// Test support: story packages made by the import from Fountain text,
// shared by the graph, relationships and deposit tests.
#ifndef TOOLS_GRAPH_FIXTURE_TESTING_H_
#define TOOLS_GRAPH_FIXTURE_TESTING_H_

#include <string>

#include "base/timefmt.h"

namespace tools::graph {

// Imports the Fountain text into a new package at dir/name.tolq (the library
// started first) and returns the package path; the test fails when the
// import does.
std::string ImportFountain(const std::string& dir, const std::string& name, const std::string& fountain);

// Imports the repository's sample screenplay into dir/sample.tolq.
std::string ImportSample(const std::string& dir);

// A clock that always reads 2025-01-02T03:04:05Z.
base::Clock FixedClock();

// Writes text to path, making its folders; the test fails when it cannot.
void WriteTestFile(const std::string& path, const std::string& text);

}  // namespace tools::graph

#endif  // TOOLS_GRAPH_FIXTURE_TESTING_H_
