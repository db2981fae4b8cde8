#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/context.h"
#include "tests/support/postgres.h"

namespace testsupport {

// A GoogleTest fixture with one copy of the template database per suite:
//
//   class TagPageTest : public testsupport::DatabaseTest {};
//   TEST_F(TagPageTest, ...) { Admin("INSERT ..."); auto pool = db().Pool(); ... }
//
// A suite that needs none of the blog's tables makes its own database:
//
//   static void SetUpTestSuite() { if (Use(NewEmptyDatabase())) Admin("CREATE TABLE ..."); }
class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Use(NewDatabase()); }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
    setUpFailure_.clear();
  }
  // GoogleTest skips every case of a suite whose set-up failed; here each fails.
  void SetUp() override { ASSERT_TRUE(database_ != nullptr && setUpFailure_.empty()) << setUpFailure_; }

  // Makes `created` the suite's database, for a suite's SetUpTestSuite that
  // makes it another way; false, failing every case, when there is none.
  static bool Use(platform::Result<std::unique_ptr<Database>> created) {
    if (!created) {
      setUpFailure_ = "no test database: " + created.error().Text();
      return false;
    }
    database_ = std::move(*created).release();
    return true;
  }

  static Database& db() { return *database_; }
  static platform::ContextPtr ctx() { return platform::Context::Background(); }

  // Runs SQL outside every pool (several statements allowed); returns the
  // first value of the last one, and fails the test (in a suite's set-up,
  // every case) on an error.
  static std::string Admin(const std::string& sql) {
    auto value = database_->Exec(sql);
    if (!value && ::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
      setUpFailure_ += sql + ": " + value.error().Text() + "\n";
    } else {
      EXPECT_TRUE(value) << sql << ": " << value.error().Text();
    }
    return value.value_or("");
  }

 private:
  static inline Database* database_ = nullptr;
  static inline std::string setUpFailure_;
};

}  // namespace testsupport
