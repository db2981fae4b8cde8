// Two instances of the blog on one PostgreSQL: a change made through one is
// served by the other, also after the listening connection or the whole
// database went away and came back; so is an uploaded image, also from a
// restored dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/context.h"
#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/files/files.h"
#include "tests/admin/admin.h"
#include "tests/operator/operator.h"
#include "tests/support/blog.h"
#include "tests/support/images.h"
#include "tests/support/postgres.h"

namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

// Each instance holds one connection under this application name, so "2" means that both are
// listening.
constexpr const char* kListeners =
    "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
    "application_name = 'brambleink cache listener'";

// Two blogs share one database. Changes go through editor_ and are looked for in reader_, and
// cookie_ holds the session that SetUp opens on the editor. The helpers that wait poll up to a
// limit, because news reaches the other instance only after a delay.
class Instances : public operatortest::OwnCluster {
 protected:
  void SetUp() override {
    // A fatal failure inside the called SetUp returns only from that function; the wrapper makes
    // this one stop as well.
    ASSERT_NO_FATAL_FAILURE(OwnCluster::SetUp());
    for (auto* blog : {&editor_, &reader_}) {
      // Both get the same signing key, so a token issued by one is accepted by the other.
      auto started =
          testsupport::Blog::Start(testsupport::DatabaseConfig(*db_) + testsupport::kSigningKeyLine +
                                   "JWT_COOKIE=token\nJWT_LIFETIME=3600\n");
      ASSERT_TRUE(started) << started.error().Text();
      *blog = std::move(*started);
    }
    auto hash = editor_->Provider().GetAuthService().GeneratePasswordHash(admintest::kPassword);
    ASSERT_TRUE(hash) << hash.error().Text();
    ASSERT_TRUE(editor_->Provider().GetUserRepository().Add(platform::Context::Background(), admintest::kUser,
                                                            *hash));
    // cookie_ is still empty here; this sign-in is what fills it.
    const auto signedIn = editor_->Fetch(
        post("/admin/login", {{"username", admintest::kUser}, {"password", admintest::kPassword}}));
    ASSERT_EQ(signedIn.status, 302);
    const std::string cookie = signedIn.Header("Set-Cookie");
    // Keeps only the part before the first semicolon: "token=abc; Path=/" becomes "token=abc",
    // which is the form a request sends back. Without a semicolon the whole value stays.
    cookie_ = cookie.substr(0, cookie.find(';'));
  }

  void TearDown() override {
    // The blogs must be gone before the base class drops the database they are connected to.
    editor_.reset();
    reader_.reset();
    OwnCluster::TearDown();
  }

  testsupport::HttpRequest post(const std::string& path, const admintest::Fields& fields) const {
    return {.method = "POST",
            .path = path,
            .headers = {{"Cookie", cookie_}, {"Content-Type", "application/x-www-form-urlencoded"}},
            .body = admintest::Encode(fields)};
  }

  // Renames the tag "go" through the editor instance's admin area.
  void rename(const std::string& name) {
    // The id is looked up by the address, which the form sends back unchanged, so /tag/go stays
    // valid and a test can rename more than once.
    const std::string path = "/admin/tag/edit/" + sql("SELECT id FROM tag WHERE url = 'go'");
    const auto response = editor_->Fetch(post(path, {{"tag", name}, {"url", "go"}}));
    ASSERT_EQ(response.status, 302) << response.body;
  }

