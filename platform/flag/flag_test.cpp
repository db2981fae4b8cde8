/*
 * Checks option parsing, the usage text and the exiting variant through the public interface. A
 * table of argument lists drives one parameterized test, and each row gets a fresh option set, so
 * nothing carries over between rows. Rows with an expected error check its text and kind and stop
 * there; the others compare the bound references and the leftovers. Calls that end the process run
 * as death tests.
 */
#include "platform/flag/flag.h"

#include <gtest/gtest.h>

namespace platform::flag {
namespace {

// The set must stay the first member: members are initialized in the order of declaration, and the
// references after it are bound by calling it.
struct Options {
  FlagSet set{"app"};
  const std::string& config = set.String("config", "", "Path to .env config file");
  const std::int64_t& workers = set.Int("n", 3, "number of `workers`");
  const bool& verbose = set.Bool("v", false, "verbose");
  // Parsing rows do not look at this option or at title. They are here for the usage test, which
  // needs a boolean that defaults to true and a description of two lines.
  const bool& quiet = set.Bool("quiet", true, "less output");
  const std::string& title = set.String("title", "blog", "site title\nshown in the header");
};

// The defaults repeat those in Options, so a row names only what its arguments change. Rows are
// filled by position, so one that sets a later field must spell out the fields before it.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string config = "";
  std::int64_t workers = 3;
  bool verbose = false;
  std::vector<std::string> rest = {};
  std::string error = "";  // empty: parsing succeeds
  // Read only when error is not empty; just the help rows need another kind.
  const ErrorKind* kind = &kBadArguments;
};

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
const Case kCases[] = {
    {"Nothing", {}},
    {"OneDashSeparateValue", {"-config", "a.env"}, "a.env"},
    {"OneDashEquals", {"-config=a.env"}, "a.env"},
    {"TwoDashesSeparateValue", {"--config", "a.env"}, "a.env"},
    {"TwoDashesEquals", {"--config=a.env"}, "a.env"},
    {"EmptyValueWithEquals", {"-config="}, ""},
    {"EmptyValueSeparate", {"-config", ""}, ""},
    {"ValueMayBeginWithDash", {"-config", "-v"}, "-v"},
    {"ValueMayHoldEquals", {"-config=a=b"}, "a=b"},
    {"LastOccurrenceWins", {"-config=a", "--config", "b"}, "b"},
    {"StopsAtFirstNonOption", {"-config=a", "serve", "-config=b"}, "a", 3, false, {"serve", "-config=b"}},
    {"LoneDashIsNotAnOption", {"-", "-v"}, "", 3, false, {"-", "-v"}},
    {"DoubleDashEndsOptions", {"-v", "--", "-config=a"}, "", 3, true, {"-config=a"}},
    {"BooleanWithoutValue", {"-v"}, "", 3, true},
    {"BooleanTakesNoSeparateValue", {"-v", "false"}, "", 3, true, {"false"}},
    {"BooleanWithValue", {"-v=true", "--v=0"}, "", 3, false},
    {"IntegerHex", {"-n", "0x10"}, "", 16},
    {"IntegerNegative", {"--n=-7"}, "", -7},
    {"Undefined", {"-nope"}, "", 3, false, {}, "flag provided but not defined: -nope"},
    {"UndefinedWithValue", {"--nope=1"}, "", 3, false, {}, "flag provided but not defined: -nope"},
    {"MissingValue", {"-config"}, "", 3, false, {}, "flag needs an argument: -config"},
    {"BadInteger", {"-n", "abc"}, "", 3, false, {}, "invalid value \"abc\" for flag -n: parse error"},
    {"IntegerOutOfRange",
     {"-n=99999999999999999999"},
     "",
     3,
     false,
     {},
     "invalid value \"99999999999999999999\" for flag -n: value out of range"},
    {"BadBoolean", {"-v=maybe"}, "", 3, false, {}, "invalid boolean value \"maybe\" for -v: parse error"},
    {"ThreeDashes", {"---v"}, "", 3, false, {}, "bad flag syntax: ---v"},
    {"NoName", {"-=x"}, "", 3, false, {}, "bad flag syntax: -=x"},
    {"ShortHelp", {"-h"}, "", 3, false, {}, "flag: help requested", &kHelp},
    {"LongHelp", {"--help"}, "", 3, false, {}, "flag: help requested", &kHelp},
};

class Parse : public testing::TestWithParam<Case> {};

TEST_P(Parse, Arguments) {
  const Case& c = GetParam();
  Options options;
  auto parsed = options.set.Parse(c.args);
  if (!c.error.empty()) {
    // Stops here if parsing succeeded, as there would be no error to read below.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Text(), c.error);
    EXPECT_TRUE(parsed.error().Is(*c.kind));
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Reading through the references shows that Parse writes into the storage handed out at
  // definition.
  EXPECT_EQ(options.config, c.config);
  EXPECT_EQ(options.workers, c.workers);
  EXPECT_EQ(options.verbose, c.verbose);
  EXPECT_EQ(options.set.Args(), c.rest);
}

// Names each test after its row, such as "Flag/Parse.Arguments/OneDashEquals".
INSTANTIATE_TEST_SUITE_P(Flag, Parse, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The options are defined in another order than they are printed, which shows the sorting. config
// and v have no default note because theirs are empty and false, and v alone fits its description
// on the same line.
TEST(Flag, UsageListsOptionsSortedWithTypesAndDefaults) {
  Options options;
  EXPECT_EQ(options.set.Usage(),
            "Usage of app:\n"
            "  -config string\n"
            "    \tPath to .env config file\n"
            "  -n workers\n"
            "    \tnumber of workers (default 3)\n"
            "  -quiet\n"
            "    \tless output (default true)\n"
            "  -title string\n"
            "    \tsite title\n"
            "    \tshown in the header (default \"blog\")\n"
            "  -v\tverbose\n");
}

TEST(FlagExit, HelpPrintsUsageAndExitsZero) {
  for (const char* help : {"-h", "-help"}) {
    // The statement runs in a child process, and the pattern is matched against its standard
    // error. Anchored at both ends, it allows nothing besides the usage.
    EXPECT_EXIT(
        {
          FlagSet set("app");
          set.String("config", "", "Path to .env config file");
          set.ParseOrExit(std::vector<std::string>{help});
        },
        testing::ExitedWithCode(0), "^Usage of app:\n  -config string\n    \tPath to .env config file\n$")
        << help;
  }
}

TEST(FlagExit, BadArgumentsPrintErrorAndUsageAndExitTwo) {
  // These patterns are anchored only at the start: they fix the order, error first and usage after
  // it, and leave the rest of the usage open.
  const std::pair<const char*, const char*> cases[] = {
      {"-nope", "^flag provided but not defined: -nope\nUsage of app:\n  -config string\n"},
      {"-config", "^flag needs an argument: -config\nUsage of app:\n  -config string\n"},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EXIT(
        {
          FlagSet set("app");
          set.String("config", "", "Path to .env config file");
          set.ParseOrExit(std::vector<std::string>{argument});
        },
        testing::ExitedWithCode(2), expected)
        << argument;
  }
}

TEST(FlagExit, GoodArgumentsReturn) {
  FlagSet set("app");
  const std::string& config = set.String("config", "", "Path to .env config file");
  // The temporary vector ends with this statement. The check below still works because the set
  // copies the texts it keeps.
  set.ParseOrExit(std::vector<std::string>{"-config", "x.env"});
  EXPECT_EQ(config, "x.env");
}

}  // namespace
}  // namespace platform::flag
