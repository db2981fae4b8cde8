// What machines read: the health and readiness probes, and the Prometheus
// exposition as the reference parser reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/base64.h"
#include "platform/base/testing/process.h"
#include "tests/operator/operator.h"
#include "tests/support/blog.h"
#include "tests/support/postgres.h"

namespace {

using testing::Contains;
using testing::HasSubstr;

// One blog runs on a cluster of the test's own, which a test can freeze without disturbing others.
// The credentials in the settings are the ones scrape() has to present for the metrics.
class Probes : public operatortest::OwnCluster {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OwnCluster::SetUp());
    auto blog = testsupport::Blog::Start(testsupport::DatabaseConfig(*db_) + testsupport::kSigningKeyLine +
                                         "BASIC_AUTH_USER=operator\nBASIC_AUTH_PASSWORD=secret\n");
    ASSERT_TRUE(blog) << blog.error().Text();
    blog_ = std::move(*blog);
  }

  void TearDown() override {
    // A test that failed halfway may leave the cluster frozen, and the blog should not have to
    // shut down against a database that does not answer. The check covers a SetUp that failed
    // before there was a cluster, since TearDown runs even then.
    if (cluster_) (void)cluster_->Thaw();
    blog_.reset();
    OwnCluster::TearDown();
  }

  // Takes "user:password" in plain form, so a test can pass a wrong password as easily as the
  // right one.
  testsupport::HttpResponse scrape(const std::string& credentials) const {
    return blog_->Fetch({.path = "/metrics/prometheus",
                         .headers = {{"Authorization", "Basic " + platform::base64::Encode(credentials)}}});
  }

  // The lines promparse.py prints for `exposition`.
  std::vector<std::string> parsed(const std::string& exposition) const {
    const platform::TempDir scratch("exposition");
    // The parser takes a file name, so the text goes through a scratch file.
    const std::string path = scratch.Write("exposition.txt", exposition);
    const char* python = std::getenv("TEST_PYTHON");
    const auto run = platform::RunProcess({python != nullptr ? python : "/usr/bin/python3",
                                           BLOG_SOURCE_DIR "/tests/operator/promparse.py", path});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<testsupport::Blog> blog_;
};

TEST_F(Probes, ThePrometheusExpositionReadsAsTheReferenceParserReadsIt) {
  for (const auto& [path, status] :
       {std::pair{"/", 200}, std::pair{"/", 200}, std::pair{"/tag/go", 200}, std::pair{"/nowhere", 404}}) {
    ASSERT_EQ(blog_->Get(path).status, status) << path;
  }
  // Refused, yet counted: this one request is the 401 expected in the list below.
  EXPECT_EQ(scrape("operator:wrong").status, 401);
  // The figures follow from the requests above. "/" is asked for twice and "/tag/go" once, which
  // gives two misses and one hit in the cache; the unknown path adds to neither. Requests are
  // counted by route pattern, so "/tag/go" appears as "/tag/:tag" and the unknown path as "none".
  const std::vector<std::string> wanted = {
      "TYPE http_requests counter",
      R"(http_requests_total{route="/",status="200"} 2)",
      R"(http_requests_total{route="/tag/:tag",status="200"} 1)",
      R"(http_requests_total{route="none",status="404"} 1)",
      R"(http_requests_total{route="/metrics/prometheus",status="401"} 1)",
      "TYPE http_request_duration_seconds histogram",
      R"(http_request_duration_seconds_count{route="/"} 2)",
      R"(http_request_duration_seconds_bucket{le="+Inf",route="/"} 2)",
      "TYPE blog_cache_hits counter",
      "blog_cache_hits_total{} 1",
      "blog_cache_misses_total{} 2",
      "blog_cache_flushes_total{} 0",
      "TYPE blog_db_connections_open gauge",
      "blog_db_connection_waits_total{} 0",
      "blog_report_mails_sent_total{} 0",
      "blog_report_mails_failed_total{} 0",
      "TYPE process_resident_memory_bytes gauge",
      "TYPE system_load1 gauge",
  };
  // Each answer is counted once written, so the client may read it before
  // its count lands: scrape until every figure is there, for a few seconds.
  testsupport::HttpResponse response;
  std::vector<std::string> lines;
  // 50 rounds with pauses of 100 ms, so at least five seconds before giving up. The repeated
  // scrapes are answered with 200, a count that is not among the wanted lines, so they do not
  // disturb the figures.
  for (int i = 0; i < 50; ++i) {
    response = scrape("operator:secret");
    ASSERT_EQ(response.status, 200);
    lines = parsed(response.body);
    if (std::ranges::all_of(wanted,
                            [&](const std::string& line) { return std::ranges::count(lines, line) > 0; }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(response.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // When the loop ran out of rounds, this names each line that is still absent.
  for (const std::string& line : wanted) EXPECT_THAT(lines, Contains(line));
  // These gauges vary from run to run, so only their form is checked. A first digit from 1 to 9
  // rules out zero, and the second pattern also accepts an exponent, as in 1.2e+07.
  EXPECT_THAT(lines, Contains(testing::MatchesRegex(R"(blog_db_connections_open\{\} [1-9][0-9]*)")));
  EXPECT_THAT(lines, Contains(testing::MatchesRegex(R"(process_resident_memory_bytes\{\} [1-9][0-9.e+]*)")));
}

// A database that stops answering makes the instance unready within about
// a second, while it stays healthy; the probes are never cached.
TEST_F(Probes, ReadinessFollowsTheDatabaseHealthDoesNot) {
  for (const char* path : {"/healthz", "/readyz"}) {
    const auto response = blog_->Get(path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, "ok") << path;
    EXPECT_EQ(response.Header("Cache-Control"), "no-store") << path;
  }
  ASSERT_TRUE(cluster_->Freeze());
  const auto started = std::chrono::steady_clock::now();
  const auto unready = blog_->Get("/readyz");
  // The limit is wider than the expected second to allow for a slow machine; what matters is that
  // the probe answers at all and does not hang with the database.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(unready.status, 503);
  EXPECT_EQ(unready.body, "database unavailable");
  // Asked while the cluster is still frozen, so this answer cannot depend on the database.
  EXPECT_EQ(blog_->Get("/healthz").status, 200);
  ASSERT_TRUE(cluster_->Thaw());
  int status = 0;
  // Recovery may take a moment, so the probe is repeated up to 50 times, 100 ms apart. The
  // starting value 0 is no HTTP status and makes sure of at least one request.
  for (int i = 0; i < 50 && status != 200; ++i) {
    status = blog_->Get("/readyz").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
