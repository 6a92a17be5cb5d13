// Identity resolution between versions: sets, sequences and lines.
#include "zarnu-tools/code/src/identity/identity.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tools::identity {
namespace {

Entity E(std::string ref, std::string key = "", std::string name = "") {
  Entity e;
  e.ref = std::move(ref);
  e.source_key = std::move(key);
  e.script_name = std::move(name);
  return e;
}

Entity Scene(std::string ref, std::string content, std::string slug) {
  Entity e;
  e.ref = std::move(ref);
  e.content = std::move(content);
  e.slugline = std::move(slug);
  return e;
}

TEST(IdentityTest, NormalizeKey) {
  // ASCII and other text take different paths through the key: both are
  // mixed here, white space of each kind between and around the words.
  const struct {
    std::string_view text;
    std::string_view key;
  } cases[] = {
      {"  mary's \t kitchen\u00a0", "MARY'S KITCHEN"},
      {" \n ", ""},
      {"a\vb\fc\rd\x1c"
       "e",
       "A B C D\x1c"
       "E"},
      {"\u3000caf\u00e9\u2028na\u00efve stra\u00dfe ", "CAF\u00c9 NA\u00cfVE STRA\u00dfE"},
      {"x\xff y", "X\uFFFD Y"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeKey(c.text), c.key) << c.text;
}

TEST(ResolveSetTest, Cases) {
  // Empty sides.
  Resolution r = ResolveSet({E("p1"), E("p0")}, {});
  EXPECT_EQ(r.retired, (std::vector<std::string>{"p0", "p1"}));
  r = ResolveSet({}, {E("a", "A"), E("b", "B")});
  EXPECT_EQ(r.fresh, (std::vector<std::string>{"a", "b"}));

  // Ledger key beats name, and is exact.
  r = ResolveSet({E("p", "JOHN", "JOHN")}, {E("in", "john")});
  ASSERT_EQ(r.bound.size(), 1u);
  EXPECT_EQ(r.bound[0], (Binding{"p", "in", "ledger-key", "exact"}));

  // Two priors on one name: a conflict, both retired.
  r = ResolveSet({E("p1", "", "ANNA"), E("p2", "", "anna")}, {E("in", "ANNA")});
  ASSERT_EQ(r.ambiguous.size(), 1u);
  EXPECT_EQ(r.ambiguous[0].reason, "matches 2 existing entities on name");
  EXPECT_EQ(r.retired, (std::vector<std::string>{"p1", "p2"}));

  // Two incoming on one prior: the stronger wins, else neither.
  r = ResolveSet({E("p", "OLD", "NEW")}, {E("a", "OLD"), E("b", "NEW")});
  ASSERT_EQ(r.bound.size(), 1u);
  EXPECT_EQ(r.bound[0].incoming_ref, "a");
  EXPECT_EQ(r.ambiguous[0].reason,
            "existing entity p is claimed by 2 incoming entities and bound to a on stronger evidence");
  r = ResolveSet({E("p", "", "NEW")}, {E("a", "NEW"), E("b", "new")});
  EXPECT_TRUE(r.bound.empty());
  EXPECT_EQ(r.ambiguous[1].reason,
            "existing entity p is claimed by 2 incoming entities; the evidence does not say which");
  EXPECT_EQ(r.retired, std::vector<std::string>{"p"});

  // An adjudication that says no excludes even an equal name.
  Entity no = E("p", "", "ANNA");
  no.adjudications = {{"anna", false}};
  r = ResolveSet({no}, {E("in", "ANNA")});
  EXPECT_EQ(r.fresh, std::vector<std::string>{"in"});

  // Curated name only for document-only priors.
  Entity curated = E("p", "", "X");
  curated.curated_name = "Dr Who";
  r = ResolveSet({curated}, {E("in", "DR WHO")});
  EXPECT_EQ(r.fresh.size(), 1u);
  curated.document_only = true;
  r = ResolveSet({curated}, {E("in", "DR WHO")});
  ASSERT_EQ(r.bound.size(), 1u);
  EXPECT_EQ(r.bound[0].evidence, "curated-name");
  EXPECT_EQ(r.bound[0].confidence, "heuristic");
}

TEST(ResolveScenesTest, AnchorsVotesAndAlignment) {
  // No exact evidence and no votes: no anchor, no alignment.
  Resolution r = ResolveScenes({Scene("p0", "a", "INT. A"), Scene("p1", "b", "INT. B")},
                               {Scene("0", "x", "INT. A"), Scene("1", "y", "INT. B")}, {});
  EXPECT_EQ(r.fresh.size(), 2u);
  EXPECT_EQ(r.retired.size(), 2u);

  // One anchor in the middle aligns the stretches on each side by heading.
  r = ResolveScenes({Scene("p0", "a", "INT. A"), Scene("p1", "same", "INT. M"), Scene("p2", "c", "INT. C")},
                    {Scene("0", "a2", "int.  a"), Scene("1", "same", "INT. M"), Scene("2", "c2", "INT. C")}, {});
  ASSERT_EQ(r.bound.size(), 3u);
  EXPECT_EQ(r.bound[0], (Binding{"p0", "0", "alignment", "heuristic"}));
  EXPECT_EQ(r.bound[1].evidence, "content");

  // A vote binds a scene; a vote on a claimed prior is ignored.
  r = ResolveScenes({Scene("p0", "a", "X"), Scene("p1", "b", "Y")}, {Scene("0", "a", "X"), Scene("1", "z", "Q")},
                    {{"1", "p0"}});
  EXPECT_EQ(r.fresh, std::vector<std::string>{"1"});
  r = ResolveScenes({Scene("p0", "a", "X"), Scene("p1", "b", "Y")}, {Scene("0", "a", "X"), Scene("1", "z", "Q")},
                    {{"1", "p1"}});
  ASSERT_EQ(r.bound.size(), 2u);
  EXPECT_EQ(r.bound[1].evidence, "scene-vote");

  // Two incoming with the content of one prior: both conflicts.
  r = ResolveScenes({Scene("p0", "a", "X")}, {Scene("0", "a", "X"), Scene("1", "A", "X")}, {});
  EXPECT_EQ(r.ambiguous.size(), 2u);
  EXPECT_EQ(r.retired, std::vector<std::string>{"p0"});
}

Entity Line(std::string ref, std::string kind, std::string speaker, std::string content) {
  Entity e;
  e.ref = std::move(ref);
  e.kind = std::move(kind);
  e.speaker = std::move(speaker);
  e.content = std::move(content);
  return e;
}

TEST(LinesTest, UniqueKeysVotesAndSimilarity) {
  EXPECT_DOUBLE_EQ(Similarity("one two three four", "one two six four"), 0.75);
  EXPECT_DOUBLE_EQ(Similarity("one two three four", "one six seven four"), 0.5);
  EXPECT_DOUBLE_EQ(Similarity("", " "), 1.0);

  std::vector<Entity> prior = {Line("e1", "action", "", "Rain."), Line("e2", "action", "", "Rain."),
                               Line("e3", "dialogue", "c1", "We go now")};
  std::vector<Entity> incoming = {Line("0/0", "action", "", "rain."), Line("0/1", "dialogue", "c1", "We go now")};
  std::map<std::string, std::string> keys = BindUniqueLines(prior, incoming);
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"0/1", "e3"}}));  // "Rain." is twice in the prior
  EXPECT_EQ(VoteScenes(keys, {{"0/1", "0"}}, {{"e3", "p"}}), (std::map<std::string, std::string>{{"0", "p"}}));

  // A changed line binds by similarity; a changed speaker never does.
  std::vector<Entity> p = {Line("e1", "dialogue", "c1", "we must go now please"),
                           Line("e2", "dialogue", "c2", "stay right here with me")};
  std::vector<Entity> in = {Line("0/0", "dialogue", "c1", "we must leave now please"),
                            Line("0/1", "dialogue", "c1", "stay right here with us")};
  Resolution r = ResolveSceneLines(p, in, {});
  ASSERT_EQ(r.bound.size(), 1u);
  EXPECT_EQ(r.bound[0], (Binding{"e1", "0/0", "similar-text", "heuristic"}));
  EXPECT_EQ(r.fresh, std::vector<std::string>{"0/1"});
  EXPECT_EQ(r.retired, std::vector<std::string>{"e2"});
  EXPECT_EQ(BindSimilar({Line("a", "x", "", "w w w w"), Line("b", "x", "", "w w w w")},
                        {Line("10", "x", "", "w w w w"), Line("2", "x", "", "q q q q")}),
            std::vector<Binding>{});
}

