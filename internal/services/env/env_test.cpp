/*
 * Runs Init on real .env files, command lines and environment variables, and compares the
 * configuration or error text that comes back. A row of kCases gives the inputs and the outcome;
 * the InitTest fixture prepares a scratch directory tree, and its one test turns the row into a
 * file, variables and arguments before calling Init. Values are read through kGetters, so rows
 * name keys and compare strings. The working directory and the environment belong to the whole
 * process, so the fixture prepares both before a case and cleans up after it. Outcomes where Init
 * ends the process are tested apart, in child processes.
 */
#include "internal/services/env/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/base/testing/temp_dir.h"

namespace services::env {
namespace {

namespace fs = std::filesystem;
using Getter = std::function<std::string(const interfaces::Env&)>;

// Every getter by the key that fills it, integers shown in decimal.
const std::map<std::string, Getter> kGetters = {
    {"APP_PORT", [](const auto& e) { return e.GetAppPort(); }},
    {"DB_HOST", [](const auto& e) { return e.GetDBHost(); }},
    {"DB_PORT", [](const auto& e) { return e.GetDBPort(); }},
    {"DB_NAME", [](const auto& e) { return e.GetDBName(); }},
    {"DB_USER", [](const auto& e) { return e.GetDBUser(); }},
    {"DB_PASSWORD", [](const auto& e) { return e.GetDBPassword(); }},
    {"DB_MAX_OPEN_CONNS", [](const auto& e) { return std::to_string(e.GetDBMaxOpenConns()); }},
    {"DB_MAX_IDLE_CONNS", [](const auto& e) { return std::to_string(e.GetDBMaxIdleConns()); }},
    {"DB_MAX_CONN_LIFETIME", [](const auto& e) { return std::to_string(e.GetDBMaxConnLifetime()); }},
    {"DB_MAX_IDLE_CONN_LIFETIME", [](const auto& e) { return std::to_string(e.GetDBMaxIdleConnLifetime()); }},
    {"CORS_ALLOW_ORIGING", [](const auto& e) { return e.GetCORSAllowOrigins(); }},
    {"CORS_ALLOW_METHODS", [](const auto& e) { return e.GetCORSAllowMethods(); }},
    {"JWT_SECRET_KEY", [](const auto& e) { return e.GetJWTSecretKey(); }},
    {"JWT_LIFETIME", [](const auto& e) { return std::to_string(e.GetJWTLifetime()); }},
    {"JWT_COOKIE", [](const auto& e) { return e.GetJWTCookie(); }},
    {"BASIC_AUTH_USER", [](const auto& e) { return e.GetBasicAuthUser(); }},
    {"BASIC_AUTH_PASSWORD", [](const auto& e) { return e.GetBasicAuthPassword(); }},
    {"SMTP_HOST", [](const auto& e) { return e.GetSMTPHost(); }},
    {"SMTP_PORT", [](const auto& e) { return e.GetSMTPPort(); }},
    {"SMTP_USER", [](const auto& e) { return e.GetSMTPUser(); }},
    {"SMTP_PASSWORD", [](const auto& e) { return e.GetSMTPPassword(); }},
    {"ERRORS_EMAIL", [](const auto& e) { return e.GetErrorsEmail(); }},
    {"GA_KEY", [](const auto& e) { return e.GetGAKey(); }},
    {"STATIC_VERSION", [](const auto& e) { return std::to_string(e.GetStaticVersion()); }},
    {"DB_STATEMENT_TIMEOUT", [](const auto& e) { return std::to_string(e.GetDBStatementTimeout()); }},
    {"DB_WAIT_TIMEOUT", [](const auto& e) { return std::to_string(e.GetDBWaitTimeout()); }},
    {"SITE_URL", [](const auto& e) { return e.GetSiteURL(); }},
    {"SEARCH_LIMIT", [](const auto& e) { return std::to_string(e.GetSearchLimit()); }},
    {"STATIC_CACHE_MB", [](const auto& e) { return std::to_string(e.GetStaticCacheMB()); }},
    {"FEED_ENTRIES", [](const auto& e) { return std::to_string(e.GetFeedEntries()); }},
    {"HIGHLIGHT_PROGRAM", [](const auto& e) { return e.GetHighlightProgram(); }},
    {"IMAGE_CACHE_MB", [](const auto& e) { return std::to_string(e.GetImageCacheMB()); }},
};

// Has a line for each key of kGetters, so a new key needs a line here, a getter and an expected
// value in the EveryKey row. Two values are quoted: single quotes keep the $ and # of pa$Sw#rd,
// and the double quotes around s3cr3t are dropped.
constexpr const char* kEveryKey =
    "APP_PORT=8000\n"
    "DB_HOST=db.local\n"
    "DB_PORT=5432\n"
    "DB_NAME=blog\n"
    "DB_USER=author\n"
    "DB_PASSWORD='pa$Sw#rd'\n"
    "DB_MAX_OPEN_CONNS=10\n"
    "DB_MAX_IDLE_CONNS=5\n"
    "DB_MAX_CONN_LIFETIME=300\n"
    "DB_MAX_IDLE_CONN_LIFETIME=60\n"
    "CORS_ALLOW_ORIGING=https://a.example,https://b.example\n"
    "CORS_ALLOW_METHODS=GET,POST\n"
    "JWT_SECRET_KEY=\"s3cr3t\"\n"
    "JWT_LIFETIME=86400\n"
    "JWT_COOKIE=token\n"
    "BASIC_AUTH_USER=ops\n"
    "BASIC_AUTH_PASSWORD=metrics\n"
    "SMTP_HOST=smtp.example\n"
    "SMTP_PORT=587\n"
    "SMTP_USER=blog@example\n"
    "SMTP_PASSWORD=mail\n"
    "ERRORS_EMAIL=me@example\n"
    "GA_KEY=G-123\n"
    "STATIC_VERSION=7\n"
    "DB_STATEMENT_TIMEOUT=5\n"
    "DB_WAIT_TIMEOUT=2\n"
    "SITE_URL=https://blog.example\n"
    "SEARCH_LIMIT=100\n"
    "STATIC_CACHE_MB=16\n"
    "FEED_ENTRIES=50\n"
    "HIGHLIGHT_PROGRAM=/opt/highlight/bin/highlight\n"
    "IMAGE_CACHE_MB=32\n";

// The rows fill this by position, so a new field belongs at the end with a default, or the values
// of existing rows would shift. Only the keys named in `want` are compared; what other getters
// return goes unchecked.
struct Case {
  const char* name;
  std::string file;                              // written to `path`, relative to the working directory
  std::map<std::string, std::string> want = {};  // key -> getter's value; empty when `error` is expected
  // Non-empty means Init must fail with exactly this text; empty means it must succeed.
  std::string error = "";
  std::vector<std::string> args = {};  // after the program name
  // An empty value still defines the variable, which is what EmptyEnvironmentKeepsFileValue relies
  // on. Use only names from kGetters: the fixture clears no others, so a different one would leak
  // into later cases.
  std::map<std::string, std::string> environment = {};
  // Seen from <root>/cmd/app, the default is <root>/.env. A row with another path leaves that
  // default absent, so ConfigOption can get its 2 only from conf/custom.env.
  std::string path = "../../.env";
};

// The rows pin down the corners of the format. 010 is octal and gives 8, 0x1F gives 31, 0b11 gives
// 3. In an unquoted pa$Secret only $S is taken as a variable and expands to nothing, leaving
// paecret. ConfiguredFileMissing does write a default file, so its error shows that a missing
// -config file does not fall back to the default. Bad numbers are reported together, sorted by
// key: DB_MAX_OPEN_CONNS precedes STATIC_VERSION although the file has them the other way round.
const Case kCases[] = {
    {"EveryKey",
     kEveryKey,
     {{"APP_PORT", "8000"},
      {"DB_HOST", "db.local"},
      {"DB_PORT", "5432"},
      {"DB_NAME", "blog"},
      {"DB_USER", "author"},
      {"DB_PASSWORD", "pa$Sw#rd"},
      {"DB_MAX_OPEN_CONNS", "10"},
      {"DB_MAX_IDLE_CONNS", "5"},
      {"DB_MAX_CONN_LIFETIME", "300"},
      {"DB_MAX_IDLE_CONN_LIFETIME", "60"},
      {"CORS_ALLOW_ORIGING", "https://a.example,https://b.example"},
      {"CORS_ALLOW_METHODS", "GET,POST"},
      {"JWT_SECRET_KEY", "s3cr3t"},
      {"JWT_LIFETIME", "86400"},
      {"JWT_COOKIE", "token"},
      {"BASIC_AUTH_USER", "ops"},
      {"BASIC_AUTH_PASSWORD", "metrics"},
      {"SMTP_HOST", "smtp.example"},
      {"SMTP_PORT", "587"},
      {"SMTP_USER", "blog@example"},
      {"SMTP_PASSWORD", "mail"},
      {"ERRORS_EMAIL", "me@example"},
      {"GA_KEY", "G-123"},
      {"STATIC_VERSION", "7"},
      {"DB_STATEMENT_TIMEOUT", "5"},
      {"DB_WAIT_TIMEOUT", "2"},
      {"SITE_URL", "https://blog.example"},
      {"SEARCH_LIMIT", "100"},
      {"STATIC_CACHE_MB", "16"},
      {"FEED_ENTRIES", "50"},
      {"HIGHLIGHT_PROGRAM", "/opt/highlight/bin/highlight"},
      {"IMAGE_CACHE_MB", "32"}}},
    {"MissingKeysAreEmptyOrZero",
     "GA_KEY=g\n",
     {{"APP_PORT", ""},
      {"ERRORS_EMAIL", ""},
      {"SMTP_HOST", ""},
      {"DB_MAX_OPEN_CONNS", "0"},
      {"GA_KEY", "g"}}},
    {"KeysMatchWithoutCase", "app_port=8000\nDb_Host=h\n", {{"APP_PORT", "8000"}, {"DB_HOST", "h"}}},
    {"OriginsKeySpelledWithSIsIgnored",
     "CORS_ALLOW_ORIGINS=https://a.example\n",
     {{"CORS_ALLOW_ORIGING", ""}}},
    {"EmptyIntegerIsZero", "DB_MAX_OPEN_CONNS=\n", {{"DB_MAX_OPEN_CONNS", "0"}}},
    {"LeadingZeroIsOctal", "DB_MAX_IDLE_CONNS=010\n", {{"DB_MAX_IDLE_CONNS", "8"}}},
    {"HexBinaryAndSigns",
     "DB_MAX_CONN_LIFETIME=0x1F\nDB_MAX_IDLE_CONN_LIFETIME=0b11\nJWT_LIFETIME=+3600\nSTATIC_VERSION=-2\n",
     {{"DB_MAX_CONN_LIFETIME", "31"},
      {"DB_MAX_IDLE_CONN_LIFETIME", "3"},
      {"JWT_LIFETIME", "3600"},
      {"STATIC_VERSION", "-2"}}},
    {"HashCutsUnquotedValue",
     "DB_PASSWORD=se#cret\nSMTP_PASSWORD=\"se#cret\"\n",
     {{"DB_PASSWORD", "se"}, {"SMTP_PASSWORD", "se#cret"}}},
    {"DollarExpandsUnlessSingleQuotedOrEscaped",
     "DB_PASSWORD=pa$Secret\nSMTP_PASSWORD='pa$Secret'\nBASIC_AUTH_PASSWORD=pa\\$Secret\n",
     {{"DB_PASSWORD", "paecret"}, {"SMTP_PASSWORD", "pa$Secret"}, {"BASIC_AUTH_PASSWORD", "pa$Secret"}}},
    {"EnvironmentOverridesPresentKey",
     "APP_PORT=8000\n",
     {{"APP_PORT", "9000"}},
     "",
     {},
     {{"APP_PORT", "9000"}}},
    {"EnvironmentOverridesKeyWrittenInLowerCase",
     "app_port=8000\n",
     {{"APP_PORT", "9000"}},
     "",
     {},
     {{"APP_PORT", "9000"}}},
    {"EnvironmentIgnoredForAbsentKey", "GA_KEY=g\n", {{"APP_PORT", ""}}, "", {}, {{"APP_PORT", "9000"}}},
    {"EmptyEnvironmentKeepsFileValue", "APP_PORT=8000\n", {{"APP_PORT", "8000"}}, "", {}, {{"APP_PORT", ""}}},
    {"EnvironmentValueTakenAsIs",
     "DB_PASSWORD=x\n",
     {{"DB_PASSWORD", "$HOME#x"}},
     "",
     {},
     {{"DB_PASSWORD", "$HOME#x"}}},
    {"EmptyConfigOptionMeansDefault", "APP_PORT=1\n", {{"APP_PORT", "1"}}, "", {"-config", ""}},
    {"ConfigOption",
     "APP_PORT=2\n",
     {{"APP_PORT", "2"}},
     "",
     {"-config=conf/custom.env"},
     {},
     "conf/custom.env"},
    {"ConfigOptionTwoDashes",
     "APP_PORT=3\n",
     {{"APP_PORT", "3"}},
     "",
     {"--config", "custom.env"},
     {},
     "custom.env"},
    {"ArgumentsAfterOptionsAreIgnored", "APP_PORT=4\n", {{"APP_PORT", "4"}}, "", {"serve", "-nope"}},
    {"DefaultFileMissing",
     "APP_PORT=5\n",
     {},
     "open ../../.env: no such file or directory (run from cmd/app or pass -config PATH)",
     {},
     {},
     "other.env"},
    {"ConfiguredFileMissing",
     "",
     {},
     "open missing.env: no such file or directory",
     {"-config", "missing.env"}},
    {"LineWithoutAssignment",
     "APP_PORT=8000\nnot an assignment\n",
     {},
     "While parsing config: line `not an assignment` doesn't match format"},
    {"ExportOfUnsetKey",
     "export DB_HOST\n",
     {},
     "While parsing config: line `export DB_HOST` has an unset variable"},
    {"QuoteNeverClosed", "DB_PASSWORD=\"abc\nAPP_PORT=1\n", {}, "While parsing config: missing quotes"},
    {"NotANumber",
     "DB_MAX_OPEN_CONNS=abc\n",
     {},
     "1 error(s) decoding:\n\n* cannot parse 'DB_MAX_OPEN_CONNS' as int: parsing \"abc\": invalid syntax"},
    {"TwoBadNumbersSorted",
     "STATIC_VERSION=v2\nDB_MAX_OPEN_CONNS=99999999999999999999\nAPP_PORT=1\n",
     {},
     "2 error(s) decoding:\n\n"
     "* cannot parse 'DB_MAX_OPEN_CONNS' as int: parsing \"99999999999999999999\": value out of range\n"
     "* cannot parse 'STATIC_VERSION' as int: parsing \"v2\": invalid syntax"},
    {"BadNumberFromEnvironment",
     "JWT_LIFETIME=60\n",
     {},
     "1 error(s) decoding:\n\n* cannot parse 'JWT_LIFETIME' as int: parsing \"soon\": invalid syntax",
     {},
     {{"JWT_LIFETIME", "soon"}}},
};

// Runs in <root>/cmd/app, like the installed program.
class InitTest : public testing::TestWithParam<Case> {
 protected:
  // The directories are made first because neither changing into one nor opening a file for
  // writing creates it; conf is there for the ConfigOption row. Clearing the keys keeps variables
  // of the calling shell from overriding what a case's file says.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(root_ / "cmd/app/conf");
    fs::current_path(root_ / "cmd/app");
    for (const auto& [key, getter] : kGetters) ::unsetenv(key.c_str());
  }
  // Clears what the case set, then leaves the scratch tree before dir_ is destroyed, so that later
  // tests start from the directory this one found.
  void TearDown() override {
    for (const auto& [key, getter] : kGetters) ::unsetenv(key.c_str());
    fs::current_path(previous_);
  }

