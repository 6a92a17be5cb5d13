/*
 * Checks how the three deciders are chosen and how each building step fails, without contacting a
 * decision service. TestCatalog and Keys stand in for the catalogue and the credential resolver;
 * both hand out closures that copy their settings but share their logs, so a test configures
 * first, builds second and reads the logs last. The cases cover the offline "mock" answers, the
 * precedence of the table's openers, the use of the measured record's provider and the exact error
 * texts.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/format.h"
#include "providercatalog/embedded.h"

namespace tools::botcmd::commands {
namespace {

// Capability lists of a test catalogue.
class fixedCapabilities : public decision::CatalogSource {
 public:
  explicit fixedCapabilities(std::vector<std::string> caps) : caps_(std::move(caps)) {}
  // Ignores the provider, so every provider appears to declare the same list.
  std::optional<std::vector<std::string>> Capabilities(std::string_view) const override { return caps_; }

 private:
  std::vector<std::string> caps_;
};

// A listening loopback socket that tells whether anything connected.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  // Port 0 lets the kernel pick a free port, which getsockname then reads back; test processes
  // running side by side do not collide. The socket is made non-blocking so that contacted() can
  // poll it.
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Listener() { ::close(fd); }
  // With nothing pending the non-blocking accept returns -1 at once, which means no contact. A
  // pending connection is taken off the queue and closed, so one connection is reported once.
  bool contacted() const {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

// A test catalogue over the shipped one, counting its loads.
struct TestCatalog {
  // Held by pointer because the closures from seam() copy it: the test and each closure then see
  // the same counter. The same goes for addressed.
  std::shared_ptr<int> loads = std::make_shared<int>(0);
  std::vector<providercatalog::MeasuredModel> measured;
  std::vector<std::string> caps{"decision.presence", "decision.classify"};
  // A placeholder address; building a client does not connect, so nothing needs to listen there.
  std::string endpoint = "http://127.0.0.1:9/decide";
  bool load_fails = false, endpoint_fails = false;
  std::shared_ptr<std::vector<std::string>> addressed = std::make_shared<std::vector<std::string>>();

  // Starts from the shipped measured records, which a case may then clear or duplicate.
  TestCatalog() { measured = providercatalog::Load()->measured_models; }

  // Takes a snapshot: fields changed after this call do not reach the catalogue it returned. Set
  // measured, caps, endpoint and the failure flags beforehand.
  deciderCatalog seam() const {
    deciderCatalog c;
    auto loads_ = loads;
    auto measured_ = measured;
    const bool fails = load_fails;
    c.Load = [loads_, measured_, fails]() -> base::Result<providercatalog::Catalog> {
      // Counted before the failure check, so a failing load still counts as one.
      ++*loads_;
      if (fails) return base::Error::New("catalogue unreadable");
      // Everything but the measured records comes from the shipped catalogue, loaded anew each
      // time.
      providercatalog::Catalog cat = *providercatalog::Load();
      cat.measured_models = measured_;
      return cat;
    };
    c.Capabilities = std::make_shared<fixedCapabilities>(caps);
    auto addressed_ = addressed;
    const std::string url = endpoint;
    const bool no_endpoint = endpoint_fails;
    c.Endpoint = [addressed_, url, no_endpoint](std::string_view provider,
                                                std::string_view capability) -> base::Result<std::string> {
      // Logs "provider capability" before a possible failure, so the log shows what was asked for
      // whether or not an address came back.
      addressed_->push_back(std::string(provider) + " " + std::string(capability));
      if (no_endpoint) return base::Error::New("no endpoint");
      return url;
    };
    return c;
  }
};

// A table whose key resolver records what it was asked.
struct Keys {
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  bool fails = false;
  // Like seam(), copies the failure flag at this moment but shares the log, so set fails before
  // calling it.
  Dependencies deps() const {
    Dependencies d;
    auto asked_ = asked;
    const bool f = fails;
    d.ResolveAPIKey = [asked_, f](const base::Context&, const std::string& p) -> base::Result<std::string> {
      // Logs the provider whose key is wanted, which lets a test tell the record's provider from
      // the analysis provider.
      asked_->push_back(p);
      if (f) return base::Error::New("no credential");
      return std::string("key");
    };
    return d;
  }
};

// For "mock" the tie decider is null with ok() true, while the other two return real offline
// objects. The classifier is given a null table, which must be accepted too.
TEST(DecidersTest, MockReadsNothing) {
  TestCatalog cat;
  Keys keys;
  const Dependencies deps = keys.deps();
  base::Result<std::shared_ptr<decision::Client>> tie = TieDecider(&deps, base::Background(), "mock", cat.seam());
  ASSERT_TRUE(tie.ok());
  EXPECT_EQ(*tie, nullptr);
  base::Result<std::shared_ptr<stage1::StageOnePresence>> gate =
      StageOnePresence(&deps, base::Background(), "mock", cat.seam());
  ASSERT_TRUE(gate.ok());
  EXPECT_NE(dynamic_cast<stage1::unmeasuredPresence*>(gate->get()), nullptr);
  base::Result<std::shared_ptr<stage1::StageOneClassifier>> kinds =
      StageOneClassifier(nullptr, base::Background(), "mock", cat.seam());
  ASSERT_TRUE(kinds.ok());
  EXPECT_NE(dynamic_cast<stage1::keepExtractedKinds*>(kinds->get()), nullptr);
  // Neither the catalogue nor the key resolver may be touched on this path.
  EXPECT_EQ(*cat.loads, 0);
  EXPECT_TRUE(keys.asked->empty());
}

// An opener in the table wins over everything else, "mock" included: there the tie decider is the
// table's client instead of null.
TEST(DecidersTest, SlotsWin) {
  Dependencies deps;
  auto client = std::make_shared<decision::HTTPClient>("http://x", "", "m");
  deps.OpenTieDecider = [client](const base::Context&, const std::string& p)
      -> base::Result<std::shared_ptr<decision::Client>> {
    if (p == "bad") return base::Error::New("slot refused");
    return std::shared_ptr<decision::Client>(client);
  };
  deps.OpenStageOnePresence = [](const base::Context&, const std::string&)
      -> base::Result<std::shared_ptr<stage1::StageOnePresence>> { return base::Error::New("presence slot"); };
  deps.OpenStageOneClassifier = [](const base::Context&, const std::string&)
      -> base::Result<std::shared_ptr<stage1::StageOneClassifier>> { return base::Error::New("classifier slot"); };
  TestCatalog cat;
  EXPECT_EQ(*TieDecider(&deps, base::Background(), "mock", cat.seam()), client);
  // The opener's error comes through with no prefix added.
  EXPECT_EQ(TieDecider(&deps, base::Background(), "bad", cat.seam()).error().message(), "slot refused");
  EXPECT_EQ(StageOnePresence(&deps, base::Background(), "mock", cat.seam()).error().message(), "presence slot");
  EXPECT_EQ(StageOneClassifier(&deps, base::Background(), "x", cat.seam()).error().message(), "classifier slot");
  // Four builds and still no load, so the catalogue is not consulted once the table has an opener.
  EXPECT_EQ(*cat.loads, 0);
}

// Each decider is asked for with a different analysis provider, yet all three must address the one
// in the record and ask for its key.
TEST(DecidersTest, TheMeasuredRecordDecides) {
  Listener service;
  TestCatalog cat;
  // The expectations below take index 0 as the record that decides, which holds while the shipped
  // catalogue has exactly one.
  ASSERT_EQ(cat.measured.size(), 1u);
  const providercatalog::MeasuredModel record = cat.measured[0];
  // Points the clients at the listener, so a connection made while building would be noticed.
  cat.endpoint = base::Sprintf("http://127.0.0.1:%d/decide", service.port);
  Keys keys;
  const Dependencies deps = keys.deps();
  // Whatever the analysis provider, the record's provider is addressed.
  base::Result<std::shared_ptr<decision::Client>> tie = TieDecider(&deps, base::Background(), "ollama", cat.seam());
  ASSERT_TRUE(tie.ok()) << tie.error().message();
  EXPECT_NE(dynamic_cast<decision::HTTPClient*>(tie->get()), nullptr);
  base::Result<std::shared_ptr<stage1::StageOnePresence>> gate =
      StageOnePresence(&deps, base::Background(), "anthropic", cat.seam());
  ASSERT_TRUE(gate.ok()) << gate.error().message();
  EXPECT_NE(dynamic_cast<stage1::MeasuredPresence*>(gate->get()), nullptr);
  EXPECT_EQ((*gate)->Spend().provider, record.provider);
  base::Result<std::shared_ptr<stage1::StageOneClassifier>> classifier =
      StageOneClassifier(&deps, base::Background(), "openai", cat.seam());
  ASSERT_TRUE(classifier.ok()) << classifier.error().message();
  EXPECT_NE(dynamic_cast<stage1::DecisionClassifier*>(classifier->get()), nullptr);
  // One load for each of the three builds: nothing is cached between them.
  EXPECT_EQ(*cat.loads, 3);
  // The order follows the calls above. The tie decider appears under decision.classify, the same
  // capability the classifier uses.
  EXPECT_EQ(*cat.addressed, (std::vector<std::string>{record.provider + " decision.classify",
                                                      record.provider + " decision.presence",
                                                      record.provider + " decision.classify"}));
  // Parentheses matter here: they give three copies of the provider's name.
  EXPECT_EQ(*keys.asked, (std::vector<std::string>(3, record.provider)));
  EXPECT_FALSE(service.contacted());  // building sends nothing
}

// Each case breaks one step and gives the outcome for all three deciders, since the same fault
// need not affect them alike.
TEST(DecidersTest, Failures) {
  const std::string provider = TestCatalog().measured[0].provider;
  struct Case {
    std::string name;
    std::function<void(TestCatalog&, Keys&)> setup;
    std::string tie, presence, classifier;  // "" succeeds; "null" / "unmeasured": no decider
  };
  // The count in this text follows from the "two records" case: one shipped record plus its pushed
  // copy makes 2.
  const std::string dup = "2 measured records name the shipped presence question; one must be chosen";
  const std::string none = "no measured record for the shipped presence question";
  // Two cases are uneven. Without a record, ties and presence carry on without a decider while
  // classification fails. Without the presence capability only the gate fails: ties are not
  // routed, and the classifier's own capability is still in the list.
  const std::vector<Case> cases = {
      {"no record", [](TestCatalog& c, Keys&) { c.measured.clear(); }, "null", "unmeasured",
       "find the decision model for classification: " + none},
      {"two records", [](TestCatalog& c, Keys&) { c.measured.push_back(c.measured[0]); },
       "find the decision model for ties: " + dup, "find the presence record: " + dup,
       "find the decision model for classification: " + dup},
      {"no presence capability", [](TestCatalog& c, Keys&) { c.caps = {"decision.classify"}; }, "",
       "route decision.presence: decision: provider declares no such capability: " + provider +
           " does not declare decision.presence",
       ""},
      {"unreadable catalogue", [](TestCatalog& c, Keys&) { c.load_fails = true; },
       "load provider catalog: catalogue unreadable", "load provider catalog: catalogue unreadable",
       "load provider catalog: catalogue unreadable"},
      {"no endpoint", [](TestCatalog& c, Keys&) { c.endpoint_fails = true; }, "address " + provider + ": no endpoint",
       "address " + provider + ": no endpoint", "address " + provider + ": no endpoint"},
      {"no key", [](TestCatalog&, Keys& k) { k.fails = true; },
       "resolve " + provider + " credential for ties: no credential",
       "resolve " + provider + " credential for presence: no credential",
       "resolve " + provider + " credential for classification: no credential"},
  };
  // Gives the error text, "" for a non-null decider, or the given word for a null one, so success
  // and failure can be compared with one string.
  auto outcome = [](const auto& r, const char* empty) -> std::string {
    if (!r.ok()) return r.error().message();
    return *r ? "" : empty;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCatalog cat;
    Keys keys;
    // Must run before deps() and seam(), which copy the settings; a later change would be lost and
    // the case would test the working setup.
    c.setup(cat, keys);
    const Dependencies deps = keys.deps();
    EXPECT_EQ(outcome(TieDecider(&deps, base::Background(), "openai", cat.seam()), "null"), c.tie);
    base::Result<std::shared_ptr<stage1::StageOnePresence>> gate =
        StageOnePresence(&deps, base::Background(), "openai", cat.seam());
    std::string presence = outcome(gate, "null");
    // An unmeasured gate is a non-null object, so outcome() reports it as "" like a measured one;
    // the cast tells them apart.
    if (gate.ok() && dynamic_cast<stage1::unmeasuredPresence*>(gate->get()) != nullptr) presence = "unmeasured";
    EXPECT_EQ(presence, c.presence);
    base::Result<std::shared_ptr<stage1::StageOneClassifier>> classifier =
        StageOneClassifier(&deps, base::Background(), "openai", cat.seam());
    EXPECT_EQ(outcome(classifier, "null"), c.classifier);
    if (c.name == "no record") {
      // The message has been prefixed by then, so this checks that wrapping with %w keeps the
      // cause recognisable to base::Is, as callers may need.
      EXPECT_TRUE(base::Is(classifier.error(), stage1::ErrNoPresenceRecord()));
    }
  }
}

}  // namespace
}  // namespace tools::botcmd::commands
