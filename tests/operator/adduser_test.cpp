// The account tool as the operator runs it: a password on standard input,
// the blog's own hashing, clear refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/testing/process.h"
#include "platform/bcrypt/bcrypt.h"
#include "tests/operator/operator.h"
#include "tests/support/blog.h"
#include "tests/support/postgres.h"

namespace {

using testing::HasSubstr;

const std::string kAddUser = BLOG_BINARY_DIR "/bin/adduser";

// Every test gets a database of its own and a config file that points the tool at it. The tool
// runs as a separate process, so what it did can be seen only in its exit status, its two output
// streams and the rows it leaves in the database.
class AddUser : public testing::Test {
 protected:
  void SetUp() override {
    auto db = testsupport::NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    config_ = scratch_.Path() / "adduser.env";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before any process reads it.
    std::ofstream(config_) << testsupport::DatabaseConfig(*db_) << testsupport::kSigningKeyLine;
  }

  // A name without an account makes the inner SELECT yield NULL, which coalesce turns into an
  // empty string; a query that fails gives "<error>" instead, so the two cannot be confused.
  std::string hashOf(const std::string& name) const {
    return db_->Exec("SELECT coalesce((SELECT password FROM \"user\" WHERE username = '" + name + "'), '')")
        .value_or("<error>");
  }

  platform::TempDir scratch_{"adduser"};
  std::unique_ptr<testsupport::Database> db_;
  std::string config_;
};

TEST_F(AddUser, CreatesThenResetsAndRefusesWhatWouldSurprise) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
    const char* password;  // that the account "editor" has afterwards
  };
  // The rows run in this order on one database and build on each other: "exists" needs the account
  // that "create" made. Input comes with and without a final newline, and neither form makes it
  // part of the password; a lone newline counts as empty.
  const Row rows[] = {
      {"create", {"editor"}, "first secret\n", 0, "Account \"editor\" created.\n", "", "first secret"},
      {"exists",
       {"editor"},
       "other\n",
       1,
       "",
       "adduser: an account named \"editor\" exists; give -reset to set its password\n",
       "first secret"},
      {"reset",
       {"-reset", "editor"},
       "second secret",
       0,
       "New password set for \"editor\".\n",
       "",
       "second secret"},
      {"reset nobody",
       {"-reset", "Editor"},
       "x",
       1,
       "",
       "adduser: no account is named \"Editor\"; leave out -reset to create it\n",
       "second secret"},
      {"empty password",
       {"-reset", "editor"},
       "\n",
       1,
       "",
       "adduser: the password is empty\n",
       "second secret"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv = {kAddUser, "-config", config_};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto run = platform::RunProcess(argv, {.input = row.input});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
    // Checked after refusals too, so a run that reports an error and still changes the password
    // fails here.
    EXPECT_TRUE(platform::bcrypt::Matches(row.password, hashOf("editor"))) << hashOf("editor");
  }
  // Names differ by case: the refused reset of "Editor" must not have created that account.
  EXPECT_EQ(hashOf("Editor"), "");
}

TEST_F(AddUser, WithoutANameOrADatabaseItSaysWhy) {
  const auto usage = platform::RunProcess({kAddUser, "-config", config_});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, HasSubstr("usage: adduser -config PATH [-reset] NAME\n"));

  const platform::ClosedPort closed;
  const int port = closed.Port();
  // Opening the file again truncates it, so these settings replace the ones SetUp wrote.
  std::ofstream(config_) << "DB_HOST=127.0.0.1\nDB_PORT=" << port << "\nDB_USER=u\nDB_PASSWORD=p\nDB_NAME=n\n"
                         << testsupport::kSigningKeyLine;
  const auto unreachable =
      platform::RunProcess({kAddUser, "-config", config_, "editor"}, {.input = "secret"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_THAT(unreachable.err, HasSubstr("adduser: cannot reach the database: "));
  EXPECT_THAT(unreachable.err, HasSubstr("port " + std::to_string(port) + " failed: Connection refused"));
}

}  // namespace
