/*
 * Runs the store and its transactions through their public interface, mostly by comparing ids and
 * error texts. A table of cases, each on a small fresh store, covers lookups, deletions and the
 * life of a transaction; separate tests cover stamps and copies, listing order and paging,
 * revisions, parallel use and JSON encoding. The builders give records fixed-width ids and leave
 * their times zero, and a clock that ticks once per reading makes the stamps predictable, so the
 * order of writes within a test decides the times it expects.
 */
#include "zarnu-tools/code/src/graph/storage/memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/errors.h"

namespace tools::graph::storage {
namespace {

// One context serves all tests, since the store does not look at it.
const base::Context ctx;

// Pads the number to 26 characters, so n = 12 gives 24 zeros and then 12. Equal width makes string
// order match number order within one prefix, which the expected listings rely on.
std::string id(const std::string& prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(26 - digits.size(), '0') + digits;
}

// Leaves both times zero, so the first write of the record sets created_at as well as updated_at.
Node node(const std::string& node_id, std::string type = "Scene", std::string data = "{}") {
  Node n;
  n.id = node_id;
  n.type = std::move(type);
  n.story_id = id("story_", 1);
  n.data.text = std::move(data);
  return n;
}

// Leaves metadata empty and does not check that the endpoints exist, so cases can build dangling
// edges too.
Edge edge(const std::string& edge_id, const std::string& from, const std::string& to, std::string type = "SET_IN") {
  Edge e;
  e.id = edge_id;
  e.type = std::move(type);
  e.from_id = from;
  e.to_id = to;
  e.story_id = id("story_", 1);
  return e;
}

// A clock that moves one second on every reading.
base::Clock tickingClock() {
  // Held by shared_ptr so that copies of the returned clock advance one common count.
  auto seconds = std::make_shared<int64_t>(1735787045);  // 2025-01-02T03:04:05Z
  return [seconds] {
    base::Time t;
    // The count moves after it is read: the first reading gives 03:04:05 and the second 03:04:06.
    t.unix_seconds = (*seconds)++;
    return t;
  };
}

// Turns outcomes into comparable strings. Coded errors show their code in brackets, as in
// [VALIDATION_ERROR] node not found, while a transaction's own errors have no such prefix, so the
// text also tells which layer answered.
std::string text(const base::Error& err) { return err ? err.message() : "ok"; }
template <class T>
std::string text(const base::Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}

std::vector<std::string> edgeIDs(MemoryStorage& store) {
  std::vector<std::string> ids;
  // Dereferenced without a check because ListEdges never fails on this store.
  EdgeQuery q = *store.ListEdges(ctx, std::nullopt);
  for (const Edge& e : q.edges) ids.push_back(e.id);
  return ids;
}

// Each case runs against a store holding scene 1, location 2 and the SET_IN
// edge 1 between them, and gives the text of the outcome it checks.
TEST(MemoryStorageTest, StoreAndTransactionCases) {
  // The case functions capture these ids by reference, so they must live until the loop at the end
  // of the test has run.
  const std::string s1 = id("scene_", 1), l2 = id("location_", 2), e1 = id("edge_", 1);
  const struct {
    std::string name;
    std::function<std::string(MemoryStorage&)> run;
    std::string want;
  } cases[] = {
      {"missing node", [&](MemoryStorage& s) { return text(s.GetNode(ctx, "scene_x")); },
       "[VALIDATION_ERROR] node not found"},
      {"missing edge", [&](MemoryStorage& s) { return text(s.GetEdge(ctx, "edge_x")); },
       "[VALIDATION_ERROR] edge not found"},
      {"delete missing edge", [&](MemoryStorage& s) { return text(s.DeleteEdge(ctx, "edge_x")); },
       "[VALIDATION_ERROR] edge not found"},
      {"delete twice",
       [&](MemoryStorage& s) {
         // An error converts to true when it is set, so EXPECT_FALSE on a call means the call must
         // succeed.
         EXPECT_FALSE(s.DeleteNode(ctx, s1));
         EXPECT_TRUE(s.ListEdges(ctx, std::nullopt)->edges.empty()) << "the node's edges go with it";
         return text(s.DeleteNode(ctx, s1));
       },
       "[VALIDATION_ERROR] node not found"},
      {"delete a target removes incoming edges",
       [&](MemoryStorage& s) {
         // Location 2 is the edge's to_id, so this covers the other side of the match in
         // EraseTouching; the case before removes the edge through its from_id.
         EXPECT_FALSE(s.DeleteNode(ctx, l2));
         return text(s.GetEdge(ctx, e1));
       },
       "[VALIDATION_ERROR] edge not found"},
      {"edge from a node only staged",
       [&](MemoryStorage& s) {
         // Moves the transaction out of the temporary result. It stays open until the function
         // returns, so the staged node is still pending when the edge is tried.
         auto tx = std::move(*s.BeginTx(ctx));
         Node staged = node(id("character_", 3), "Character");
         EXPECT_FALSE(tx->CreateNode(ctx, staged));
         Edge e = edge(id("edge_", 9), staged.id, s1, "APPEARS_IN");
         // The write goes to the store and not to the transaction, and the store checks endpoints
         // against its own nodes alone.
         return text(s.CreateEdge(ctx, e));
       },
       "[ORPHANED_EDGE] from_id references non-existent node"},
      {"both endpoints missing reports from",
       [&](MemoryStorage& s) {
         Edge e = edge(id("edge_", 9), "a", "b");
         base::Error err = s.CreateEdge(ctx, e);
         // As looks for the typed error behind the plain one and gives null when there is none,
         // hence the z test before its fields are read.
         const auto* z = base::As<common::ZarnuError>(err);
         EXPECT_TRUE(z && z->code == 2007 && z->context->value == "a" &&
                     z->context->suggestion == "Create the from node before creating the edge");
         return text(err);
       },
       "[ORPHANED_EDGE] from_id references non-existent node"},
      {"missing target",
       [&](MemoryStorage& s) {
         Edge e = edge(id("edge_", 9), s1, "b");
         // An update of an id that is not stored takes the same path as a create, endpoint checks
         // included.
         base::Error err = s.UpdateEdge(ctx, e);
         const auto* z = base::As<common::ZarnuError>(err);
         EXPECT_TRUE(z && z->context->value == "b" &&
                     z->context->suggestion == "Create the to node before creating the edge");
         EXPECT_EQ(s.ListEdges(ctx, std::nullopt)->total, 1) << "a refused write changes nothing";
         return text(err);
       },
       "[ORPHANED_EDGE] to_id references non-existent node"},
      {"transaction node visible at once, store only after commit",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         Node n = node(id("scene_", 5));
         EXPECT_FALSE(tx->CreateNode(ctx, n));
         EXPECT_EQ(text(tx->GetNode(ctx, n.id)), "ok");
         EXPECT_EQ(text(s.GetNode(ctx, n.id)), "[VALIDATION_ERROR] node not found");
         EXPECT_FALSE(tx->Commit());
         return text(s.GetNode(ctx, n.id));
       },
       "ok"},
      {"transaction delete hides the node, not its edges",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         EXPECT_FALSE(tx->DeleteNode(ctx, s1));
         // A node's deletion mark does not reach its edges inside the transaction; they go when
         // Commit replays the deletion.
         EXPECT_EQ(text(tx->GetEdge(ctx, e1)), "ok");
         // Has to be read before Commit, after which this call would report a finalized
         // transaction instead.
         std::string got = text(tx->GetNode(ctx, s1));
         EXPECT_FALSE(tx->Commit());
         EXPECT_EQ(text(s.GetNode(ctx, s1)), "[VALIDATION_ERROR] node not found");
         EXPECT_EQ(text(s.GetEdge(ctx, e1)), "[VALIDATION_ERROR] edge not found");
         return got;
       },
       "node not found: " + s1},
      {"transaction edge delete",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         EXPECT_FALSE(tx->DeleteEdge(ctx, e1));
         return text(tx->GetEdge(ctx, e1));
       },
       "edge not found: " + e1},
      {"transaction read falls through with the store's words",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         // The id is neither staged nor marked, so the store answers and its coded error comes
         // back unchanged.
         return text(tx->GetNode(ctx, "nobody"));
       },
       "[VALIDATION_ERROR] node not found"},
      {"second commit",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         // A commit with nothing staged succeeds and still finalizes the transaction.
         EXPECT_FALSE(tx->Commit());
         return text(tx->Commit());
       },
       "transaction already finalized"},
      {"rollback after commit",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         EXPECT_FALSE(tx->Commit());
         return text(tx->Rollback());
       },
       "transaction already finalized"},
      {"every operation after rollback",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         Node n = node(id("scene_", 6));
         EXPECT_FALSE(tx->CreateNode(ctx, n));
         EXPECT_FALSE(tx->Rollback());
         Edge e = edge(id("edge_", 6), s1, l2);
         // The nine operations besides Rollback, which the return statement checks. Reads are
         // refused as well, although scene 1 and edge 1 are still in the store.
         std::vector<std::string> texts = {
             text(tx->CreateNode(ctx, n)), text(tx->UpdateNode(ctx, n)),  text(tx->CreateEdge(ctx, e)),
             text(tx->UpdateEdge(ctx, e)), text(tx->DeleteNode(ctx, s1)), text(tx->DeleteEdge(ctx, e1)),
             text(tx->GetNode(ctx, s1)),   text(tx->GetEdge(ctx, e1)),    text(tx->Commit()),
         };
         for (const std::string& t : texts) EXPECT_EQ(t, "transaction already finalized");
         EXPECT_EQ(text(s.GetNode(ctx, n.id)), "[VALIDATION_ERROR] node not found") << "nothing reached the store";
         return text(tx->Rollback());
       },
       "transaction already finalized"},
      {"staged edge with missing endpoints commits",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         // A direct CreateEdge would refuse these endpoints; staging and Commit do not look at
         // them.
         Edge e = edge(id("edge_", 7), "ghost_a", "ghost_b");
         EXPECT_FALSE(tx->CreateEdge(ctx, e));
         EXPECT_FALSE(tx->Commit());
         // The new edge lists after edge 1, which was stored first.
         EXPECT_EQ(edgeIDs(s), (std::vector<std::string>{e1, e.id}));
         return text(s.GetEdge(ctx, e.id));
       },
       "ok"},
      {"edge staged with its endpoint's deletion survives",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         EXPECT_FALSE(tx->DeleteNode(ctx, s1));
         Edge e = edge(id("edge_", 8), s1, l2);
         // The new edge starts at the node being deleted. Commit clears the node's stored edges
         // first and puts the staged ones afterwards, so edge 1 goes and edge 8 stays.
         EXPECT_FALSE(tx->CreateEdge(ctx, e));
         EXPECT_FALSE(tx->Commit());
         EXPECT_EQ(text(s.GetEdge(ctx, e1)), "[VALIDATION_ERROR] edge not found");
         return text(s.GetEdge(ctx, e.id));
       },
       "ok"},
      {"node deleted then staged again is written",
       [&](MemoryStorage& s) {
         auto tx = std::move(*s.BeginTx(ctx));
         EXPECT_FALSE(tx->DeleteNode(ctx, s1));
         // Different data from the stored scene, so the check after Commit proves that the staged
         // version was written and not just that the old one survived.
         Node again = node(s1, "Scene", R"({"index":9})");
         EXPECT_FALSE(tx->CreateNode(ctx, again));
         EXPECT_FALSE(tx->Commit());
         EXPECT_EQ(s.GetNode(ctx, s1)->data.text, R"({"index":9})");
         // Staging the node cleared its deletion mark, so its edges stay.
         return text(s.GetEdge(ctx, e1));
       },
       "ok"},
      {"a dropped open transaction changes nothing",
       [&](MemoryStorage& s) {
         {
           // The inner block destroys the transaction before the store is read. Its marks go with
           // it, as nothing but Commit applies them.
           auto tx = std::move(*s.BeginTx(ctx));
           EXPECT_FALSE(tx->DeleteNode(ctx, s1));
         }
         return text(s.GetNode(ctx, s1));
       },
       "ok"},
  };
  // Each case gets a store of its own, so cases may delete or commit freely and their order does
  // not matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStorage store(tickingClock());
    Node scene = node(s1), location = node(l2, "Location");
    // Asserted rather than expected: without these records the case would fail for the wrong
    // reason.
    ASSERT_FALSE(store.CreateNode(ctx, scene));
    ASSERT_FALSE(store.CreateNode(ctx, location));
    Edge set_in = edge(e1, s1, l2);
    ASSERT_FALSE(store.CreateEdge(ctx, set_in));
    EXPECT_EQ(c.run(store), c.want);
  }
}

