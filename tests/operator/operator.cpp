#include "tests/operator/operator.h"

#include <unistd.h>

#include <cstdlib>

#include "tests/admin/admin.h"

namespace operatortest {

std::filesystem::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("TEST_TMPDIR");
  const std::filesystem::path path =
      std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(path);
  return path;
}

void OwnCluster::SetUp() {
  admintest::EnterProject();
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
  if (cluster_) (void)cluster_->Thaw();
  db_.reset();
}

std::string OwnCluster::sql(const std::string& query) const {
  auto value = db_->Exec(query);
  EXPECT_TRUE(value) << query << ": " << value.error().Text();
  return value.value_or("<error>");
}

}  // namespace operatortest
