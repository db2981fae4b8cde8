/*
 * Builds the fixture in steps that each need the one before: project copy, cluster, database,
 * content.
 */
#include "tests/operator/operator.h"

#include "tests/admin/admin.h"

namespace operatortest {

void OwnCluster::SetUp() {
  project_ = admintest::EnterProject();
  auto cluster = testsupport::Cluster::Create();
  ASSERT_TRUE(cluster) << cluster.error().Text();
  cluster_ = std::move(*cluster);
  ASSERT_TRUE(cluster_->Start());
  auto db = cluster_->NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  db_ = std::move(*db);
  ASSERT_TRUE(db_->Exec(admintest::kContent));
}

void OwnCluster::TearDown() {
  // A test may end with the cluster still frozen, and dropping the database needs a server that
  // answers. cluster_ is null when SetUp stopped early.
  if (cluster_) (void)cluster_->Thaw();
  db_.reset();
}

std::string OwnCluster::sql(const std::string& query) const {
  auto value = db_->Exec(query);
  EXPECT_TRUE(value) << query << ": " << value.error().Text();
  return value.value_or("<error>");
}

}  // namespace operatortest