TEST(MemoryStorageTest, CallerSeesStampsAndCopiesAreIndependent) {
  MemoryStorage store(tickingClock());
  Node n = node(id("scene_", 1), "Scene", R"({"index":1})");
  // First clock reading: both times become 03:04:05, written into n itself through the reference.
  ASSERT_FALSE(store.CreateNode(ctx, n));
  EXPECT_EQ(base::FormatRFC3339Nano(n.created_at.time), "2025-01-02T03:04:05Z");
  EXPECT_EQ(base::FormatRFC3339Nano(n.updated_at.time), "2025-01-02T03:04:05Z");

  // A second write of a fresh record under the same id takes new stamps; one
  // that passes its created_at back keeps it.
  Node fresh = node(n.id, "Scene", R"({"index":2})");
  // Second reading. The record's created_at is zero, so it takes 03:04:06 although the id is
  // already stored.
  ASSERT_FALSE(store.UpdateNode(ctx, fresh));
  EXPECT_EQ(base::FormatRFC3339Nano(fresh.created_at.time), "2025-01-02T03:04:06Z");
  // Third reading. n still carries 03:04:05 as its created_at, so the store goes back to that
  // creation time and only updated_at moves to 03:04:07.
  ASSERT_FALSE(store.UpdateNode(ctx, n));
  EXPECT_EQ(base::FormatRFC3339Nano(n.created_at.time), "2025-01-02T03:04:05Z");
  EXPECT_EQ(base::FormatRFC3339Nano(n.updated_at.time), "2025-01-02T03:04:07Z");
  EXPECT_EQ(store.ListNodes(ctx, std::nullopt)->total, 1);
  // The last write wins as a whole record: n brings back index 1 over the 2 that fresh had stored.
  EXPECT_EQ(store.GetNode(ctx, n.id)->data.text, R"({"index":1})");

  // Changing the caller's record, or a returned copy, changes nothing stored.
  n.data.text = R"({"changed":true})";
  Node copy = *store.GetNode(ctx, n.id);
  copy.type = "Location";
  // Changes a node inside a temporary listing, which would show up below if listings shared
  // records with the store.
  store.ListNodes(ctx, std::nullopt)->nodes[0].id = "other";
  Node again = *store.GetNode(ctx, n.id);
  EXPECT_EQ(again.data.text, R"({"index":1})");
  EXPECT_EQ(again.type, "Scene");

  Node other = node(id("location_", 2), "Location");
  ASSERT_FALSE(store.CreateNode(ctx, other));
  Edge e = edge(id("edge_", 1), n.id, other.id);
  ASSERT_FALSE(store.CreateEdge(ctx, e));
  EXPECT_FALSE(e.created_at.IsZero());
  // Done after the write, so the stored edge must still point at the location.
  e.to_id = "elsewhere";
  EXPECT_EQ(store.GetEdge(ctx, e.id)->to_id, other.id);

  // A transaction stamps at staging and the commit keeps those stamps.
  auto tx = std::move(*store.BeginTx(ctx));
  Edge staged = edge(id("edge_", 2), n.id, other.id);
  ASSERT_FALSE(tx->CreateEdge(ctx, staged));
  std::string stamped = base::FormatRFC3339Nano(staged.updated_at.time);
  // Changed between staging and Commit: the transaction took its copy at CreateEdge, so this
  // metadata must not arrive in the store.
  staged.metadata.text = R"({"late":1})";
  ASSERT_FALSE(tx->Commit());
  Edge stored = *store.GetEdge(ctx, staged.id);
  EXPECT_EQ(base::FormatRFC3339Nano(stored.updated_at.time), stamped);
  EXPECT_TRUE(stored.metadata.empty());
}

