#include "cmd/torlen-keenetic-installer/flags.h"

#include <gtest/gtest.h>

#include "cmd/torlen-keenetic-installer/usage_listing_test.h"

namespace torlen {
namespace {

using Kind = ParseOutcome::Kind;
using Args = std::vector<std::string>;

// The listing as an operator sees it.
const std::string kProgUsage = std::string("Usage of prog:\n") + kUsageOptions;

TEST(UsageTest, ListsOptionsSortedWithDefaults) {
  EXPECT_EQ(usage("prog"), kProgUsage);
  EXPECT_TRUE(usage("./dir/x y.exe").starts_with(
      "Usage of ./dir/x y.exe:\n  -autostart\n"));
}

// Rows that parse: the options they leave (arguments after the point where
// parsing stops leave them alone).
TEST(ParseFlagsTest, AcceptedArgumentLists) {
  struct Row {
    Args args;
    Options want;
  };
  auto opts = [](auto change) {
    Options o;
    change(o);
    return o;
  };
  const Row rows[] = {
      {{}, Options{}},
      {{"-host", "10.0.0.1", "--password=pw", "-bundle=torlen://x"},
       opts([](Options& o) {
         o.host = "10.0.0.1";
         o.password = "pw";
         o.bundle = "torlen://x";
       })},
      // A text option takes the next argument whatever it looks like.
      {{"-host", "-password", "--port", "--", "-user", "-h"},
       opts([](Options& o) {
         o.host = "-password";
         o.port = "--";
         o.user = "-h";
       })},
      // Values are kept exactly: blanks, "=" inside, empty.
      {{"-host", " 10.0.0.1 ", "-password==a=b", "-port="},
       opts([](Options& o) {
         o.host = " 10.0.0.1 ";
         o.password = "=a=b";
         o.port = "";
       })},
      {{"-bundle", " "}, opts([](Options& o) { o.bundle = " "; })},
      // Last value wins.
      {{"-user", "a", "--user", "b", "-debug", "-debug=0"},
       opts([](Options& o) { o.user = "b"; })},
      // On/off spellings.
      {{"-debug", "-presets=false", "--autostart=F"},
       opts([](Options& o) {
         o.debug = true;
         o.presets = false;
         o.autostart = false;
       })},
      {{"-presets=0", "-autostart=f", "-debug=TRUE"},
       opts([](Options& o) {
         o.presets = false;
         o.autostart = false;
         o.debug = true;
       })},
      {{"-presets=FALSE", "-autostart=False", "-debug=True"},
       opts([](Options& o) {
         o.presets = false;
         o.autostart = false;
         o.debug = true;
       })},
      {{"-presets=false", "-presets=1", "-debug=t", "-autostart=T"},
       opts([](Options& o) { o.debug = true; })},
      // A separate word after an on/off option ends parsing.
      {{"-presets", "false", "-host", "h"}, Options{}},
      // "--" ends parsing; so does a lone dash.
      {{"-host", "h", "--", "-user", "u"},
       opts([](Options& o) { o.host = "h"; })},
      {{"-", "-host", "h"}, Options{}},
      {{"", "-host", "h"}, Options{}},
      {{"x", "-nosuch"}, Options{}},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const auto& a : row.args) shown += "[" + a + "] ";
    ParseOutcome got = parseFlags(row.args, "prog");
    ASSERT_EQ(got.kind, Kind::kRun) << shown << got.message;
    const Options& o = got.options;
    const Options& w = row.want;
    EXPECT_EQ(o.host, w.host) << shown;
    EXPECT_EQ(o.port, w.port) << shown;
    EXPECT_EQ(o.user, w.user) << shown;
    EXPECT_EQ(o.password, w.password) << shown;
    EXPECT_EQ(o.bundle, w.bundle) << shown;
    EXPECT_EQ(o.presets, w.presets) << shown;
    EXPECT_EQ(o.autostart, w.autostart) << shown;
    EXPECT_EQ(o.debug, w.debug) << shown;
    EXPECT_EQ(got.exitStatus(), 0) << shown;
  }
}

// Rows that stop the program: help (status 0, the listing alone) or an
// error (status 2, one line and the listing).
TEST(ParseFlagsTest, HelpAndErrors) {
  struct Row {
    Args args;
    Kind kind;
    std::string line;  // empty for help
  };
  const Row rows[] = {
      {{"-h"}, Kind::kHelp, ""},
      {{"--help"}, Kind::kHelp, ""},
      {{"-help=1"}, Kind::kHelp, ""},
      {{"-host", "h", "--h", "-nosuch"}, Kind::kHelp, ""},
      {{"-nosuch"}, Kind::kError, "flag provided but not defined: -nosuch"},
      {{"--nosuch=v=w"}, Kind::kError, "flag provided but not defined: -nosuch"},
      {{"-Host", "h"}, Kind::kError, "flag provided but not defined: -Host"},
      {{"-nosuch", "-h"}, Kind::kError, "flag provided but not defined: -nosuch"},
      {{"-host"}, Kind::kError, "flag needs an argument: -host"},
      {{"-user", "u", "--port"}, Kind::kError, "flag needs an argument: -port"},
      {{"-debug=yes"}, Kind::kError,
       "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-presets="}, Kind::kError,
       "invalid boolean value \"\" for -presets: parse error"},
      {{"--autostart=tRUE"}, Kind::kError,
       "invalid boolean value \"tRUE\" for -autostart: parse error"},
      {{"-presets=\"no\"\t"}, Kind::kError,
       "invalid boolean value \"\\\"no\\\"\\t\" for -presets: parse error"},
      {{"---host", "h"}, Kind::kError, "bad flag syntax: ---host"},
      {{"-=x"}, Kind::kError, "bad flag syntax: -=x"},
      {{"--=x"}, Kind::kError, "bad flag syntax: --=x"},
      {{"-host", "h", "---"}, Kind::kError, "bad flag syntax: ---"},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const auto& a : row.args) shown += "[" + a + "] ";
    ParseOutcome got = parseFlags(row.args, "prog");
    EXPECT_EQ(got.kind, row.kind) << shown;
    if (row.kind == Kind::kHelp) {
      EXPECT_EQ(got.message, kProgUsage) << shown;
      EXPECT_EQ(got.exitStatus(), 0) << shown;
    } else {
      EXPECT_EQ(got.message, row.line + "\n" + kProgUsage) << shown;
      EXPECT_EQ(got.exitStatus(), 2) << shown;
    }
  }
}