Entity Keyed(Entity e, std::string key) {
  e.source_key = std::move(key);
  return e;
}

// Bindings as "prior<-incoming:evidence", sorted.
std::vector<std::string> Pairs(const Resolution& r) {
  std::vector<std::string> out;
  for (const Binding& b : r.bound) out.push_back(b.prior_ref + "<-" + b.incoming_ref + ":" + b.evidence);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Unsettled(const Resolution& r) {
  std::vector<std::string> out;
  for (const Conflict& c : r.ambiguous) out.push_back(c.incoming_ref);
  std::sort(out.begin(), out.end());
  return out;
}

// A line said twice word for word by one speaker: its copies pair in order
// when both sides hold as many of them, and stay unsettled otherwise.
TEST(LinesTest, RepeatedLines) {
  const Entity go = Line("", "dialogue", "c1", "Go now.");
  const Entity go_other = Line("", "dialogue", "c2", "Go now.");
  const Entity rain = Line("", "action", "", "Rain.");
  auto at = [](Entity e, std::string ref) {
    e.ref = std::move(ref);
    return e;
  };
  const std::string key = "element:s:1";
  struct Case {
    const char* name;
    std::vector<Entity> prior, incoming;
    std::vector<std::string> bound, ambiguous, retired;
  };
  const Case cases[] = {
      {"two and two, by content",
       {at(go, "e1"), at(rain, "e2"), at(go, "e3")},
       {at(go, "0/0"), at(rain, "0/1"), at(go, "0/2")},
       {"e1<-0/0:content", "e2<-0/1:content", "e3<-0/2:content"},
       {},
       {}},
      {"two and two, by their recorded key, the incoming text differing in case and spacing",
       {Keyed(at(go, "e1"), key), Keyed(at(go, "e2"), key)},
       {Keyed(at(Line("", "dialogue", "c1", "go  NOW."), "0/0"), key),
        Keyed(at(Line("", "dialogue", "c1", "Go now."), "0/1"), key)},
       {"e1<-0/0:ledger-key", "e2<-0/1:ledger-key"},
       {},
       {}},
      {"the same words by another speaker keep to their own",
       {Keyed(at(go, "e1"), key), Keyed(at(go_other, "e2"), key), Keyed(at(go, "e3"), key)},
       {Keyed(at(go, "0/0"), key), Keyed(at(go_other, "0/1"), key), Keyed(at(go, "0/2"), key)},
       {"e1<-0/0:ledger-key", "e2<-0/1:ledger-key", "e3<-0/2:ledger-key"},
       {},
       {}},
      {"two against three",
       {at(go, "e1"), at(go, "e2"), at(go, "e3")},
       {at(go, "0/0"), at(go, "0/1")},
       {},
       {"0/0", "0/1"},
       {"e1", "e2", "e3"}},
      {"three against two",
       {at(go, "e1"), at(rain, "e2"), at(go, "e3")},
       {at(go, "0/0"), at(go, "0/1"), at(rain, "0/2"), at(go, "0/3")},
       {"e2<-0/2:content"},
       {"0/0", "0/1", "0/3"},
       {"e1", "e3"}},
  };
  for (const Case& c : cases) {
    Resolution r = ResolveSceneLines(c.prior, c.incoming, {});
    EXPECT_EQ(Pairs(r), c.bound) << c.name;
    EXPECT_EQ(Unsettled(r), c.ambiguous) << c.name;
    EXPECT_EQ(r.retired, c.retired) << c.name;
    EXPECT_TRUE(r.fresh.empty()) << c.name;
  }
}

// A line that became another kind of line is not the line it was, whatever
// evidence would pair them: its recorded key, its content or its place
// between two unchanged lines. The line that kept its kind still binds.
TEST(LinesTest, AnotherKindIsNoCandidate) {
  const std::string key = "element:s:1";
  const Entity before = Line("", "action", "", "Before.");
  const Entity after = Line("", "action", "", "After.");
  auto at = [](Entity e, std::string ref) {
    e.ref = std::move(ref);
    return e;
  };
  struct Case {
    const char* name;
    Entity prior, incoming;
  };
  const Case cases[] = {
      {"action to dialogue, on the recorded key", Keyed(Line("", "action", "", "It is you."), key),
       Keyed(Line("", "dialogue", "c1", "It is you."), key)},
      {"dialogue to action, on content", Line("", "dialogue", "c1", "It is you."),
       Line("", "action", "", "It is you.")},
      {"action to transition, on the prior key", Line("", "action", "", "CUT TO:"),
       Keyed(Line("", "transition", "", "CUT TO:"), "element:old:1")},
  };
  for (const Case& c : cases) {
    Entity prior = at(c.prior, "e2");
    prior.prior_source_keys = {"element:old:1"};
    Resolution r = ResolveSceneLines({at(before, "e1"), prior, at(after, "e3")},
                                     {at(before, "0/0"), at(c.incoming, "0/1"), at(after, "0/2")}, {});
    EXPECT_EQ(Pairs(r), (std::vector<std::string>{"e1<-0/0:content", "e3<-0/2:content"})) << c.name;
    EXPECT_EQ(r.fresh, std::vector<std::string>{"0/1"}) << c.name;
    EXPECT_EQ(r.retired, std::vector<std::string>{"e2"}) << c.name;
    // The same pair of kinds agreeing binds, as before.
    Entity same = at(c.incoming, "0/0");
    prior.kind = same.kind;
    prior.speaker = same.speaker;
    EXPECT_EQ(ResolveSequence({prior}, {same}).bound.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tools::identity
