#pragma once

// What the operator tests share: scratch paths, and a PostgreSQL cluster of
// the test's own (to restart or freeze) with the admin tests' content.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/blog.h"
#include "tests/support/postgres.h"

namespace operatortest {

class OwnCluster : public testing::Test {
 protected:
  // Enters a copy of the project's layout, starts the cluster and fills a
  // database on it.
  void SetUp() override;
  // Thaws the cluster, then drops the database; a subclass's blogs go first.
  void TearDown() override;

  std::string sql(const std::string& query) const;

  std::unique_ptr<testsupport::ProjectCopy> project_;  // first in, last out: the blogs serve from it
  std::unique_ptr<testsupport::Cluster> cluster_;
  std::unique_ptr<testsupport::Database> db_;
};

}  // namespace operatortest