// Where the password's and the link's values stand, so that the entry can
// overwrite them in the process's argument list: every occurrence, after
// "=" or as the next argument, and nothing of the other options.
TEST(ParseFlagsTest, SecretValuesAreLocated) {
  using Secret = ParseOutcome::SecretValue;
  struct Row {
    Args args;
    std::vector<Secret> want;
  };
  const Row rows[] = {
      {{"-host", "h", "-user", "u", "-port", "22"}, {}},
      {{"-password", "pw", "-bundle=torlen://x"}, {{1, 0}, {2, 8}}},
      {{"--password=pw", "--bundle", "b"}, {{0, 11}, {2, 0}}},
      {{"-password=", "-bundle", ""}, {}},
      {{"-password=a=b", "-password", "-bundle"}, {{0, 10}, {2, 0}}},
      {{"-host", "-password", "-password", "p"}, {{3, 0}}},
      {{"-password", "p", "--", "-bundle", "b"}, {{1, 0}}},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const auto& a : row.args) shown += "[" + a + "] ";
    ParseOutcome got = parseFlags(row.args, "prog");
    ASSERT_EQ(got.kind, Kind::kRun) << shown << got.message;
    EXPECT_EQ(got.secrets, row.want) << shown;
  }
}

}  // namespace
}  // namespace torlen
