/*
 * Prepares the database for each repository test by truncating its tables once the base fixture is
 * up, and gives the suites short names for the pool, raw administrative SQL and midnight
 * timestamps.
 */
#pragma once

#include <chrono>
#include <string>

#include "internal/repositories/repositories.h"
#include "platform/sql/sql.h"
#include "tests/support/fixture.h"

namespace repositories {

// The suite's database, emptied before every test.
class RepositoryTest : public testsupport::DatabaseTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DatabaseTest::SetUp());
    // Identities restart too, so the first row a test inserts has id 1 and tests can name ids
    // literally.
    admin("TRUNCATE article, tag, article_tag, \"user\" RESTART IDENTITY CASCADE");
  }

  static std::shared_ptr<platform::sql::Pool> pool() { return db().Pool(); }
  static std::string admin(const std::string& sql) { return Admin(sql); }

  static platform::Time day(int y, unsigned m, unsigned d) {
    return platform::Time::Midnight(std::chrono::year(y) / m / d);
  }
};

}  // namespace repositories
