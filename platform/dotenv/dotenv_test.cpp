/*
 * Tests parsing, overriding and decoding of ".env" text without touching the real process
 * environment, which a map replaces. Parsing and integer decoding are driven by tables, one test
 * per row, where an empty error text marks a row that must succeed. The decoding tests fill a
 * small record through its field table, so they cover the template and the function under it
 * together.
 */
#include "platform/dotenv/dotenv.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/dotenv/decode.h"

namespace platform::dotenv {

// Must stand in the namespace of Entry, outside the unnamed one, for googletest to find it through
// the argument's type. PrintToString quotes the value and makes line breaks visible.
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.key << "=" << testing::PrintToString(entry.value);
}

namespace {

using Environment = std::map<std::string, std::string>;

// The lookup refers to the map and does not copy it, so the map must outlive it.
Lookup lookupIn(const Environment& environment) {
  return [&environment](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

struct ParseCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::string text;
  Entries entries;  // expected when `error` is empty
  std::string error = "";
  Environment environment = {};
};

// Literals that follow a byte order mark are split, because \xBF would take a following "A" or "B"
// as another hex digit. Rows that set HOME but expect the "$" text unchanged prove that no
// expansion happened, as an unset variable would leave a gap instead. "ExportAloneUnassigned" puts
// A in the environment to show that this does not count as an assignment.
const ParseCase kParseCases[] = {
    {"LineFeeds", "A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
    {"CarriageReturns", "A=1\rB=2", {{"A", "1"}, {"B", "2"}}},
    {"CarriageReturnLineFeeds", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
    {"ByteOrderMarkAtStart",
     "\xEF\xBB\xBF"
     "A=1",
     {{"A", "1"}}},
    {"ByteOrderMarkLaterIsText",
     "A=1\n\xEF\xBB\xBF"
     "B=2",
     {},
     "line `\xEF\xBB\xBF"
     "B=2` doesn't match format"},
    {"TrimmedLinesBlanksAndComments",
     "  A=1  \n\n \t \n# comment\n   # indented comment\nB=2",
     {{"A", "1"}, {"B", "2"}}},
    {"BlanksAroundEquals", "A = 1\nB\t=\t2", {{"A", "1"}, {"B", "2"}}},
    {"Colon", "A: 1\nB:  two words", {{"A", "1"}, {"B", "two words"}}},
    {"ColonNeedsBlankAfter", "A:1", {}, "line `A:1` doesn't match format"},
    {"ColonNoBlankBefore", "A : 1", {}, "line `A : 1` doesn't match format"},
    {"Export", "export A=1\nexport \t B: 2", {{"A", "1"}, {"B", "2"}}},
    {"KeyCharacters", "a.b_C9=x", {{"a.b_C9", "x"}}},
    {"KeyNamedExport", "export=1", {{"export", "1"}}},
    {"EmptyValues", "A=\nB=   \nC=# only a comment", {{"A", ""}, {"B", ""}, {"C", ""}}},
    {"UnquotedStopsAtHash", "A=abc # note\nB=se#cret", {{"A", "abc"}, {"B", "se"}}},
    {"UnquotedKeepsInnerBlanksAndBackslashes",
     "A=two  words\nB=C:\\dir\\n",
     {{"A", "two  words"}, {"B", "C:\\dir\\n"}}},
    {"UnquotedKeepsQuotesInside", "A=it's \"x\"", {{"A", "it's \"x\""}}},
    {"SingleQuotesLiteral",
     "A='se#cret $HOME \\n \\$X'",
     {{"A", "se#cret $HOME \\n \\$X"}},
     "",
     {{"HOME", "/home/u"}}},
    {"DoubleQuotesEscapes", "A=\"a\\nb\\rc\\td\\\\e\\\"f\"", {{"A", "a\nb\rctd\\e\"f"}}},
    {"DoubleQuotesKeepHash", "A=\"se#cret\" # note", {{"A", "se#cret"}}},
    {"QuotesKeepBlanks", "A=\"  x  \"\nB='  y  '", {{"A", "  x  "}, {"B", "  y  "}}},
    {"TextAfterClosingQuote", "A=\"x\" y", {}, "line `A=\"x\" y` doesn't match format"},
    {"DoubleQuotesOverLines",
     "A=\"one\n  two  \n\nthree\" # note\nB=1",
     {{"A", "one\ntwo\n\nthree"}, {"B", "1"}}},
    {"SingleQuotesOverLines", "A='one\r\n$TWO'", {{"A", "one\n$TWO"}}},
    {"TextAfterQuoteOverLines", "A='x\ny' z", {}, "line `A='x\ny' z` doesn't match format"},
    {"DoubleQuoteMissing", "A=\"never closed\nB=1", {}, "missing quotes"},
    {"SingleQuoteMissing", "A='x", {}, "missing quotes"},
    {"EscapedQuoteDoesNotClose", "A=\"x\\\"", {}, "missing quotes"},
    {"ExpandFromEnvironment",
     "A=$HOME/x\nB=\"${HOME}y\"",
     {{"A", "/home/u/x"}, {"B", "/home/uy"}},
     "",
     {{"HOME", "/home/u"}}},
    {"ExpandFromEarlierKey",
     "BASE=/srv\nA=$BASE/a\nB=\"${BASE}b\"",
     {{"BASE", "/srv"}, {"A", "/srv/a"}, {"B", "/srvb"}}},
    {"EnvironmentBeforeEarlierKey",
     "BASE=/file\nA=$BASE",
     {{"BASE", "/file"}, {"A", "/env"}},
     "",
     {{"BASE", "/env"}}},
    {"EmptyEnvironmentStillSet",
     "BASE=/file\nA=x${BASE}y",
     {{"BASE", "/file"}, {"A", "xy"}},
     "",
     {{"BASE", ""}}},
    {"UnknownIsEmpty", "A=x${NOPE}y$NOPE", {{"A", "xy"}}},
    {"LaterKeyIsNotYetKnown", "A=$B\nB=1", {{"A", ""}, {"B", "1"}}},
    {"EscapedDollarIsLiteral",
     "A=\\$HOME\nB=\"\\${HOME}\"\nC=pa\\$Secret",
     {{"A", "$HOME"}, {"B", "${HOME}"}, {"C", "pa$Secret"}},
     "",
     {{"HOME", "/home/u"}}},
    {"DollarWithoutName",
     "A=pa$$word$lower$\nB=${HOME\nC=${}",
     {{"A", "pa$$word$lower$"}, {"B", "${HOME"}, {"C", "${}"}},
     "",
     {{"HOME", "/home/u"}}},
    {"NameIsUpperCaseOnly", "A=pa$Secret", {{"A", "paecret"}}},
    {"LaterKeyWins", "A=1\nB=2\nA=3", {{"B", "2"}, {"A", "3"}}},
    {"ExportAloneAfterAssignment", "A=1\nexport A", {{"A", "1"}}},
    {"ExportAloneUnassigned", "export A", {}, "line `export A` has an unset variable", {{"A", "x"}}},
    {"NoAssignment", "  just words  ", {}, "line `just words` doesn't match format"},
    {"NoKey", "=1", {}, "line `=1` doesn't match format"},
    {"BlankInKey", "A B=1", {}, "line `A B=1` doesn't match format"},
};

class ParseText : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseText, Entries) {
  const ParseCase& c = GetParam();
  auto parsed = Parse(c.text, lookupIn(c.environment));
  if (!c.error.empty()) {
    // Ends the test if parsing succeeded, so error() is not read from a result without one.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Text(), c.error);
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Compares order as well as content; "LaterKeyWins" expects B before A since A was assigned
  // again after it.
  EXPECT_EQ(*parsed, c.entries);
}

// Names each test after its row, so a failure points to the case and not to an index.
INSTANTIATE_TEST_SUITE_P(Dotenv, ParseText, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One entry for each outcome: APP_PORT is replaced, db_host is found through its upper-case name,
// and the empty DB_USER leaves the value from the file. OTHER matches no entry and adds none.
TEST(Dotenv, OverrideOnlyPresentKeysWithNonEmptyVariables) {
  Entries entries = {{"APP_PORT", "8000"}, {"db_host", "file"}, {"DB_USER", "file"}};
  const Environment environment = {{"APP_PORT", "9000"}, {"DB_HOST", "env"}, {"DB_USER", ""}, {"OTHER", "x"}};
  Override(entries, lookupIn(environment));
  EXPECT_EQ(entries, (Entries{{"APP_PORT", "9000"}, {"db_host", "env"}, {"DB_USER", "file"}}));
}

// A record with both kinds of field that Decode can fill. The defaults let a test tell a field
// that was skipped from one that was written.
struct Sample {
  std::string Name;
  std::int64_t Count = 0;
  std::int64_t Size = 0;
  std::string Note = "untouched";

  static constexpr std::string_view kName = "Sample";
  // Decode walks this table to build its targets. Note has no key there, so no entry can reach it,
  // not even one called "Note".
  static constexpr auto Fields() {
    using record::Field;
    return std::array{
        Field<Sample>{"Name", &Sample::Name, "NAME"},
        Field<Sample>{"Count", &Sample::Count, "COUNT"},
        Field<Sample>{"Size", &Sample::Size, "SIZE"},
        Field<Sample>{"Note", &Sample::Note},
    };
  }
};

// "NAME" and "name" both match the key NAME, and the later one supplies the value. Size starts at
// 7 so that a decoder that reset absent fields to 0 would be caught.
TEST(Decode, KeysMatchWithoutCaseLastOneWinsOthersIgnored) {
  Sample sample;
  sample.Size = 7;
  auto decoded = Decode(
      Entries{{"NAME", "first"}, {"count", "5"}, {"name", "second"}, {"Note", "x"}, {"EXTRA", "1"}}, sample);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(sample.Name, "second");
  EXPECT_EQ(sample.Count, 5);
  EXPECT_EQ(sample.Size, 7) << "absent keys leave the field alone";
  EXPECT_EQ(sample.Note, "untouched") << "a field without key is not read";
}

// Two bad integers surround a good text. SIZE comes first among the entries but second in the
// report, and Name is filled although the call fails.
TEST(Decode, EveryFailureInOneSortedReport) {
  Sample sample;
  auto decoded = Decode(Entries{{"SIZE", "x"}, {"name", "kept"}, {"COUNT", "1e3"}}, sample);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().Text(),
            "2 error(s) decoding:\n\n"
            "* cannot parse 'COUNT' as int: parsing \"1e3\": invalid syntax\n"
            "* cannot parse 'SIZE' as int: parsing \"x\": invalid syntax");
  EXPECT_TRUE(decoded.error().Is(kUndecodable));
  EXPECT_EQ(sample.Name, "kept");
}

struct IntCase {
  std::string text;
  std::int64_t value = 0;
  // Holds just the end of the message; the test adds the fixed part before it.
  std::string reason = "";  // empty: decodes to `value`
};

// A prefix selects the base, and a leading zero alone means octal: "010" is 8, while "08" fails on
// its second digit. The rows at both ends of the 64-bit range sit beside neighbours one step
// outside. Of the two long numbers ending in "x", 99999999999999999999 passes even the unsigned
// 64-bit limit, so the range error is expected before the "x" matters; 10000000000000000000 is
// below it, and the "x" is reported. The last rows check how control characters, U+0085 and a
// broken UTF-8 sequence are quoted.
const IntCase kIntCases[] = {
    {"", 0},
    {"0", 0},
    {"42", 42},
    {"+42", 42},
    {"-42", -42},
    {"010", 8},
    {"0o17", 15},
    {"0O17", 15},
    {"0x1F", 31},
    {"0X1f", 31},
    {"0b101", 5},
    {"-0x10", -16},
    {"9223372036854775807", INT64_MAX},
    {"-9223372036854775808", INT64_MIN},
    {"-0x8000000000000000", INT64_MIN},
    {"abc", 0, R"(parsing "abc": invalid syntax)"},
    {"08", 0, R"(parsing "08": invalid syntax)"},
    {"0x", 0, R"(parsing "0x": invalid syntax)"},
    {"0b2", 0, R"(parsing "0b2": invalid syntax)"},
    {"+", 0, R"(parsing "+": invalid syntax)"},
    {"+-1", 0, R"(parsing "+-1": invalid syntax)"},
    {"1_000", 0, R"(parsing "1_000": invalid syntax)"},
    {"1.5", 0, R"(parsing "1.5": invalid syntax)"},
    {" 5", 0, R"(parsing " 5": invalid syntax)"},
    {"99999999999999999999", 0, R"(parsing "99999999999999999999": value out of range)"},
    {"9223372036854775808", 0, R"(parsing "9223372036854775808": value out of range)"},
    {"-9223372036854775809", 0, R"(parsing "-9223372036854775809": value out of range)"},
    {"99999999999999999999x", 0, R"(parsing "99999999999999999999x": value out of range)"},
    {"10000000000000000000x", 0, R"(parsing "10000000000000000000x": invalid syntax)"},
    {"1\n\t\"\\\x01", 0, R"(parsing "1\n\t\"\\\x01": invalid syntax)"},
    {"\xC2\x85", 0, R"(parsing "\u0085": invalid syntax)"},
    {"\xD0\xB4\xC3\x28", 0, "parsing \"\xD0\xB4\\xc3(\": invalid syntax"},
};

class DecodeInt : public testing::TestWithParam<IntCase> {};

TEST_P(DecodeInt, Text) {
  const IntCase& c = GetParam();
  Sample sample;
  // No row expects -1, so a decode that succeeds without storing anything fails the comparison,
  // even for the rows that expect 0.
  sample.Count = -1;
  auto decoded = Decode(Entries{{"COUNT", c.text}}, sample);
  if (c.reason.empty()) {
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(sample.Count, c.value);
  } else {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Text(), "1 error(s) decoding:\n\n* cannot parse 'COUNT' as int: " + c.reason);
  }
}

// The rows have no names, so googletest numbers these tests by position in the table.
INSTANTIATE_TEST_SUITE_P(Dotenv, DecodeInt, testing::ValuesIn(kIntCases));

}  // namespace
}  // namespace platform::dotenv
