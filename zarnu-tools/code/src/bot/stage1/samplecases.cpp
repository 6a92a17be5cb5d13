#include "zarnu-tools/code/src/bot/stage1/casecoverage.h"

namespace tools::bot::stage1 {
namespace {

CaseRecord object(int64_t line, std::string phrase, int64_t count = 0) {
  return {"object", line, std::move(phrase), count, ""};
}
CaseRecord place(int64_t line, std::string phrase, std::string existing = "") {
  return {"place", line, std::move(phrase), 0, std::move(existing)};
}
CaseRecord character(int64_t line, std::string phrase) { return {"character", line, std::move(phrase), 0, ""}; }

Stage1Case records(std::string id, std::vector<CaseRecord> rs, std::string note = "") {
  Stage1Case c;
  c.id = std::move(id);
  c.note = std::move(note);
  c.records = std::move(rs);
  return c;
}

}  // namespace

CaseSet SampleScreenplayCases() {
  CaseSet set;
  set.name = "The Kestrel Frequency";
  set.sha256 = "816bb8b39f16bcc68d9335dab72d799a43d191e19369492f1181eddedc25068c";
  Stage1Case owner = records("OM01", {object(245, "handset")});
  owner.relations = {{"Martin keys the handset", {{245}, {"Martin"}, ""}, {{245}, {"handset"}, ""}}};
  Stage1Case apart;
  apart.id = "KA01";
  apart.note = "Martin's cold mug in the radio room and Robin's mug on the quay are two mugs";
  apart.apart = {object(36, "mug"), object(78, "mug")};
  set.cases = {
      // Object mentions: every mention its own record, with its full phrase.
      owner,
      records("OM02", {object(40, "folder"), object(60, "folder")}),
      records("OM03", {object(60, "framed photograph"), object(68, "photograph")}),
      records("OM04", {object(36, "Marconi"), object(70, "Marconi")}),
      records("OM05", {object(162, "bar"), object(186, "bar"), object(203, "bar"), object(212, "bar")}),
      records("OM06", {object(273, "brass compass"), object(286, "brass compass")}),
      records("OM07", {object(271, "ledger"), object(456, "ledger")}),
      records("OM08", {object(361, "sale agreement"), object(367, "agreement")}),
      records("OM09", {object(120, "laptop"), object(131, "laptop")}),
      records("OM10", {object(25, "radio mast"), object(365, "mast")}),
      records("OM11", {object(212, "last-orders bell"), object(216, "bell")}),
      records("OM12", {object(303, "drawer"), object(456, "drawer")}),
      records("OM13", {object(129, "Kestrel"), object(230, "Kestrel", 2)}),
      // Place bindings: a place claim offers the registered place it means.
      records("PB01", {place(76, "lifeboat station", "Harrow's Reach Harbour")}),
      records("PB02", {place(80, "the quay", "Harrow's Reach Harbour")}),
      records("PB03", {place(343, "consulting room", "Dr. McAllister's Surgery")}),
      records("PB04", {place(361, "coast road")}),
      // Place pairs: one generic noun, a different registered place each time.
      records("PP01", {place(321, "shed", "Scout's Shed"), place(405, "shed", "Keeper's Cottage - Radio Room")}),
      records("PP02", {object(286, "desk"), object(441, "desk"), place(286, "lifeboat slip", "Harbour Office")}),
      // Character pairs.
      records("CP01", {character(78, "Robin Vale"), character(80, "Robin")}),
      records("CP02", {character(260, "Thomas"), character(271, "Young Robin")}),
      // Grouped objects.
      records("GO01", {object(286, "charts"), object(303, "filing cabinets"), object(311, "drawer")},
              "three mentions in one office a few lines apart, each its own record"),
      apart,
  };
  return set;
}

}  // namespace tools::bot::stage1
