/*
 * Runs the reporter against a scripted SMTP peer on this machine and compares the peer's
 * transcript and the collected log lines with the expected ones. The fixture starts the peer,
 * writes settings that name its port, and builds env, mailer and reporter from them in that order.
 * The usual course of a test is to send reports, await a transcript or log line as a sign of
 * progress, destroy the reporter so that its thread is joined, and only then stop the peer and
 * read the transcript.
 */
#include "internal/services/reporter/reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/services/env/env.h"
#include "internal/services/mailer/mailer.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/smtp/testing/fixture.h"

namespace services::reporter {
namespace {

using platform::smtp::testing::Peer;
using platform::smtp::testing::PeerOptions;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// The headers built in session() spell this subject out again, so the two must change together.
constexpr const char* kSubject = "AUTO - example.org error";
constexpr auto kLimit = seconds(30);

// The log lines of a reporter, collected across threads.
class Log {
 public:
  // Copies the line, so the view need not outlive the call.
  void Print(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }

  // The lines once there are `count` of them, or after the limit.
  std::vector<std::string> Await(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so a count of 0 returns at once with the lines
    // there are. After the limit the result may be shorter than `count`, which callers must
    // expect.
    changed_.wait_for(lock, kLimit, [&] { return lines_.size() >= count; });
    return lines_;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The conversation of one session on a plain connection to this machine.
std::vector<std::string> session(const std::vector<std::string>& bodies,
                                 const std::string& recipient = "ops@example.org") {
  // One login frames all the bodies, so a second connection for the same batch would show up as a
  // difference.
  std::vector<std::string> lines = {"CONNECT", "EHLO localhost", "AUTH LOGIN blog@example.org secret"};
  for (const auto& body : bodies) {
    const std::string message = "To: " + recipient +
                                "\r\nFrom: blog@example.org\r\nSubject: AUTO - example.org error\r\n"
                                "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n" +
                                body + "\r\n";
    // The peer's transcript has the message as a JSON string, which keeps its line breaks escaped
    // within one entry.
    lines.insert(lines.end(), {"MAIL FROM:<blog@example.org> BODY=8BITMIME", "RCPT TO:<" + recipient + ">",
                               "DATA " + nlohmann::json(message).dump()});
  }
  lines.emplace_back("QUIT");
  return lines;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> sessions) {
  std::vector<std::string> lines;
  for (const auto& one : sessions) lines.insert(lines.end(), one.begin(), one.end());
  return lines;
}

class Reporter : public platform::smtp::testing::PeerTest {
 protected:
  // A reporter over a peer started with `peer` (always plain, on this
  // machine), or null after a failed expectation.
  std::unique_ptr<interfaces::Reporter> start(PeerOptions peer, Options options = {},
                                              const std::string& recipient = "ops@example.org",
                                              const std::string& password = "secret") {
    // The tests log in over a connection without TLS, so this is set whatever the caller passed.
    peer.authWithoutTls = true;
    peer_ = PeerTest::start(peer);
    if (!peer_) return nullptr;
    // The port is known only once the peer runs, so the settings come after it.
    configure("SMTP_HOST=127.0.0.1\nSMTP_PORT=" + std::to_string(peer_->Port()) +
              "\nSMTP_USER=blog@example.org\nSMTP_PASSWORD=" + password + "\nERRORS_EMAIL=" + recipient +
              "\n");
    if (!env_) return nullptr;
    // A name before :: is looked up among namespaces and types only, so the new variable does not
    // hide the namespace.
    auto mailer = mailer::Init(*env_);
    EXPECT_TRUE(mailer);
    if (!mailer) return nullptr;
    // This destroys the mailer of an earlier call, so the reporter made on it must be gone before
    // start is called again.
    mailer_ = std::move(*mailer);
    // Replaces any log the caller set. It points into the fixture, which outlives the reporters
    // because tests hold those in local variables.
    options.log = [this](std::string_view line) { log_.Print(line); };
    auto made = Init(*mailer_, *env_, std::move(options));
    EXPECT_TRUE(made) << made.error().Text();
    return made ? std::move(*made) : nullptr;
  }

  void configure(const std::string& text) {
    // The directory object lives only for this call, so the settings have to be read by Init, not
    // later.
    const platform::TempDir dir("reporter");
    const std::string args[] = {"app", "-config", dir.Write("test.env", text).string()};
    auto env = env::Init(args);
    EXPECT_TRUE(env) << env.error().Text();
    if (env) env_ = std::move(*env);
  }

  // Members are destroyed in reverse order: the mailer goes before the env it was made from, and
  // the peer after both.
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<interfaces::Env> env_;
  std::unique_ptr<interfaces::Mailer> mailer_;
  Log log_;
};

// The greeting is held back for two seconds, so a row's reports are all made before the first mail
// can be written. They then share one session, in the order in which each text was first reported,
// and a text reported once carries no count.
TEST_F(Reporter, ReportsWaitForTheServerAndMergeByText) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, int>> reports;  // text, times
    std::vector<std::string> bodies;
  };
  const Row rows[] = {
      {"300 identical", {{"db is down", 300}}, {"db is down\r\n(occurred 300 times)"}},
      {"two texts, interleaved",
       {{"db is down", 1}, {"disk full", 1}, {"db is down", 1}},
       {"db is down\r\n(occurred 2 times)", "disk full"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reporter = start({.greetingDelay = seconds(2)});
    ASSERT_TRUE(reporter);
    const auto began = Clock::now();
    for (const auto& [text, times] : row.reports)
      for (int i = 0; i < times; ++i) reporter->Report(kSubject, text);
    // The bound is half the greeting delay, so a Report that waited for the server would exceed
    // it.
    EXPECT_LT(Clock::now() - began, seconds(1)) << "no report waits for the silent server";
    // Destroying the reporter abandons a session under way, so the end of the session is awaited
    // first.
    ASSERT_TRUE(peer_->Await("QUIT", 1, kLimit));
    reporter.reset();
    EXPECT_EQ(peer_->Stop(), session(row.bodies));
    // The sender is joined by now, so no line can still arrive and there is nothing to wait for.
    EXPECT_THAT(log_.Await(0), IsEmpty());
  }
}

// Three sessions are expected: the first mail, then the new text at once, then the repeats when
// the window has passed. Their count is 3, not 4, because the report already mailed is not counted
// again.
TEST_F(Reporter, ARepeatWithinTheWindowWaitsForItAndGoesWithItsCount) {
  const auto window = seconds(2);
  auto reporter = start({}, {.window = window});
  ASSERT_TRUE(reporter);
  reporter->Report(kSubject, "db is down");
  // Without this wait the repeats could merge into the first mail instead of falling into its
  // window.
  ASSERT_TRUE(peer_->Await("QUIT", 1, kLimit));
  const auto mailed = Clock::now();
  for (int i = 0; i < 3; ++i) reporter->Report(kSubject, "db is down");
  reporter->Report(kSubject, "disk full");
  ASSERT_TRUE(peer_->Await("QUIT", 3, kLimit));
  // The first mail left before `mailed`, so the repeat may come a little less than a window after it.
  EXPECT_GE(Clock::now() - mailed, window / 2);
  reporter.reset();
  EXPECT_EQ(peer_->Stop(), joined({session({"db is down"}), session({"disk full"}),
                                   session({"db is down\r\n(occurred 3 times)"})}))
      << "another text goes at once";
}

// With room for two texts, "a" and "b" are queued. The second "a" merges into the waiting one and
// needs no room, while "c", "d" and the second "c" are dropped: three reports, though only two
// texts.
TEST_F(Reporter, AFullQueueCountsAndDropsFurtherTexts) {
  auto reporter = start({.greetingDelay = seconds(2)}, {.capacity = 2});
  ASSERT_TRUE(reporter);
  for (const char* text : {"a", "b", "c", "d", "a", "c"}) reporter->Report(kSubject, text);
  ASSERT_TRUE(peer_->Await("QUIT", 1, kLimit));
  reporter.reset();
  EXPECT_EQ(peer_->Stop(), session({"a\r\n(occurred 2 times)", "b"}));
  EXPECT_THAT(log_.Await(1), ElementsAre("3 error reports dropped: the queue was full"));
}

TEST_F(Reporter, AFailedDeliveryIsLoggedWithTheServersReply) {
  struct Row {
    const char* name;
    std::string recipient;
    std::string password;
    std::string log;
    std::vector<std::string> transcript;
  };
  // The delayed greeting puts both reports into one batch, so a single refusal loses 2. A refused
  // login still ends with QUIT; after a refused recipient the transcript just stops, and the
  // second text is not tried.
  const Row rows[] = {
      {"credentials refused",
       "ops@example.org",
       "guessed",
       "2 error reports not sent: 535 5.7.8 Authentication credentials invalid",
       {"CONNECT", "EHLO localhost", "AUTH LOGIN blog@example.org guessed", "QUIT"}},
      {"recipient refused",
       "nobody@example.org",
       "secret",
       "2 error reports not sent: 550 5.1.1 no such user",
       {"CONNECT", "EHLO localhost", "AUTH LOGIN blog@example.org secret",
        "MAIL FROM:<blog@example.org> BODY=8BITMIME", "RCPT TO:<nobody@example.org>"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reporter = start({.greetingDelay = seconds(1)}, {}, row.recipient, row.password);
    ASSERT_TRUE(reporter);
    reporter->Report(kSubject, "db is down");
    reporter->Report(kSubject, "disk full");
    const auto lines = log_.Await(1);
    // Taking the last element of an empty vector is undefined, so a timed-out wait must end the
    // test here.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), row.log);
    reporter.reset();
    EXPECT_THAT(peer_->Stop(), ElementsAreArray(row.transcript));
    // The log is shared by the rows; a line left over would satisfy the next row's wait at once.
    log_.Clear();
  }
}

TEST_F(Reporter, WithoutMailOrARecipientNothingIsQueued) {
  const std::pair<std::string, std::string> rows[] = {{"", "secret"}, {"ops@example.org", ""}};
  for (const auto& [recipient, password] : rows) {
    SCOPED_TRACE(recipient);
    auto reporter = start({}, {}, recipient, password);
    ASSERT_TRUE(reporter);
    reporter->Report(kSubject, "db is down");
    reporter.reset();
    // Even a lone CONNECT would fail this, so no connection may be opened at all.
    EXPECT_THAT(peer_->Stop(), IsEmpty());
  }
}

TEST_F(Reporter, StoppingAbandonsASessionTheServerHolds) {
  auto reporter = start({.silent = true});
  ASSERT_TRUE(reporter);
  reporter->Report(kSubject, "db is down");
  // Makes sure that the sender is inside a session, not idle, when it is told to stop.
  ASSERT_TRUE(peer_->Await("CONNECT", 1, kLimit));
  const auto began = Clock::now();
  reporter.reset();
  EXPECT_LT(Clock::now() - began, seconds(10)) << "the reply limit is 30 s";
  // A session given up because of stopping is not logged as a failed delivery.
  EXPECT_THAT(log_.Await(0), IsEmpty());
}

}  // namespace
}  // namespace services::reporter
