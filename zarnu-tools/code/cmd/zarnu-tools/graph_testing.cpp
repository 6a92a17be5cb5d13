/*
 * Makes packages from Fountain text with the built program and reads back what it left: the ledger
 * file and the JSON answers. A test imports a package, runs a query, decodes the answer through
 * the JsonFields tables and picks an id with FirstOfType. Failures are recorded without stopping
 * the test, so the helpers still return a value after one.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/graph_testing.h"

#include "tolqprotocol/ledger/ledger.h"

namespace tools::cmd {

std::string ImportFountain(const Scratch& s, const std::string& name, const std::string& fountain) {
  // The script goes in root() and the package in work(): "pairs.tolq" is imported from
  // root()/pairs.tolq.fountain.
  const std::string script = s.root() + "/" + name + ".fountain";
  WriteFile(script, fountain);
  const std::string pkg = s.work() + "/" + name;
  ChildOutcome o = s.Tool({"parser", "parse", "--json", "--output", pkg, script});
  EXPECT_EQ(o.code, 0) << o.err;
  return pkg;
}

std::vector<tolq::LedgerChange> LedgerChanges(const std::string& pkg) {
  return DecodeJSON<tolq::Ledger>(ReadFile(pkg + "/story/ledger.json")).changes;
}

const jsonx::RecordDesc& NodeJSON::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &NodeJSON::id),
      jsonx::Field("type", &NodeJSON::type),
      jsonx::Field("data", &NodeJSON::data),
  });
  return *d;
}

const jsonx::RecordDesc& EdgeJSON::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &EdgeJSON::id),
      jsonx::Field("type", &EdgeJSON::type),
      jsonx::Field("from_id", &EdgeJSON::from_id),
      jsonx::Field("to_id", &EdgeJSON::to_id),
  });
  return *d;
}

const jsonx::RecordDesc& EntitiesJSON::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("entities", &EntitiesJSON::entities),
      jsonx::Field("total", &EntitiesJSON::total),
  });
  return *d;
}

const jsonx::RecordDesc& EdgesJSON::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("relationships", &EdgesJSON::relationships),
      jsonx::Field("total", &EdgesJSON::total),
  });
  return *d;
}

std::string FirstOfType(const EntitiesJSON& entities, const std::string& type) {
  for (const NodeJSON& n : entities.entities) {
    if (n.type == type) return n.id;
  }
  // The empty id returned after this makes later queries fail too; this message names the real
  // reason.
  ADD_FAILURE() << "no node of type " << type;
  return "";
}

}  // namespace tools::cmd
