/*
 * Runs the listener against a real PostgreSQL database and checks which payloads arrive, in what
 * order, and how a failed first connection is reported. The callbacks fill an Inbox on the
 * listener's thread while the test waits on its condition variable, so its fields are shared under
 * its mutex.
 */
#include "platform/sql/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/postgres.h"

namespace platform::sql {
namespace {

using namespace std::chrono_literals;

// Collects what a listener hands over, for a test to wait on.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> payloads;
  int reconnects = 0;

  // False when fewer than `count` payloads have come after five seconds, so a lost notification
  // fails the test and does not hang it.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return payloads.size() >= count; });
  }
};

Listener::Config config(const std::string& connString, Inbox& inbox) {
  Listener::Config c;
  c.connString = connString;
  // Capitals and spaces match only if the name is quoted in LISTEN.
  c.channel = "Mixed Case channel";
  c.applicationName = "listener test";
  c.onNotify = [&inbox](std::string_view payload) {
    std::lock_guard lock(inbox.mutex);
    inbox.payloads.emplace_back(payload);
    inbox.changed.notify_all();
  };
  c.onReconnect = [&inbox] {
    std::lock_guard lock(inbox.mutex);
    ++inbox.reconnects;
  };
  return c;
}

TEST(Listener, TakesTheNotificationsOfItsChannelInOrder) {
  auto db = testsupport::NewEmptyDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  // Declared before the listener and so destroyed after it, because the callbacks hold a reference
  // to it.
  Inbox inbox;
  auto listener = Listener::Start(config((*db)->ConnString(), inbox));
  ASSERT_TRUE(listener) << listener.error().Text();
  ASSERT_TRUE(
      (*db)->Exec("SELECT pg_notify('Mixed Case channel', 'first'), pg_notify('other', 'not ours'), "
                  "pg_notify('Mixed Case channel', 'second')"));
  // The server sends notifications at commit, so this one must not appear.
  ASSERT_TRUE((*db)->Exec("BEGIN; SELECT pg_notify('Mixed Case channel', 'rolled back'); ROLLBACK"));
  // Also serves as an end mark: had the rolled back payload been sent, it would have come before
  // this one and changed the list.
  ASSERT_TRUE((*db)->Exec("SELECT pg_notify('Mixed Case channel', '')"));
  ASSERT_TRUE(inbox.waitFor(3));
  // Released before the listener's destructor joins its thread, which may need this mutex.
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.payloads, (std::vector<std::string>{"first", "second", ""}));
  EXPECT_EQ(inbox.reconnects, 0);
}

TEST(Listener, AFirstConnectionThatFailsIsTheStartsError) {
  Inbox inbox;
  auto listener =
      Listener::Start(config("host=127.0.0.1 port=1 dbname=none user=none connect_timeout=5", inbox));
  ASSERT_FALSE(listener);
  EXPECT_THAT(listener.error().Text(), testing::HasSubstr("port 1 failed: Connection refused"));
}

}  // namespace
}  // namespace platform::sql
