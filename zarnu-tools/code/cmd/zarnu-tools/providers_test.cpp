// The providers group through the built program, with a temporary home and
// custody store, and the unmeasured-budget notice of the entry.
#include "zarnu-tools/code/cmd/zarnu-tools/providers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/child.h"
#include "base/fixed_ports_testing.h"
#include "base/tempdir_testing.h"
#include "credentials/definitions.h"
#include "credentials/resolver.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/drubo_standin_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::cmd {
namespace {

// Reads the ids in the test process, in the order Definitions() gives them, so comparing them with
// a child's output checks the order as well as the set.
std::vector<std::string> DefinitionIDs() {
  std::vector<std::string> ids;
  const base::Result<std::vector<::credentials::Definition>> defs = ::credentials::Definitions();
  for (const ::credentials::Definition& d : *defs) ids.push_back(d.account.id);
  return ids;
}

// Gives each test its own scratch directory and a custody path inside it. The path is put in the
// environment the tool is run with, so installs in these tests write there and not to the default
// store in the home directory.
class ProvidersGroupTest : public ::testing::Test {
 protected:
  ProvidersGroupTest() : custody_(s_.root() + "/custody.json") { s_.env()["ZARNU_CUSTODY_PATH"] = custody_; }

  // Puts the group word in front, so Providers({"install"}) runs the tool with "providers
  // install".
  ChildOutcome Providers(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"providers"};
    all.insert(all.end(), args.begin(), args.end());
    return s_.Tool(all);
  }

  std::vector<std::string> Installed(const ChildOutcome& o) {
    struct Doc {
      std::vector<std::string> installed;
      static const jsonx::RecordDesc& JsonFields() {
        static const auto* d = new jsonx::RecordDesc({jsonx::Field("installed", &Doc::installed)});
        return *d;
      }
    } doc;
    // Unmarshal returns an error value that is true on failure, hence EXPECT_FALSE. A failure is
    // recorded but does not stop the test; the caller's check on the number of ids does.
    EXPECT_FALSE(jsonx::Unmarshal(o.out, &doc)) << o.out << o.err;
    return doc.installed;
  }

  // Must stay above custody_, whose initialiser calls s_.root(): members are initialised in the
  // order they are declared.
  Scratch s_;
  std::string custody_;
};

