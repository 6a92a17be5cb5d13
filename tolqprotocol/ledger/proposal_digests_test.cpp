// Proposal digests against golden values computed apart from jsonx (by
// testdata/proposal_digests.py over the same records), and the properties
// the equivalence digest exists for.
#include "tolqprotocol/ledger/proposal_digests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tolqprotocol/ledger/ledger_testing.h"

namespace tolq {
namespace {

// The prefix and 64 hexadecimal digits give this the shape of a SHA-256 digest text. The records
// carry it as plain text, so no screenplay has to be hashed to get it.
const std::string kHash = "sha256:" + std::string(64, '5');

using ledgertest::Span;

// Offsets count bytes from 0 and the end is excluded: 5 to 12 covers the seven bytes of KITCHEN.
const SourceSpan kKitchen = Span(20, "INT. KITCHEN - NIGHT", 5, 12);
const SourceSpan kLamp = Span(15, "The lamp flickers.", 4, 8);
// A quote, a backslash, a tab, a control character and text beyond ASCII.
const SourceSpan kOdd = Span(7, "Zoë's \"blue\"\tbox\\lid\x07 — CAFÉ", 0, 28);
// The dash takes three bytes in UTF-8 but stands after the range, so 5 to 11 is still GARDEN. This
// line sorts before the kitchen heading because E comes before I, which is what makes the heading
// step swap the two when the kitchen is given first.
const SourceSpan kGarden = Span(9, "EXT. GARDEN — DAY", 5, 11);

// Works for the records that embed an EvidenceSpan as their member span. It sets only that part;
// the record's own members stay empty until the caller fills them, and those marked as optional
// then stay out of the encoding.
template <class E>
E Flat(const SourceSpan& s) {
  E e;
  e.span = EvidenceSpanOf(kHash, s);
  return e;
}

// The records of the golden tests, each with every member set.
KindEvidence KindRecord() {
  // These are the values KindEvidenceDigest sets for kOdd and "place", so the golden test can
  // expect one pair of digests from both routes.
  KindEvidence kind = Flat<KindEvidence>(kOdd);
  kind.action = "reclassify";
  kind.target = "place";
  return kind;
}

// The three optional members are all non-empty here, so each appears in the encoding. The values
// match the arguments of the "object with every member" case, which must therefore give the same
// digests as this record.
ObjectEvidence ObjectRecord() {
  ObjectEvidence object = Flat<ObjectEvidence>(kOdd);
  object.action = "member";
  object.target = "object_01J0ABCDEFGHJKMNPQRSTVWXB1";
  object.display_noun = "music box";
  object.identity_kind = "set";
  object.member = "lid";
  return object;
}

EntityEvidence EntityRecord() {
  EntityEvidence entity = Flat<EntityEvidence>(kLamp);
  entity.entity_kind = "object";
  entity.action = "identity";
  entity.target = "object_01J0ABCDEFGHJKMNPQRSTVWXB2";
  return entity;
}

// With a speaker set, "speakerCharacterId" is written between the embedded span and
// "referentKind". The empty record in the last encoding test covers the form without it.
ReferenceEvidence ReferenceRecord() {
  ReferenceEvidence reference = Flat<ReferenceEvidence>(kOdd);
  reference.speaker_character_id = "character_01J0ABCDEFGHJKMNPQRSTVWXC1";
  reference.referent_kind = "character";
  reference.referent = "undecided";
  return reference;
}

// The golden values are listed as bare hexadecimal, while the digests under test carry the
// "sha256:" prefix, so it is added here before they are compared.
ProposalDigestPair Golden(std::string_view source, std::string_view equivalence) {
  return {.source_digest = "sha256:" + std::string(source), .equivalence_digest = "sha256:" + std::string(equivalence)};
}

// The message operand is evaluated only when the expectation fails, so error() is not called on a
// successful result. After a failure the test goes on with two empty digests: the run is already
// marked as failed, even if a later comparison of two empty strings holds.
ProposalDigestPair Must(const base::Result<ProposalDigestPair>& r) {
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : ProposalDigestPair{};
}

TEST(ProposalDigestsTest, GoldenValues) {
  // Checks the fixture before any digest depends on it. The ë takes two bytes and the dash three,
  // so byte 28 falls right after the C of CAFÉ and the range splits no character. If this fails,
  // the mismatches for the cases built on kOdd follow from it.
  EXPECT_EQ(kOdd.source_phrase, "Zoë's \"blue\"\tbox\\lid\x07 — C");

  const KindEvidence kind = KindRecord();
  const ObjectEvidence object_full = ObjectRecord();
  const EntityEvidence entity = EntityRecord();
  const ReferenceEvidence reference = ReferenceRecord();

  // The empty to_kind is deliberate input: this record has no optional members, so it is still
  // encoded as "toKind":"" and counts towards both digests.
  RelationEvidence relation{
      .source_hash = kHash, .label = "owns", .from = kOdd, .to = kLamp, .from_kind = "character", .to_kind = ""};

  // The kitchen comes first here but sorts after the garden, so the equivalence digest of this
  // case covers the swap as well as the cleared hash and line numbers.
  HeadingEvidence heading{.source_hash = kHash, .headings = {kKitchen, kGarden}};

  struct Case {
    const char* name;
    ProposalDigestPair got;
    ProposalDigestPair want;
  };
  // The got values are computed while this array is built, before the loop runs. An encoding
  // failure is therefore reported by Must without a case name, and the named digest mismatches for
  // that case follow later.
  const Case cases[] = {
      {"location question form",
       Must(LocationIdentityEvidenceDigest(kHash, kKitchen, "existing", "location_01J0ABCDEFGHJKMNPQRSTVWXN2", "")),
       Golden("ef3c62bfc6b02f4e860613aba4831105fdf31cacae45997aa4b314a9249041df",
              "01aa344df71a298523573121cb5deee38deec45d5eb6116457b8abe99d7a48b5")},
      {"kind question form", Must(KindEvidenceDigest(kHash, kLamp, "object")),
       Golden("b511473026a0e655aefd9c8d7b77a40b4fc5fc0796f3bd8bc689bf059252ca83",
              "b1bf05efdb077d3bbe14f0e2caf7d88ad770be3a71bb09bbee7e1449297cfe14")},
      {"kind with escapes", Must(KindEvidenceDigest(kHash, kOdd, "place")),
       Golden("e360293b183b1d3be09b17357f2a3492fb335a4caebf29895633400e14bdd8ea",
              "a0be7f6f74734995bf3de68b5266bb9a43710e926c5f22e8c7a54d847d16e3b1")},
      {"kind record by hand", Must(ProposalDigests(kind, &NormalizeKindEvidence)),
       Golden("e360293b183b1d3be09b17357f2a3492fb335a4caebf29895633400e14bdd8ea",
              "a0be7f6f74734995bf3de68b5266bb9a43710e926c5f22e8c7a54d847d16e3b1")},
      {"location with a display name",
       Must(LocationIdentityEvidenceDigest(kHash, kOdd, "new", "location_01J0ABCDEFGHJKMNPQRSTVWXN3", "Café \"Sol\"")),
       Golden("95761ece990ccfee0657c559bbc6e979aabf35673bdc41f55a11e28cb9c537e2",
              "30ab877f6a3d4b547eb2b14c044842caf76f4d32ac423e19d3e4488973df5146")},
      {"object question form",
       Must(ObjectIdentityEvidenceDigest(kHash, kOdd, "existing", "object_01J0ABCDEFGHJKMNPQRSTVWXB1", "", "", "")),
       Golden("3615950a0b03c980a0907630ac231f16849105efd1985f8bfca1cb8e599aa5dc",
              "202d1efef1038b14c89e64127f38fad5a66f05c73df36a47cc9095bc7309e193")},
      {"object with every member",
       Must(ObjectIdentityEvidenceDigest(kHash, kOdd, "member", "object_01J0ABCDEFGHJKMNPQRSTVWXB1", "music box", "set",
                                         "lid")),
       Golden("9d9b5121f21e999b20fc9509ca639d8c95fe5744b6ba3e768f6af5f3331c6e87",
              "05a1e2f002ae620837bc00796ca87eb188e6b7c4a98a1f1d5039d1952362b7d0")},
      {"object record by hand", Must(ProposalDigests(object_full, &NormalizeObjectEvidence)),
       Golden("9d9b5121f21e999b20fc9509ca639d8c95fe5744b6ba3e768f6af5f3331c6e87",
              "05a1e2f002ae620837bc00796ca87eb188e6b7c4a98a1f1d5039d1952362b7d0")},
      {"entity", Must(ProposalDigests(entity, &NormalizeEntityEvidence)),
       Golden("3acc95a4c6dd53b44784e11f14bd0ef338f15c3e36b6b83f9ae1d017dc26db6d",
              "051197d92f894063577caaaeddc72816bba3355bfe7e4506c9af3b14bf128e92")},
      {"reference", Must(ProposalDigests(reference, &NormalizeReferenceEvidence)),
       Golden("64208c633d4d2f3c915e79e53e152b717d740885bfc15e250b4199203db8932d",
              "74368859489e7b33b7a7773af2bc78959de8ed7429947de7eab02e1a2e465d66")},
      {"relation", Must(ProposalDigests(relation, &NormalizeRelationEvidence)),
       Golden("a432a835919b6f769d99d0db3712868e24f19e9088e2816e8b53166faa225f6e",
              "6d56d0398089a74177a892964fe5ae0042ebcca93942035fa99dcde8b96d72e6")},
      {"heading", Must(ProposalDigests(heading, &NormalizeHeadingEvidence)),
       Golden("fbeb80895134cb9d978d33e36e3af74763e01eaa57eeaec625233af483c72a3d",
              "4878e3f739fbac00dd44e0ca0653f8628bc811e372c5ba38fcf6046cce6903d0")},
  };
  for (const Case& c : cases) {
    // The two digests are compared separately to show which half broke. A wrong equivalence digest
    // beside a right source digest points to the normalising step, since both are taken through
    // the same encoder.
    EXPECT_EQ(c.got.source_digest, c.want.source_digest) << c.name;
    EXPECT_EQ(c.got.equivalence_digest, c.want.equivalence_digest) << c.name;
  }
}

// The exact bytes of the five flattened records, as given and normalised:
// the digests above are taken over these, so a change of member order,
// naming or omission shows here first.
TEST(ProposalDigestsTest, GoldenEncodings) {
  const KindEvidence kind = KindRecord();
  const ObjectEvidence object = ObjectRecord();
  // Only the span, action and target are set, so "displayNoun", "identityKind" and "member" must
  // be missing from the expected text rather than written as empty strings.
  ObjectEvidence bare_object = Flat<ObjectEvidence>(kLamp);
  bare_object.action = "existing";
  bare_object.target = "object_01J0ABCDEFGHJKMNPQRSTVWXB2";
  const EntityEvidence entity = EntityRecord();
  const ReferenceEvidence reference = ReferenceRecord();
  LocationEvidence location = Flat<LocationEvidence>(kKitchen);
  location.action = "new";
  location.target = "location_01J0ABCDEFGHJKMNPQRSTVWXN3";
  location.display_name = "Café \"Sol\"";

  // Repeats the order of ProposalDigests, encoding first, then normalising, then encoding again,
  // but keeps the bytes instead of hashing them. The record is taken by value because the
  // normalising functions change their argument in place and most callers pass a const record.
  auto encodings = [](auto record, auto normalize) {
    std::pair<std::string, std::string> out;
    base::Result<std::string> given = jsonx::Marshal(record);
    EXPECT_TRUE(given.ok());
    normalize(record);
    base::Result<std::string> normalised = jsonx::Marshal(record);
    EXPECT_TRUE(normalised.ok());
    // Both halves are filled only when both encodings worked; otherwise the pair stays empty and
    // the comparisons with the expected texts fail too.
    if (given.ok() && normalised.ok()) out = {*given, *normalised};
    return out;
  };
  struct Case {
    const char* name;
    std::pair<std::string, std::string> got;
    std::string want_given;
    std::string want_normalised;
  };
  const Case cases[] = {
      {"kind", encodings(kind, &NormalizeKindEvidence),
       R"({"sourceHash":"sha256:5555555555555555555555555555555555555555555555555555555555555555","lineNumber":7,"startByte":0,"endByte":28,"sourcePhrase":"Zoë's \"blue\"\tbox\\lid\u0007 — C","action":"reclassify","target":"place"})",
       R"({"sourceHash":"","lineNumber":0,"startByte":0,"endByte":28,"sourcePhrase":"Zoë's \"blue\"\tbox\\lid\u0007 — C","action":"reclassify","target":"place"})"},
      {"object", encodings(object, &NormalizeObjectEvidence),
       R"({"sourceHash":"sha256:5555555555555555555555555555555555555555555555555555555555555555","lineNumber":7,"startByte":0,"endByte":28,"sourcePhrase":"Zoë's \"blue\"\tbox\\lid\u0007 — C","action":"member","target":"object_01J0ABCDEFGHJKMNPQRSTVWXB1","displayNoun":"music box","identityKind":"set","member":"lid"})",
       R"({"sourceHash":"","lineNumber":0,"startByte":0,"endByte":28,"sourcePhrase":"Zoë's \"blue\"\tbox\\lid\u0007 — C","action":"member","target":"object_01J0ABCDEFGHJKMNPQRSTVWXB1","displayNoun":"music box","identityKind":"set","member":"lid"})"},
      {"object without the optional members", encodings(bare_object, &NormalizeObjectEvidence),
       R"({"sourceHash":"sha256:5555555555555555555555555555555555555555555555555555555555555555","lineNumber":15,"startByte":4,"endByte":8,"sourcePhrase":"lamp","action":"existing","target":"object_01J0ABCDEFGHJKMNPQRSTVWXB2"})",
       R"({"sourceHash":"","lineNumber":0,"startByte":4,"endByte":8,"sourcePhrase":"lamp","action":"existing","target":"object_01J0ABCDEFGHJKMNPQRSTVWXB2"})"},
      {"entity", encodings(entity, &NormalizeEntityEvidence),
       R"({"sourceHash":"sha256:5555555555555555555555555555555555555555555555555555555555555555","lineNumber":15,"startByte":4,"endByte":8,"sourcePhrase":"lamp","entityKind":"object","action":"identity","target":"object_01J0ABCDEFGHJKMNPQRSTVWXB2"})",
       R"({"sourceHash":"","lineNumber":0,"startByte":4,"endByte":8,"sourcePhrase":"lamp","entityKind":"object","action":"identity","target":"object_01J0ABCDEFGHJKMNPQRSTVWXB2"})"},
      {"reference", encodings(reference, &NormalizeReferenceEvidence),
       R"({"sourceHash":"sha256:5555555555555555555555555555555555555555555555555555555555555555","lineNumber":7,"startByte":0,"endByte":28,"sourcePhrase":"Zoë's \"blue\"\tbox\\lid\u0007 — C","speakerCharacterId":"character_01J0ABCDEFGHJKMNPQRSTVWXC1","referentKind":"character","referent":"undecided"})",
       R"({"sourceHash":"","lineNumber":0,"startByte":0,"endByte":28,"sourcePhrase":"Zoë's \"blue\"\tbox\\lid\u0007 — C","speakerCharacterId":"character_01J0ABCDEFGHJKMNPQRSTVWXC1","referentKind":"character","referent":"undecided"})"},
      {"location", encodings(location, &NormalizeLocationEvidence),
       R"({"sourceHash":"sha256:5555555555555555555555555555555555555555555555555555555555555555","lineNumber":20,"startByte":5,"endByte":12,"sourcePhrase":"KITCHEN","action":"new","target":"location_01J0ABCDEFGHJKMNPQRSTVWXN3","displayName":"Café \"Sol\""})",
       R"({"sourceHash":"","lineNumber":0,"startByte":5,"endByte":12,"sourcePhrase":"KITCHEN","action":"new","target":"location_01J0ABCDEFGHJKMNPQRSTVWXN3","displayName":"Café \"Sol\""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.first, c.want_given) << c.name;
    EXPECT_EQ(c.got.second, c.want_normalised) << c.name;
  }
}

TEST(ProposalDigestsTest, EquivalenceIgnoresSourceHashAndLineNumbersOnly) {
  RelationEvidence a{.source_hash = kHash, .label = "owns", .from = kOdd, .to = kLamp, .from_kind = "", .to_kind = ""};
  RelationEvidence moved = a;
  // Changes just what the relation step clears: the hash and the line numbers of both endpoints (7
  // to 70 and 15 to 150). The source digests must differ and the equivalence digests must agree.
  // Leaving one endpoint's number uncleared would break the second expectation.
  moved.source_hash = "sha256:" + std::string(64, '6');
  moved.from.line_number = 70;
  moved.to.line_number = 150;
  ProposalDigestPair da = Must(ProposalDigests(a, &NormalizeRelationEvidence));
  ProposalDigestPair dm = Must(ProposalDigests(moved, &NormalizeRelationEvidence));
  EXPECT_NE(da.source_digest, dm.source_digest);
  EXPECT_EQ(da.equivalence_digest, dm.equivalence_digest);

  RelationEvidence retyped = a;
  // Only the line text changes; the phrase and byte range stay the same. A relation record encodes
  // whole spans, so this one character is enough to change the equivalence digest. The flattened
  // location record below behaves differently.
  retyped.to.line_text = "The lamp flickers!";
  EXPECT_NE(Must(ProposalDigests(retyped, &NormalizeRelationEvidence)).equivalence_digest, da.equivalence_digest);

  // The same phrase at the same offsets on another line of one screenplay.
  SourceSpan later = kKitchen;
  later.line_number = 90;
  ProposalDigestPair here = Must(LocationIdentityEvidenceDigest(kHash, kKitchen, "existing", "location_x", ""));
  ProposalDigestPair there = Must(LocationIdentityEvidenceDigest(kHash, later, "existing", "location_x", ""));
  EXPECT_NE(here.source_digest, there.source_digest);
  EXPECT_EQ(here.equivalence_digest, there.equivalence_digest);
  // The line text is no part of a flattened record.
  later.line_text = "INT. KITCHEN - DAY";
  // The span now differs from kKitchen in both line number and line text. The first is cleared by
  // normalising and the second never enters an EvidenceSpan, so the digest still equals the first
  // one.
  EXPECT_EQ(Must(LocationIdentityEvidenceDigest(kHash, later, "existing", "location_x", "")).equivalence_digest,
            here.equivalence_digest);
  // A different byte range is a different proposal.
  later.start_byte = 4;
  // Only start_byte moves, from 5 to 4, while source_phrase still reads KITCHEN. The difference
  // therefore comes from "startByte" alone, which normalising keeps.
  EXPECT_NE(Must(LocationIdentityEvidenceDigest(kHash, later, "existing", "location_x", "")).equivalence_digest,
            here.equivalence_digest);
}

// Normalising turns both lists into garden, kitchen: the forward list is swapped and the backward
// list is already in order. The source digests still differ, because they are taken before the
// swap.
TEST(ProposalDigestsTest, HeadingsInEitherOrderAreEquivalent) {
  HeadingEvidence forward{.source_hash = kHash, .headings = {kKitchen, kGarden}};
  HeadingEvidence backward{.source_hash = kHash, .headings = {kGarden, kKitchen}};
  ProposalDigestPair f = Must(ProposalDigests(forward, &NormalizeHeadingEvidence));
  ProposalDigestPair b = Must(ProposalDigests(backward, &NormalizeHeadingEvidence));
  EXPECT_NE(f.source_digest, b.source_digest);
  EXPECT_EQ(f.equivalence_digest, b.equivalence_digest);
  // The record given is left as it was.
  EXPECT_EQ(forward.headings[0], kKitchen);
  // ProposalDigests normalises its own copy, so the caller's hash must survive. If it worked on
  // the argument itself, this would be empty and the headings above would be swapped.
  EXPECT_EQ(forward.source_hash, kHash);

  // Same line text: the start byte, then the end byte decide.
  HeadingEvidence same{.source_hash = kHash,
                       .headings = {Span(3, "INT. HALL - DAY", 5, 9), Span(8, "INT. HALL - DAY", 0, 9)}};
  NormalizeHeadingEvidence(same);
  EXPECT_EQ(same.headings[0].start_byte, 0);
  EXPECT_EQ(same.headings[0].line_number, 0);
  EXPECT_EQ(same.headings[1].line_number, 0);
  EXPECT_EQ(same.source_hash, "");
}

// Encodes default-constructed records, in which each text is empty and each number is 0. What
// remains in the output is the set of members that are written regardless of their value, and a
// change to a member's optional mark shows up here.
TEST(ProposalDigestsTest, EncodingLeavesOutOnlyTheOptionalEmptyMembers) {
  auto compact = [](const auto& record) {
    base::Result<std::string> r = jsonx::Marshal(record);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : "";
  };
  // The closing brace is left off on purpose: each expectation appends the record's own members
  // and the brace, which also shows that the embedded span is written inline and not as a nested
  // object.
  const std::string flat = R"({"sourceHash":"","lineNumber":0,"startByte":0,"endByte":0,"sourcePhrase":"")";
  EXPECT_EQ(compact(LocationEvidence{}), flat + R"(,"action":"","target":""})");
  EXPECT_EQ(compact(ObjectEvidence{}), flat + R"(,"action":"","target":""})");
  EXPECT_EQ(compact(KindEvidence{}), flat + R"(,"action":"","target":""})");
  EXPECT_EQ(compact(EntityEvidence{}), flat + R"(,"entityKind":"","action":"","target":""})");
  EXPECT_EQ(compact(ReferenceEvidence{}), flat + R"(,"referentKind":"","referent":""})");
  // Unlike the flattened prefix, a whole SourceSpan is an object of its own with "lineText" and
  // without "sourceHash"; the relation record nests it twice.
  const std::string span = R"({"lineNumber":0,"lineText":"","startByte":0,"endByte":0,"sourcePhrase":""})";
  EXPECT_EQ(compact(RelationEvidence{}),
            R"({"sourceHash":"","label":"","from":)" + span + R"(,"to":)" + span + R"(,"fromKind":"","toKind":""})");
  // An empty list is written as [], neither left out nor written as null.
  EXPECT_EQ(compact(HeadingEvidence{}), R"({"sourceHash":"","headings":[]})");
}

TEST(ProposalDigestsTest, TextThatIsNotUTF8CannotBeDigested) {
  SourceSpan bad = kLamp;
  // The byte 0xFF never occurs in valid UTF-8. Only the phrase is replaced; the byte range stays 4
  // to 8, and the digest function copies both without comparing them.
  bad.source_phrase = "l\xff";
  base::Result<ProposalDigestPair> r = KindEvidenceDigest(kHash, bad, "object");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("tolq: encode proposal evidence: jsonx: "));
  // 0xC3 opens a two-byte sequence that never ends. It sits in an optional member, which is
  // encoded here because it is not empty, so its text has to be valid as well.
  EXPECT_FALSE(ObjectIdentityEvidenceDigest(kHash, kLamp, "existing", "object_x", "", "", "\xc3").ok());
}

}  // namespace
}  // namespace tolq