TEST(MemoryStorageTest, ListingFiltersAndPages) {
  MemoryStorage store(tickingClock());
  // The characters are written in the order 3, 1, 2 so that an id-ordered listing differs from the
  // write order. The three scenes mention source without having it as a top-level string: a bare
  // string, an object inside an array, and an array as the value.
  std::vector<Node> nodes = {
      node(id("character_", 3), "Character", R"({"name":"A","source":"parser"})"),
      node(id("character_", 1), "Character", R"({"name":"B","source":"llm"})"),
      node(id("character_", 2), "Character", R"({"name":"C","source":"parser"})"),
      node(id("scene_", 1), "Scene", R"("source")"),
      node(id("scene_", 2), "Scene", R"([{"source":"parser"}])"),
      node(id("scene_", 3), "Scene", R"({"source":["parser"]})"),
  };
  for (Node& n : nodes) ASSERT_FALSE(store.CreateNode(ctx, n));

  auto ids = [](const NodeQuery& q) {
    std::vector<std::string> out;
    for (const Node& n : q.nodes) out.push_back(n.id);
    return out;
  };
  NodeFilter characters;
  characters.type = "Character";
  NodeQuery all = *store.ListNodes(ctx, characters);
  EXPECT_EQ(ids(all), (std::vector<std::string>{id("character_", 1), id("character_", 2), id("character_", 3)}))
      << "nodes are listed by id";

  NodeFilter parser;
  parser.source = "parser";
  // Scenes must stay out although their data contains the word parser or source; each fails at a
  // different step of the source test.
  EXPECT_EQ(ids(*store.ListNodes(ctx, parser)), (std::vector<std::string>{id("character_", 2), id("character_", 3)}));

  // All rows page over the 3 characters. Offset 3 or 4 leaves nothing, limit 5 does not lengthen
  // the list, negative values are ignored, and offset 2 without a limit leaves the last one.
  const struct {
    int64_t offset, limit;
    size_t want_count;
  } pages[] = {{3, 0, 0}, {4, 0, 0}, {0, 5, 3}, {-1, -1, 3}, {1, 1, 1}, {2, 0, 1}, {0, 2, 2}};
  for (const auto& p : pages) {
    NodeFilter f = characters;
    f.offset = p.offset;
    f.limit = p.limit;
    NodeQuery q = *store.ListNodes(ctx, f);
    EXPECT_EQ(q.nodes.size(), p.want_count) << p.offset << " " << p.limit;
    // The total counts matches before paging, so it is 3 on each row, including those that return
    // nothing.
    EXPECT_EQ(q.total, 3);
  }
  NodeFilter second = characters;
  second.offset = 1;
  second.limit = 1;
  // Checks which record is returned and not just how many: skipping character 1 and keeping one
  // gives character 2.
  EXPECT_EQ(ids(*store.ListNodes(ctx, second)), (std::vector<std::string>{id("character_", 2)}));

  NodeFilter story;
  story.story_id = id("story_", 2);
  // The builder puts all six nodes in story 1, so a filter for story 2 matches none.
  EXPECT_EQ(store.ListNodes(ctx, story)->total, 0);
  EXPECT_EQ(store.ListNodes(ctx, std::nullopt)->total, 6);

  // Edges come in the order first stored; a replacement keeps its place.
  const std::string c1 = id("character_", 1), c2 = id("character_", 2), s1 = id("scene_", 1);
  // Stored as 9, 1, 5, which is neither rising nor falling, so a listing sorted by id in either
  // direction would be caught.
  std::vector<Edge> edges = {edge(id("edge_", 9), c1, s1, "APPEARS_IN"), edge(id("edge_", 1), c2, s1, "APPEARS_IN"),
                             edge(id("edge_", 5), c1, c2, "CO_OCCURS_WITH")};
  for (Edge& e : edges) ASSERT_FALSE(store.CreateEdge(ctx, e));
  // Taken after the loop, so it is a stamped copy; UpdateEdge keeps its created_at and overwrites
  // edge 9 in its first position.
  Edge replaced = edges[0];
  replaced.metadata.text = R"({"is_speaking":true})";
  ASSERT_FALSE(store.UpdateEdge(ctx, replaced));
  EXPECT_EQ(edgeIDs(store), (std::vector<std::string>{id("edge_", 9), id("edge_", 1), id("edge_", 5)}));

  auto edgeList = [](const std::vector<Edge>& es) {
    std::vector<std::string> out;
    for (const Edge& e : es) out.push_back(e.id);
    return out;
  };
  // Character 1 starts edges 9 and 5 and has no incoming ones here; the type in the next call then
  // drops edge 5.
  EXPECT_EQ(edgeList(*store.GetOutgoingEdges(ctx, c1, std::nullopt)),
            (std::vector<std::string>{id("edge_", 9), id("edge_", 5)}));
  EXPECT_EQ(edgeList(*store.GetOutgoingEdges(ctx, c1, std::string("APPEARS_IN"))),
            (std::vector<std::string>{id("edge_", 9)}));
  EXPECT_EQ(edgeList(*store.GetIncomingEdges(ctx, s1, std::string("APPEARS_IN"))),
            (std::vector<std::string>{id("edge_", 9), id("edge_", 1)}));
  EdgeFilter f;
  f.type = "APPEARS_IN";
  // An offset with no limit set: edges 9 and 1 match, the first is skipped, and the total still
  // counts both.
  f.offset = 1;
  EdgeQuery q = *store.ListEdges(ctx, f);
  EXPECT_EQ(q.total, 2);
  EXPECT_EQ(edgeList(q.edges), (std::vector<std::string>{id("edge_", 1)}));

  // A commit stores its edges in staging order, after the stored ones.
  auto tx = std::move(*store.BeginTx(ctx));
  // Edge 3 is staged before edge 2, so the expected tail 3, 2 shows staging order and not id
  // order.
  Edge late = edge(id("edge_", 3), c2, s1), early = edge(id("edge_", 2), c1, s1);
  ASSERT_FALSE(tx->CreateEdge(ctx, late));
  ASSERT_FALSE(tx->CreateEdge(ctx, early));
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(edgeIDs(store),
            (std::vector<std::string>{id("edge_", 9), id("edge_", 1), id("edge_", 5), id("edge_", 3), id("edge_", 2)}));
}