TEST_F(ProvidersGroupTest, DispatchAndUsage) {
  const std::string usage = ReadTestdata("providers_usage.txt");
  // With an empty expectation, a tool that printed nothing would pass the help cases, so the test
  // stops here.
  ASSERT_FALSE(usage.empty());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  for (const Case& c : {Case{{}, 1, usage}, Case{{"help"}, 0, usage}, Case{{"--help"}, 0, usage},
                        Case{{"-help"}, 1, "✗ unknown providers command: -help\n" + usage}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ChildOutcome o = Providers(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    // Even a request for help leaves standard output empty, since the usage goes to the error
    // stream in each case.
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(ProvidersGroupTest, CatalogPrintsTheEmbeddedCatalogue) {
  ChildOutcome plain = Providers({"catalog"});
  ChildOutcome json = Providers({"catalog", "--json"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  // "--json" is accepted and changes nothing: the catalogue is JSON either way.
  EXPECT_EQ(json.out, plain.out);
  base::Result<::providercatalog::Catalog> parsed = ::providercatalog::LoadText(plain.out);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // Parses the printed text and marshals it again, which shows that a reader loses nothing. The
  // next check is on the exact bytes.
  EXPECT_EQ(*tools::providercatalog::Marshal(*parsed), *tools::providercatalog::Marshal(*::providercatalog::Load()));
  EXPECT_EQ(plain.out, *tools::providercatalog::Marshal(*::providercatalog::Load()));
}

TEST_F(ProvidersGroupTest, InstallAndAccounts) {
  ChildOutcome first = Providers({"install"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::vector<std::string> ids = Installed(first);
  // The count, the first id and the last id are fixed here by hand, so adding or removing a
  // definition means changing them. The comparison with DefinitionIDs() follows the compiled-in
  // list by itself.
  ASSERT_EQ(ids.size(), 26u);
  EXPECT_EQ(ids.front(), "openai");
  EXPECT_EQ(ids.back(), "scene-read-journal");
  EXPECT_EQ(ids, DefinitionIDs());

  // A key stored between two installs survives the second.
  ::setenv("ZARNU_CUSTODY_PATH", custody_.c_str(), 1);
  ::credentials::Resolver resolver(*::providercatalog::Load());
  // Store and the later Resolve run in the test process and not in a child, so this process needs
  // the custody path in its own environment to share the store with the tool.
  EXPECT_FALSE(resolver.Store(base::Background(), "drubo", "kept-key"));
  ChildOutcome second = Providers({"install"});
  EXPECT_EQ(second.out, first.out);
  // Resolves while the variable is still set. The result is checked only after the variable is
  // removed, so a failed ASSERT cannot leave the path behind for later tests.
  base::Result<std::string> key = ::credentials::Resolve(base::Background(), "drubo");
  ::unsetenv("ZARNU_CUSTODY_PATH");
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "kept-key");

  // The daemon's reduced environment gives the same output.
  base::ChildSpec spec;
  spec.argv = {ZARNU_TOOLS_BINARY, "providers", "install"};
  spec.env = std::vector<std::string>{"HOME=" + s_.home(), std::string("PATH=") + std::getenv("PATH"),
                                      "ZARNU_CUSTODY_PATH=" + custody_};
  base::ChildRun run;
  EXPECT_FALSE(base::RunChild(base::Background(), spec, &run));
  EXPECT_EQ(run.out, first.out);

  ChildOutcome accounts = Providers({"accounts", "--ignored"});
  ASSERT_EQ(accounts.code, 0) << accounts.err;
  std::vector<std::map<std::string, jsonx::RawValue>> rows;
  ASSERT_FALSE(jsonx::Unmarshal(accounts.out, &rows)) << accounts.out;
  const std::vector<::credentials::Definition> defs = *::credentials::Definitions();
  ASSERT_EQ(rows.size(), defs.size());
  // Rows and definitions are compared index by index, so the listing must keep the order of
  // Definitions().
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(defs[i].account.id);
    // A RawValue holds the JSON text itself, quotes included, so the expected id is quoted too.
    EXPECT_EQ(rows[i]["id"].text, "\"" + defs[i].account.id + "\"");
    // Uses count because operator[] would insert the missing key. The key must be present exactly
    // when the definition has a date.
    EXPECT_EQ(rows[i].count("verifiedOn") == 1, !defs[i].verified_on.empty());
    EXPECT_EQ(*jsonx::Marshal(rows[i]["definition"]), *jsonx::Marshal(defs[i].account));
  }
  // Fixes the layout as text: each object indented by two spaces, its keys by four, and id,
  // provenance and verifiedOn in that order.
  EXPECT_NE(accounts.out.find("{\n    \"id\": \"openai\",\n    \"provenance\": \"verified-live\",\n    \"verifiedOn\""),
            std::string::npos);
}

TEST_F(ProvidersGroupTest, UnsafeCustodyModes) {
  // The first install creates the store, so that chmod has a file to change.
  ASSERT_EQ(Providers({"install"}).code, 0);
  // Mode 0644 lets group and others read the store. The next install must then fail with status 1
  // and print no ids.
  ASSERT_EQ(::chmod(custody_.c_str(), 0644), 0);
  ChildOutcome o = Providers({"install"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err.rfind("✗ install provider definitions: ", 0), 0u) << o.err;
  EXPECT_EQ(o.out, "");

  // The conformance check reads the same store: unavailable is status 3.
  DruboStandIn gw;
  gw.Set(DruboStandIn::kProviders,
         DruboStandIn::Document(R"([{"id":"aws-polly"},{"id":"azure-speech"},{"id":"qwen3-tts"}])"));
  ChildOutcome check = Providers({"conformance", "--providers-url", gw.URL(DruboStandIn::kProviders)});
  EXPECT_EQ(check.code, 3) << check.err;
  ASSERT_EQ(::chmod(custody_.c_str(), 0600), 0);
  ChildOutcome fine = Providers({"conformance", "--providers-url", gw.URL(DruboStandIn::kProviders)});
  EXPECT_EQ(fine.code, 0) << fine.err;
  // A missing credential only skips the reconciliation section, with this notice on the error
  // stream; the status stays 0.
  EXPECT_NE(fine.err.find("Reconciliation: drubo credential absent in custody; zarnu-custody set drubo"),
            std::string::npos)
      << fine.err;
}

// Two scenes, so that one bot run calls the model twice; "lmstudio" meets
// the stand-in on its fixed address 127.0.0.1:1234, held for the test's run
// (the stand-ins set SO_REUSEPORT, so two on one port would share its
// connections); a server there that holds no lock fails the test.
TEST(UnmeasuredNoticeTest, OncePerRunInTheLoggerTheRunConfigured) {
  base::FixedPortsLock ports;
  bot::providers::StandIn standin(1234);
  ASSERT_EQ(standin.port(), 1234) << "127.0.0.1:1234 is taken by a process outside the tests";
  base::ScopedTempDir tmp;
  const std::string pkg = tmp.path() + "/two.tolq";
  const std::string script = tmp.path() + "/two.fountain";
  std::ofstream(script) << "Title: Two\n\nINT. KITCHEN - DAY\n\nAnna pours tea.\n\nEXT. YARD - DAY\n\nRain.\n";
  const std::map<std::string, std::string> env = {{"HOME", tmp.path()}, {"ZARNU_HOME", ""}, {"NO_COLOR", "1"}};
  // Builds the package that both bot runs below analyse.
  ASSERT_EQ(runProgram({ZARNU_TOOLS_BINARY, "parser", "parse", "--output", pkg, script}, tmp.path(), env).code, 0);

  // Runs the bot once over the package and returns the error-stream lines that carry the notice,
  // so the size of the result is the number of notices in that run.
  auto notices = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {ZARNU_TOOLS_BINARY, "bot",     "analyze-all-scenes", "--provider",
                                     "lmstudio",         "--model", "zz-unmeasured"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(pkg);
    const size_t asked = standin.Requests().size();
    ChildOutcome o = runProgram(argv, tmp.path(), env);
    EXPECT_GE(standin.Requests().size(), asked + 2) << o.err;
    std::vector<std::string> lines;
    for (const std::string& line : Lines(o.err)) {
      if (line.find("model output budget unmeasured") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  std::vector<std::string> json = notices({"--log-format", "json", "--force"});
  ASSERT_EQ(json.size(), 1u);
  const std::string& record = json[0];
  std::vector<size_t> at;
  // Collects the offset of each part in the record. The loop after it requires rising offsets, so
  // the parts must be there and also come in this order.
  for (const char* part : {R"("level":"warn")", R"("msg":"model output budget unmeasured")", R"("provider":"lmstudio")",
                           R"("model":"zz-unmeasured")", R"("requesting":"no output cap")",
                           R"("remedy":"measure it and add max_output_tokens to the catalog)"}) {
    at.push_back(record.find(part));
    EXPECT_NE(at.back(), std::string::npos) << part << " in " << record;
  }
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << record;

  std::vector<std::string> text = notices({"--force"});
  ASSERT_EQ(text.size(), 1u);
  // Without "--log-format json" the notice must be in text form: no brace, and fields written as
  // key="value".
  EXPECT_EQ(text[0].find('{'), std::string::npos) << text[0];
  EXPECT_NE(text[0].find("requesting=\"no output cap\""), std::string::npos) << text[0];
}

}  // namespace
}  // namespace tools::cmd
