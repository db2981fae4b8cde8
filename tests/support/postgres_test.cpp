/*
 * Checks the PostgreSQL test support against real servers: databases made on a shared server, the
 * error when its port variable is absent, and a private cluster taken through start, restart and
 * stop. Existence is checked by counting catalog rows over a separate connection to the "postgres"
 * database, so the answer doesn't depend on the database being dropped.
 */
#include "tests/support/postgres.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {
namespace {

std::string existing(const Server& server, const std::string& name) {
  auto count = Exec(server, "postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'");
  EXPECT_TRUE(count) << count.error().Text();
  // A failed query yields "", which matches neither "0" nor "1", so the caller's comparison fails
  // too.
  return count.value_or("");
}

TEST(SharedServer, ANewDatabaseHoldsTheSchemaAndIsDroppedAfterwards) {
  auto server = SharedServer();
  ASSERT_TRUE(server) << server.error().Text();
  // Declared outside the block because the name is still needed once db has been destroyed.
  std::string name;
  {
    auto db = NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    name = (*db)->Name();
    EXPECT_EQ(existing(*server, name), "1");
    auto tables = (*db)->Exec(
        "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables WHERE "
        "table_schema = "
        "'public'");
    ASSERT_TRUE(tables) << tables.error().Text();
    EXPECT_EQ(*tables,
              "article,article_redirect,article_tag,image,image_variant,session,tag,tag_redirect,user");
    // The ping makes the pool connect, so the drop at the end of the block has to succeed despite
    // that session.
    ASSERT_TRUE((*db)->Pool()->Ping(platform::Context::Background())) << "a session open at drop time";
  }
  EXPECT_EQ(existing(*server, name), "0");
}

TEST(SharedServer, AMissingVariableIsAnError) {
  // Copied before unsetenv, which may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("TEST_PG_PORT") ? std::getenv("TEST_PG_PORT") : "";
  ::unsetenv("TEST_PG_PORT");
  auto server = SharedServer();
  auto db = NewDatabase();
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests without the port.
  if (!saved.empty()) ::setenv("TEST_PG_PORT", saved.c_str(), 1);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Text(), "TEST_PG_PORT is not set: run the tests through make test");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text(), "TEST_PG_PORT is not set: run the tests through make test");
}

TEST(Cluster, RunsWithItsSettingsAcrossARestart) {
  auto cluster = Cluster::Create({"timezone=Pacific/Honolulu"});
  ASSERT_TRUE(cluster) << cluster.error().Text();
  ASSERT_TRUE((*cluster)->Start());
  auto db = (*cluster)->NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ((*db)->Exec("SELECT count(*) FROM article").value_or("?"), "0") << "the schema is applied";

  auto restarted = (*cluster)->Restart();
  ASSERT_TRUE(restarted) << restarted.error().Text();
  // Uses the handle obtained before the restart, so it must reconnect by itself.
  auto zone = (*db)->Exec("SHOW timezone");
  ASSERT_TRUE(zone) << zone.error().Text();
  EXPECT_EQ(*zone, "Pacific/Honolulu");
  EXPECT_TRUE(std::filesystem::file_size((*cluster)->LogPath()) > 0);

  ASSERT_TRUE((*cluster)->Stop());
  EXPECT_FALSE((*db)->Exec("SELECT 1")) << "stopped";
}

}  // namespace
}  // namespace testsupport
