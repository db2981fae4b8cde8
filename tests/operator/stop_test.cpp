// Stopping the server process with a signal while a request waits on the
// database: the request finishes, newcomers are refused, the exit is clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "tests/admin/admin.h"
#include "tests/operator/operator.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres.h"

namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

const std::string kApp = BLOG_BINARY_DIR "/bin/app";
const std::string kWorkingDirectory = BLOG_SOURCE_DIR "/cmd/app";

// The server runs as a process, and its home page's first load waits in
// the database behind a lock the test holds.
class Stopping : public testing::Test {
 protected:
  // Leaves the test with one request known to be blocked in the database. A fatal failure on the
  // way skips the test body but still runs TearDown, so members may be unset there.
  void SetUp() override {
    auto db = testsupport::NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->Exec(admintest::kContent));
    config_ = scratch_.Path() / "stop.env";
    // Port 0 lets the system pick a free port, read back below. The temporary stream closes at the
    // end of the statement, so the file is complete before the process starts.
    std::ofstream(config_) << "APP_PORT=0\n"
                           << testsupport::DatabaseConfig(*db_) << testsupport::kSigningKeyLine;
    app_ = std::make_unique<platform::Process>(
        std::vector<std::string>{kApp, "-config", config_},
        platform::ProcessOptions{.cwd = kWorkingDirectory, .readOut = true});
    port_ = app_->ReadAnnouncedPort();
    ASSERT_NE(port_, 0) << app_->Err();
    auto tx = db_->Pool()->Begin(platform::Context::Background());
    ASSERT_TRUE(tx) << tx.error().Text();
    lock_.emplace(std::move(*tx));
    ASSERT_TRUE(lock_->Exec(platform::Context::Background(), "LOCK TABLE article IN ACCESS EXCLUSIVE MODE"));
    // The fetch runs on its own thread because it can't return while the lock is held.
    home_ = std::async(std::launch::async, [port = port_] { return testsupport::Fetch(port, {}); });
    // Polls for up to 10 seconds (200 times 50 ms). A failed query yields "<error>", which simply
    // counts as not yet.
    for (int i = 0; i < 200; ++i) {
      if (sql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
              "wait_event_type = 'Lock'") == "1") {
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the request never waited for the lock";
  }

  void TearDown() override {
    // The lock goes first, so that a request still waiting can end. Destroying home_ later blocks
    // until its fetch returns.
    if (lock_) (void)lock_->Rollback();
    app_.reset();
  }

  std::string sql(const std::string& query) const { return db_->Exec(query).value_or("<error>"); }

  // Whether new connections are refused within a second or two.
  bool refusesNewcomers() const {
    for (int i = 0; i < 100; ++i) {
      if (platform::ConnectLoopback(port_) == ECONNREFUSED) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<testsupport::Database> db_;
  platform::TempDir scratch_{"stop"};
  std::string config_;
  int port_ = 0;
  std::unique_ptr<platform::Process> app_;
  std::optional<platform::sql::Tx> lock_;
  std::future<testsupport::HttpResponse> home_;
};

TEST_F(Stopping, ARequestUnderWayFinishesNewcomersAreRefusedAndTheExitIsClean) {
  app_->Signal(SIGTERM);
  EXPECT_TRUE(refusesNewcomers());
  EXPECT_TRUE(app_->Running()) << "it waits for the request";

  // The lock is held until here, which keeps the request under way through the checks above. The
  // reset keeps TearDown from rolling back a second time.
  ASSERT_TRUE(lock_->Rollback());
  lock_.reset();
  const testsupport::HttpResponse home = home_.get();
  EXPECT_EQ(home.status, 200);
  EXPECT_THAT(home.body, HasSubstr("Первая"));
  EXPECT_EQ(home.Header("Connection"), "close");
  // Longer than the 10 seconds of grace the message below announces.
  EXPECT_EQ(app_->Wait(20s), 0);
  // The expression has to match the whole output, so nothing may follow the "stopped" line.
  EXPECT_THAT(
      app_->Err(),
      testing::MatchesRegex(".*SIGTERM: stopping; requests under way have 10 seconds to finish \\(a second "
                            "signal stops at once\\)\n.* stopped\n"));
}

TEST_F(Stopping, ASecondSignalEndsItAtOnce) {
  app_->Signal(SIGINT);
  EXPECT_TRUE(refusesNewcomers());
  app_->Signal(SIGINT);
  // 128 + 2 = 130, the shell's convention for death by SIGINT. The 5 seconds are shorter than the
  // 10 of grace, so running out the grace period can't pass for stopping at once.
  EXPECT_EQ(app_->Wait(5s), 128 + SIGINT) << "while the request still waits";
  EXPECT_THAT(app_->Err(), HasSubstr("second Interrupt: stopping at once\n"));
  // The lock is still held here, so only the end of the process can have released the fetch.
  EXPECT_EQ(home_.get().status, 0) << "its request is cut";
}

}  // namespace
