#include "tests/site/site.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace sitetest {

namespace fs = std::filesystem;

std::unique_ptr<testsupport::ProjectCopy> EnterSite(bool withErrorPage) {
  auto project = std::make_unique<testsupport::ProjectCopy>("site", BLOG_SOURCE_DIR "/tests/site/templates");
  if (!withErrorPage) fs::remove(project->Root() / "internal" / "templates" / "error.html");
  std::ofstream(project->Root() / "web" / "robots.txt") << "User-agent: *\n";
  return project;
}

platform::Result<ContentCluster> StartContentCluster() {
  ContentCluster started;
  auto cluster = testsupport::Cluster::Create();
  if (!cluster) return platform::Fail(cluster.error());
  started.cluster = std::move(*cluster);
  if (auto running = started.cluster->Start(); !running) return platform::Fail(running.error());
  auto db = started.cluster->NewDatabase();
  if (!db) return platform::Fail(db.error());
  started.db = std::move(*db);
  if (auto filled = started.db->Exec(kContent); !filled) return platform::Fail(filled.error());
  return started;
}

std::thread LockArticles(const testsupport::Database& db, std::chrono::seconds hold) {
  std::thread locker([&db, hold] {
    EXPECT_TRUE(db.Exec("BEGIN; LOCK TABLE article IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(" +
                        std::to_string(hold.count()) + "); COMMIT"));
  });
  for (int i = 0; i < 500 && db.Exec("SELECT count(*) FROM pg_locks WHERE mode = 'AccessExclusiveLock' AND "
                                     "relation = 'article'::regclass")
                                     .value_or("0") == "0";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return locker;
}

void AllowManyDescriptors() {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 4096u) << "the test needs room for a few thousand sockets";
}

std::vector<std::string> Lines(const std::string& body, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t end = std::min(body.find('\n', start), body.size());
    const std::string line = body.substr(start, end - start);
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> Previews(const std::string& body) {
  std::vector<std::string> out;
  for (std::string& line : Lines(body, "")) {
    const std::size_t bar = line.find('|');
    if (bar != 0 && bar != std::string::npos &&
        std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(bar),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::string Value(const std::string& body, std::string_view key) {
  const auto found = Lines(body, std::string(key) + "=");
  return found.empty() ? "<missing>" : found.front();
}

}  // namespace sitetest