  // Must stay above root_, which is bound from it: members are initialised in the order of their
  // declaration.
  platform::TempDir dir_{"env-test"};
  const fs::path& root_ = dir_.Path();
  fs::path previous_;
};

TEST_P(InitTest, Configuration) {
  const Case& c = GetParam();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Init opens it.
  std::ofstream(c.path, std::ios::binary) << c.file;
  for (const auto& [name, value] : c.environment) ::setenv(name.c_str(), value.c_str(), 1);
  // The first element stands for the program name, as in argv, so a row's own arguments start at
  // index 1.
  std::vector<std::string> args = {"app"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  auto env = Init(args);
  // An expected failure ends here: there is no configuration to read values from.
  if (!c.error.empty()) {
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().Text(), c.error);
    return;
  }
  ASSERT_TRUE(env) << env.error().Text();
  // `at` throws for a key that kGetters lacks, so a misspelt key in a row fails the test instead
  // of passing unseen. The first * opens the result, the second the pointer inside it.
  for (const auto& [key, value] : c.want) EXPECT_EQ(kGetters.at(key)(**env), value) << key;
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Env, InitTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards the example file against drifting from the decoder: a malformed line or a bad number in
// it fails here. BLOG_SOURCE_DIR must be a string literal, since it is joined to the file name at
// compile time. The empty result also pins that the example yields no allowed origins.
TEST(Init, ShippedExampleDecodes) {
  auto env = Init(std::vector<std::string>{"app", "-config", BLOG_SOURCE_DIR "/.env.example"});
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ((*env)->GetCORSAllowOrigins(), "");
}

// EXPECT_EXIT runs the call in a child process, because Init does not return here, and matches the
// pattern against what the child wrote to standard error. With both ^ and $ the usage text must be
// the whole output.
TEST(InitExit, HelpPrintsUsageAndExitsZero) {
  EXPECT_EXIT(Init(std::vector<std::string>{"app", "-h"}), testing::ExitedWithCode(0),
              "^Usage of app:\n  -config string\n    \tPath to .env config file\n$");
}

// Status 2 sets a usage mistake apart from the 0 of a help request. The pattern has no $, so only
// the start of the output is fixed: the complaint, then the usage.
TEST(InitExit, UndefinedOptionExitsTwo) {
  EXPECT_EXIT(Init(std::vector<std::string>{"app", "-nope"}), testing::ExitedWithCode(2),
              "^flag provided but not defined: -nope\nUsage of app:\n");
}

// Covers the overload taking argc and argv. The arguments are char arrays because argv holds
// pointers to non-const char, which string literals cannot initialise; the closing null is not
// counted in the 2.
TEST(InitExit, ArgvFormReadsTheCommandLine) {
  char program[] = "app", help[] = "-help";
  char* argv[] = {program, help, nullptr};
  EXPECT_EXIT(Init(2, argv), testing::ExitedWithCode(0), "^Usage of app:\n");
}

}  // namespace
}  // namespace services::env