  // Whether the reader's tag page shows `name` within `limit`.
  bool readerShows(const std::string& name, std::chrono::milliseconds limit = 5s) const {
    // The loop asks before it looks at the clock, so even a limit of zero makes one request.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (reader_->Get("/tag/go").body.find(name) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Waits until both instances listen again; a restarted cluster needs a
  // moment and each listener waits a little longer after every failure.
  bool bothListen() const {
    // 200 rounds of 100 ms give about 20 seconds. A query that fails, as it may while the server
    // restarts, counts as "not yet".
    for (int i = 0; i < 200; ++i) {
      if (auto count = db_->Exec(kListeners); count && *count == "2") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The reader caches the tag page as it stands.
  void warmReader(const std::string& name) {
    ASSERT_THAT(reader_->Get("/tag/go").body, HasSubstr(name));
    // Proves that the page is in the cache. Otherwise a later change could show up simply because
    // the page was never cached, and the test would prove nothing.
    ASSERT_TRUE(reader_->Provider().GetCacheService().Get("taggo").found);
  }

  // Whether `blog` refuses the token cookie `cookie` within `limit`.
  static bool refuses(const testsupport::Blog& blog, const std::string& cookie,
                      std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      const auto page = blog.Fetch({.path = "/admin", .headers = {{"Cookie", cookie}}});
      // A refused session shows as a redirect to the sign-in page, not as an error status.
      if (page.status == 302 && page.Header("Location") == "/admin/login") return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The token cookie of a sign-in through `blog`.
  static std::string signIn(const testsupport::Blog& blog) {
    // Sent without a cookie, so this opens a session of its own beside the one in cookie_.
    const auto signedIn = blog.Fetch(
        {.method = "POST",
         .path = "/admin/login",
         .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
         .body = admintest::Encode({{"username", admintest::kUser}, {"password", admintest::kPassword}})});
    // The function returns a value, which rules out the ASSERT macros; they only work where the
    // function returns void.
    EXPECT_EQ(signedIn.status, 302);
    const std::string cookie = signedIn.Header("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }

  std::unique_ptr<testsupport::Blog> editor_, reader_;
  std::string cookie_;
};

TEST_F(Instances, AChangeThroughOneIsServedByTheOther) {
  ASSERT_EQ(sql(kListeners), "2");
  warmReader("Go");
  // Cached: a change the blog did not make stays unseen.
  sql("UPDATE tag SET tag = 'Changed behind its back' WHERE url = 'go'");
  // Success here means waiting out the full limit, hence a much shorter one than the default.
  EXPECT_FALSE(readerShows("Changed behind its back", 300ms));

  rename("Golang");
  EXPECT_THAT(editor_->Get("/tag/go").body, HasSubstr("Golang")) << "its own cache at once";
  EXPECT_TRUE(readerShows("Golang"));
  // Exactly one flush: the rename caused it, and the direct UPDATE before it caused none.
  EXPECT_EQ(reader_->Provider().GetCacheService().GetStats().flushes, 1u);
  EXPECT_EQ(editor_->Provider().GetCacheService().GetStats().flushes, 1u) << "not again for its own notice";
}

TEST_F(Instances, AnImageUploadedThroughOneIsServedByTheOtherAndFromARestoredDump) {
  const std::string jpeg = testsupport::MakeImage("jpeg", 1000, 600);
  const auto uploaded = editor_->Fetch(
      {.method = "POST",
       .path = "/admin/upload",
       .headers = {{"Cookie", cookie_},
                   {"Accept", "application/json"},
                   {"Content-Type", std::string("multipart/form-data; boundary=") + admintest::kBoundary}},
       .body = admintest::Multipart({}, {{"image", "photo.jpg", "image/jpeg", jpeg}})});
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;
  // The address follows from the uploaded bytes, so the expected answer can be written out in
  // full.
  const std::string hash = platform::files::SHA256Hex(jpeg);
  ASSERT_EQ(uploaded.body, "{\"address\":\"/uploads/" + hash + ".jpg\"}");

  // The original and three variants; both numbered widths, 480 and 960, are below the 1000 pixels
  // of the upload.
  const std::vector<std::string> names = {hash + ".jpg", hash + "-480.webp", hash + "-960.jpg",
                                          hash + "-og.jpg"};
  // The bytes are kept to be compared with what the restored database serves.
  std::vector<std::string> served;
  for (const std::string& name : names) {
    const auto image = reader_->Get("/uploads/" + name);
    EXPECT_EQ(image.status, 200) << name;
    served.push_back(image.body);
  }

  // The backup the operators make, restored into a database of its own.
  const char* bindir = std::getenv("TEST_PG_BINDIR");
  ASSERT_NE(bindir, nullptr);
  const testsupport::Server& host = db_->Host();
  // The PostgreSQL tools take the password from this variable, so they do not stop to ask for it.
  const std::map<std::string, std::string> login = {{"PGPASSWORD", host.password}};
  const platform::TempDir dir("dump");
  const std::string dump = (dir.Path() / "blog.dump").string();
  // -Fc writes the custom archive format, which pg_restore reads; a plain SQL dump would need psql
  // instead.
  const auto dumped = platform::RunProcess({std::string(bindir) + "/pg_dump", "-Fc", "-h", host.host, "-p",
                                            host.port, "-U", host.user, "-d", db_->Name(), "-f", dump},
                                           {.env = login});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  auto restored = cluster_->NewEmptyDatabase();
  ASSERT_TRUE(restored) << restored.error().Text();
  // With --no-owner the restored objects belong to the connecting user, whoever owned them in the
  // dump.
  const auto loaded =
      platform::RunProcess({std::string(bindir) + "/pg_restore", "--no-owner", "-h", host.host, "-p",
                            host.port, "-U", host.user, "-d", (*restored)->Name(), dump},
                           {.env = login});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  auto fresh =
      testsupport::Blog::Start(testsupport::DatabaseConfig(**restored) + testsupport::kSigningKeyLine);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto image = (*fresh)->Get("/uploads/" + names[i]);
    EXPECT_EQ(image.status, 200) << names[i];
    EXPECT_EQ(image.body, served[i]) << names[i];
  }
}

TEST_F(Instances, AListeningConnectionEndedByTheServerComesBackAndFlushes) {
  warmReader("Go");
  // Made behind the blog's back, so no notice announces it; only a flush after reconnecting can
  // bring it to light.
  sql("UPDATE tag SET tag = 'Missed meanwhile' WHERE url = 'go'");
  // count() skips NULLs and so counts one result for each backend it was called on: "2" confirms
  // that both listeners were there to be ended.
  EXPECT_EQ(sql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
                "current_database() AND application_name = 'brambleink cache listener'"),
            "2");
  ASSERT_TRUE(bothListen());
  EXPECT_TRUE(readerShows("Missed meanwhile")) << "back, it flushes what it may have missed";

  // A rename through the admin area then shows that the new connection delivers notices, beyond
  // the one flush on return.
  rename("Golang");
  EXPECT_TRUE(readerShows("Golang"));
}

TEST_F(Instances, ASessionEndedThroughOneIsRefusedByTheOther) {
  // A second session of the same account, which has to survive the end of the first.
  const std::string other = signIn(*reader_);
  EXPECT_EQ(sql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                "application_name = 'brambleink session listener'"),
            "2");
  // The reader accepts the session first, so its refusal later can only come from the sign-out.
  ASSERT_EQ(reader_->Fetch({.path = "/admin", .headers = {{"Cookie", cookie_}}}).status, 200);
  ASSERT_EQ(editor_->Fetch(post("/admin/logout", {})).status, 302);
  // A limit of zero allows a single request, so the instance that ended the session gets no time
  // to catch up.
  EXPECT_TRUE(refuses(*editor_, cookie_, 0ms)) << "at once where it was ended";
  EXPECT_TRUE(refuses(*reader_, cookie_));
  EXPECT_EQ(reader_->Fetch({.path = "/admin", .headers = {{"Cookie", other}}}).status, 200);
  EXPECT_EQ(editor_->Fetch({.path = "/admin", .headers = {{"Cookie", other}}}).status, 200);
}

TEST_F(Instances, AResetPasswordEndsEverySessionOfTheAccountOnBoth) {
  const std::string other = signIn(*reader_);
  const platform::TempDir scratch("instances");
  const auto config =
      scratch.Write("adduser.env", testsupport::DatabaseConfig(*db_) + testsupport::kSigningKeyLine);
  // The tool works on the database from a process of its own, so both instances, not just one,
  // have to learn of the change from there.
  const auto run = platform::RunProcess(
      {BLOG_BINARY_DIR "/bin/adduser", "-config", config.string(), "-reset", admintest::kUser},
      {.input = "a new secret"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Covers all four pairs of instance and session, including the session each instance issued
  // itself.
  for (const auto* blog : {editor_.get(), reader_.get()}) {
    for (const std::string& cookie : {cookie_, other}) EXPECT_TRUE(refuses(*blog, cookie));
  }
}

TEST_F(Instances, ASessionEndedWhileTheListenerWasAwayIsRefusedOnceItIsBack) {
  // Shows that the session was good on the reader before it is ended in the database.
  ASSERT_EQ(reader_->Fetch({.path = "/admin", .headers = {{"Cookie", cookie_}}}).status, 200);
  // Both listeners gone, and the ending made in the same transaction: no
  // notification can reach them, only the read after their reconnect.
  sql("BEGIN; SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
      "application_name = 'brambleink session listener'; ALTER TABLE session DISABLE TRIGGER session_ended; "
      "UPDATE session SET ended_at = now(); ALTER TABLE session ENABLE TRIGGER session_ended; COMMIT");
  EXPECT_TRUE(refuses(*reader_, cookie_));
  EXPECT_TRUE(refuses(*editor_, cookie_));
}

TEST_F(Instances, BothRecoverFromADatabaseRestart) {
  warmReader("Go");
  ASSERT_TRUE(cluster_->Restart());
  // Also makes sure that the test's own connection answers again before rename() queries through
  // it.
  ASSERT_TRUE(bothListen());
  // Signed in before the restart, cookie_ must still be good here, so the session outlives the
  // restart too.
  rename("Golang");
  EXPECT_TRUE(readerShows("Golang"));
  EXPECT_THAT(editor_->Get("/tag/go").body, HasSubstr("Golang"));
}

}  // namespace