// Visiting: the nodes a listing gives, in place and unpaged, each with a
// revision that changes at every write of that node (directly or through a
// transaction), is never shared by two nodes or two stores, and goes with
// the node. The interface's own visit walks the listing with revision 0.
TEST(MemoryStorageTest, VisitingGivesEachStoredVersionItsOwnRevision) {
  MemoryStorage store(tickingClock()), other(tickingClock());
  for (int i = 1; i <= 3; ++i) {
    Node n = node(id("scene_", i), "Scene", "{\"n\":" + std::to_string(i) + "}");
    ASSERT_FALSE(store.CreateNode(ctx, n));
  }
  // Sorts before the scenes but is of another type, so the visit must leave it out.
  Node c = node(id("character_", 1), "Character");
  ASSERT_FALSE(store.CreateNode(ctx, c));
  // The same id as a node in the first store, to show that a revision tells the two apart.
  Node elsewhere = node(id("scene_", 1));
  ASSERT_FALSE(other.CreateNode(ctx, elsewhere));

  NodeFilter scenes;
  scenes.type = "Scene";
  scenes.limit = 1;  // paging is not applied
  // Takes the base class so that the virtual call picks the store's own VisitNodes. It copies each
  // id and revision, because the node reference is not to be kept after the callback.
  auto visit = [&](Storage& s) {
    std::vector<std::pair<std::string, uint64_t>> seen;
    EXPECT_FALSE(s.VisitNodes(ctx, scenes, [&](const Node& n, uint64_t r) { seen.emplace_back(n.id, r); }));
    return seen;
  };
  std::vector<std::pair<std::string, uint64_t>> before = visit(store);
  ASSERT_EQ(before.size(), 3u);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].first, id("scene_", static_cast<int>(i) + 1)) << "in listing order";
    // Zero is what a visit gives for a node without a revision, so a stored node must not have it.
    EXPECT_NE(before[i].second, 0u);
    if (i > 0) {
      EXPECT_NE(before[i].second, before[i - 1].second);
    }
  }
  // Visiting takes no new revision from the counter; writes alone do.
  EXPECT_EQ(visit(store), before) << "unchanged nodes keep their revisions";
  ASSERT_EQ(visit(other).size(), 1u);
  // Holds because the counter is shared by all stores in the process rather than started anew in
  // each.
  EXPECT_NE(visit(other)[0].second, before[0].second) << "another store's node of the same id";

  // Scene 2 is rewritten directly, while the transaction rewrites scene 3 and deletes scene 1, so
  // both ways of writing must give new revisions.
  Node rewritten = node(id("scene_", 2), "Scene", R"({"n":22})");
  ASSERT_FALSE(store.UpdateNode(ctx, rewritten));
  auto tx = store.BeginTx(ctx);
  ASSERT_TRUE(tx.ok());
  Node staged = node(id("scene_", 3), "Scene", R"({"n":33})");
  ASSERT_FALSE((*tx)->UpdateNode(ctx, staged));
  ASSERT_FALSE((*tx)->DeleteNode(ctx, id("scene_", 1)));
  ASSERT_FALSE((*tx)->Commit());
  std::vector<std::pair<std::string, uint64_t>> after = visit(store);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].first, id("scene_", 2));
  // Positions shift by one after scene 1 is gone: after[0] is scene 2, once before[1], and
  // after[1] is scene 3, once before[2].
  EXPECT_NE(after[0].second, before[1].second);
  EXPECT_NE(after[1].second, before[2].second);
  EXPECT_NE(after[0].second, after[1].second);

  std::vector<std::string> texts;
  uint64_t revisions = 0;
  // Naming the base class bypasses the override and runs the interface's own visit. Both scenes
  // appear although the filter has a limit of 1, so paging is left out there too.
  EXPECT_FALSE(store.Storage::VisitNodes(ctx, scenes, [&](const Node& n, uint64_t r) {
    texts.push_back(n.data.text);
    // Summed so that one check after the visit covers the revision of each node.
    revisions += r;
  }));
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"n":22})", R"({"n":33})"}));
  EXPECT_EQ(revisions, 0u);
}

