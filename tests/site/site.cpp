#include "tests/site/site.h"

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
