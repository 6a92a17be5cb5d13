/*
 * FlagSet is driven the way a program would use it: flags are bound to plain variables, an
 * argument list is parsed, and then the variables, the leftover arguments and the error texts are
 * compared. Most tests share one set of flags and build a new FlagSet and new variables for each
 * case, so nothing set by one case can reach the next. A small value class of the test's own
 * covers flags whose parsing belongs to the caller.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The targets must outlive the FlagSet's use of them, so each test declares them beside it.
struct Vars {
  bool version = false;
  std::string host;
  int64_t port = 0;
  double ratio = 0;
  std::chrono::nanoseconds wait{0};
};

// Host, ratio and wait get defaults that are not zero values, while version and port do not, so
// the listing test sees both kinds.
void defineAll(FlagSet& fs, Vars& v) {
  fs.Bool("version", &v.version, false, "Print version and exit");
  fs.String("host", &v.host, "127.0.0.1", "Bind host");
  fs.Int("port", &v.port, 0, "Bind port (0 for auto)");
  fs.Float("ratio", &v.ratio, 1.5, "A ratio");
  fs.Duration("wait", &v.wait, std::chrono::seconds(90), "How long");
}

TEST(FlagSetTest, ParsesBothDashFormsAndBothValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int64_t port;
    bool version;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"-host", "0.0.0.0", "--port=8080"}, "0.0.0.0", 8080, false, {}},
      {{"--host=a=b", "-port", "-3"}, "a=b", -3, false, {}},
      {{"--host", "-version"}, "-version", 0, false, {}},      // value taken whatever it looks like
      {{"-version", "true"}, "127.0.0.1", 0, true, {"true"}},  // a switch never takes the next one
      {{"-version=F", "x", "-port", "1"}, "127.0.0.1", 0, false, {"x", "-port", "1"}},
      {{"--", "-port", "1"}, "127.0.0.1", 0, false, {"-port", "1"}},
      {{"-", "-port", "1"}, "127.0.0.1", 0, false, {"-", "-port", "1"}},
  };
  for (const Case& c : cases) {
    FlagSet fs("t");
    Vars v;
    defineAll(fs, v);
    Error err = fs.Parse(c.args);
    // An Error tests true when it holds a failure, so a successful parse is the false case.
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(v.host, c.host);
    EXPECT_EQ(v.port, c.port);
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(fs.Args(), c.rest);
  }
}

TEST(FlagSetTest, TruthWords) {
  for (const char* w : {"1", "t", "T", "true", "TRUE", "True"}) {
    FlagSet fs("t");
    Vars v;
    defineAll(fs, v);
    ASSERT_FALSE(fs.Parse({std::string("--version=") + w}));
    EXPECT_TRUE(v.version) << w;
  }
  for (const char* w : {"0", "f", "F", "false", "FALSE", "False"}) {
    FlagSet fs("t");
    Vars v;
    defineAll(fs, v);
    // The bare "-version" first turns the switch on. Since its default is already false, the
    // second argument could not otherwise be seen to have any effect.
    ASSERT_FALSE(fs.Parse({"-version", std::string("-version=") + w}));
    EXPECT_FALSE(v.version) << w;
  }
}

// Names are reported with one dash even when two were typed, as "--nope" shows. Bad syntax is the
// exception, where the argument is repeated as it was given.
TEST(FlagSetTest, ErrorsCallUsageFirstAndUseOneDash) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"-port=x"}, "invalid value \"x\" for flag -port: invalid syntax"},
      {{"--version=yes"}, "invalid boolean value \"yes\" for -version: invalid syntax"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"-wait", "soon"}, "invalid value \"soon\" for flag -wait: invalid duration \"soon\""},
  };
  for (const Case& c : cases) {
    FlagSet fs("t");
    Vars v;
    defineAll(fs, v);
    int calls = 0;
    fs.SetUsage([&] { calls++; });
    Error err = fs.Parse(c.args);
    EXPECT_EQ(err.message(), c.message);
    // Exactly one call: an error found in setValue has already passed through fail, and Parse must
    // not report it again.
    EXPECT_EQ(calls, 1) << c.message;
  }
}

TEST(FlagSetTest, HelpRequestUnlessDefined) {
  for (const char* h : {"-h", "--h", "-help", "--help"}) {
    FlagSet fs("t");
    Vars v;
    defineAll(fs, v);
    int calls = 0;
    fs.SetUsage([&] { calls++; });
    // The error is matched by identity with Is and not by its text, as a caller would do.
    EXPECT_TRUE(Is(fs.Parse({h}), ErrHelp())) << h;
    EXPECT_EQ(calls, 1);
  }
  // Once the set defines "help" itself, the same argument is an ordinary switch and no longer a
  // help request.
  FlagSet fs("t");
  bool help = false;
  fs.Bool("help", &help, false, "own help");
  ASSERT_FALSE(fs.Parse({"-help"}));
  EXPECT_TRUE(help);
}

TEST(FlagSetTest, DefaultsAndDurations) {
  FlagSet fs("t");
  Vars v;
  defineAll(fs, v);
  std::string empty;
  fs.String("name", &empty, "", "No default shown");
  // Flags come out by name and not in order of definition: "name" is defined last but listed
  // second. Port, version and the empty name show no default because theirs are zero values.
  EXPECT_EQ(fs.Defaults(),
            "  -host string\n    \tBind host (default \"127.0.0.1\")\n"
            "  -name string\n    \tNo default shown\n"
            "  -port int\n    \tBind port (0 for auto)\n"
            "  -ratio float\n    \tA ratio (default 1.5)\n"
            "  -version\n    \tPrint version and exit\n"
            "  -wait duration\n    \tHow long (default 1m30s)\n");
  EXPECT_EQ(v.wait, std::chrono::seconds(90));
  ASSERT_FALSE(fs.Parse({"-wait=1h2m3.5s"}));
  // One hour, two minutes and 3.5 seconds, the last written as 3500 milliseconds to keep the sum
  // in whole numbers.
  EXPECT_EQ(v.wait, std::chrono::hours(1) + std::chrono::minutes(2) + std::chrono::milliseconds(3500));
  EXPECT_TRUE(fs.IsSet("wait"));
  // The port still holds its default, and holding a default does not count as being set.
  EXPECT_FALSE(fs.IsSet("port"));
}

// Collects every occurrence; refuses an empty one.
class ListValue : public FlagValue {
 public:
  Error Set(const std::string& value) override {
    if (value.empty()) return Error::New("empty entry");
    items.push_back(value);
    return {};
  }
  std::string String() const override {
    std::string out;
    // The comma goes in only once there is text before it. With no items the result is empty, so
    // the listing leaves the default out.
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
  }
  std::vector<std::string> items;
};

TEST(FlagSetTest, OwnValueKindIsRepeatableAndReportsItsCause) {
  FlagSet fs("t");
  ListValue list;
  fs.Var("item", &list, "An item (repeatable)");
  EXPECT_EQ(fs.Defaults(), "  -item value\n    \tAn item (repeatable)\n");
  // "-c" becomes the third item, because a flag that needs a value takes the next argument even
  // when it looks like a flag.
  ASSERT_FALSE(fs.Parse({"-item", "a", "--item=b", "--item", "-c", "rest"}));
  EXPECT_EQ(list.items, (std::vector<std::string>{"a", "b", "-c"}));
  EXPECT_EQ(fs.Args(), std::vector<std::string>{"rest"});
  // The empty text after "=" does reach Set, whose own error then ends the message.
  EXPECT_EQ(fs.Parse({"--item="}).message(), "invalid value \"\" for flag -item: empty entry");

  FlagSet shown("t");
  ListValue preset;
  // Filled before Var is called, since that is when the default's text is taken.
  preset.items = {"x", "y"};
  shown.Var("item", &preset, "Items");
  EXPECT_EQ(shown.Defaults(), "  -item value\n    \tItems (default x,y)\n");
}

}  // namespace
}  // namespace base