TEST(MemoryStorageTest, ConcurrentWritersAndReaders) {
  // tickingClock would race here: its count is a plain integer, and a transaction reads the clock
  // without holding the store's lock.
  MemoryStorage store;  // the system clock, which any thread may read
  Node hub = node(id("scene_", 0));
  ASSERT_FALSE(store.CreateNode(ctx, hub));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it; store and hub are captured by reference
    // and outlive the threads, which are joined below.
    threads.emplace_back([&store, &hub, t] {
      for (int i = 0; i < 50; ++i) {
        // Gives each thread its own block of numbers, such as 200 to 249 for thread 2, so no write
        // replaces another and the final totals are exact.
        Node n = node(id("character_", t * 100 + i), "Character");
        EXPECT_FALSE(store.CreateNode(ctx, n));
        Edge e = edge(id("edge_", t * 100 + i), n.id, hub.id, "APPEARS_IN");
        EXPECT_FALSE(store.CreateEdge(ctx, e));
        auto tx = std::move(*store.BeginTx(ctx));
        // The added 1000 keeps committed edges, 1000 to 1349, clear of the direct ones, which end
        // at 349.
        Edge staged = edge(id("edge_", 1000 + t * 100 + i), hub.id, n.id);
        EXPECT_FALSE(tx->CreateEdge(ctx, staged));
        EXPECT_FALSE(tx->Commit());
        // Reads run between the writes of other threads; only success is checked, since the number
        // of records at this moment depends on timing.
        EXPECT_TRUE(store.GetIncomingEdges(ctx, hub.id, std::string("APPEARS_IN")).ok());
        EXPECT_TRUE(store.ListNodes(ctx, std::nullopt).ok());
      }
    });
  }
  // Joining must come before the totals are read, and a std::thread destroyed while still joinable
  // ends the program.
  for (std::thread& t : threads) t.join();
  // 4 threads times 50 nodes plus the hub make 201. Each round stores one edge directly and one by
  // commit, so 4 times 50 times 2 gives 400 edges.
  EXPECT_EQ(store.ListNodes(ctx, std::nullopt)->total, 201);
  EXPECT_EQ(store.ListEdges(ctx, std::nullopt)->total, 400);
}

TEST(MemoryStorageTest, RecordsEncodeWithNullForAbsentPayloads) {
  Edge e = edge("edge_1", "a", "b");
  // 1500 milliseconds prints as 01.5Z, which shows that the fraction is kept and its trailing
  // zeros are dropped.
  e.created_at.time = base::FromUnixMillis(1500);
  e.updated_at.time = base::FromUnixMillis(1500);
  // Compares the whole text, so renaming, reordering or omitting a field fails here. The empty
  // metadata must appear as null and not be left out.
  EXPECT_EQ(*jsonx::Marshal(e),
            R"({"id":"edge_1","type":"SET_IN","from_id":"a","to_id":"b","story_id":"story_00000000000000000000000001",)"
            R"("metadata":null,"created_at":"1970-01-01T00:00:01.5Z","updated_at":"1970-01-01T00:00:01.5Z"})");
  // This node never passes through a store, so its zero times encode as the year 1. Its data is
  // embedded as a JSON object, not as a quoted string.
  Node n = node("scene_1", "Scene", R"({"index":1})");
  EXPECT_EQ(*jsonx::Marshal(n),
            R"({"id":"scene_1","type":"Scene","story_id":"story_00000000000000000000000001","data":{"index":1},)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace tools::graph::storage
