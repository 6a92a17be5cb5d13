// Test support of the graph and relationships groups: small packages
// imported from Fountain text by the built program, the committed ledger
// changes of a package, and the shapes of the graph answers as a test reads
// them back.
//
//   std::string pkg = ImportFountain(s, "pairs.tolq", "INT. ROOM - DAY\n\nANNA\nHi.\n");
//   EntitiesJSON e = DecodeJSON<EntitiesJSON>(s.Tool({"graph", "query", "entities", pkg}).out);
#ifndef TOOLS_CMD_GRAPH_TESTING_H_
#define TOOLS_CMD_GRAPH_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {

// Imports fountain into work()/name with "parser parse"; the package's
// absolute path (a test failure when the import fails).
std::string ImportFountain(const Scratch& s, const std::string& name, const std::string& fountain);

// The committed changes of the package's story ledger, oldest first.
std::vector<tolq::LedgerChange> LedgerChanges(const std::string& pkg);

// A node as a test reads it: "id", "type", "data".
struct NodeJSON {
  std::string id;
  std::string type;
  jsonx::RawValue data;
  static const jsonx::RecordDesc& JsonFields();
};

// An edge as a test reads it: "id", "type", "from_id", "to_id".
struct EdgeJSON {
  std::string id;
  std::string type;
  std::string from_id;
  std::string to_id;
  static const jsonx::RecordDesc& JsonFields();
};

// The entities answer: "entities", "total".
struct EntitiesJSON {
  std::vector<NodeJSON> entities;
  int64_t total = -1;
  static const jsonx::RecordDesc& JsonFields();
};

// The edges answer: "relationships", "total".
struct EdgesJSON {
  std::vector<EdgeJSON> relationships;
  int64_t total = -1;
  static const jsonx::RecordDesc& JsonFields();
};

// The first node of each type among entities.
std::string FirstOfType(const EntitiesJSON& entities, const std::string& type);

// text decoded as T; a test failure naming text when it does not decode.
template <class T>
T DecodeJSON(const std::string& text) {
  T v;
  base::Error err = jsonx::Unmarshal(text, &v);
  EXPECT_FALSE(err) << err.message() << "\n" << text;
  return v;
}

}  // namespace tools::cmd

#endif  // TOOLS_CMD_GRAPH_TESTING_H_
