#pragma once

// The blog in the test process over a database of its own, inside a copy of
// the project's layout with the real templates and static files, with an
// author's account, and headless Chromium to see its pages.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/pages/devtools.h"
#include "tests/support/blog.h"

namespace pages {

inline constexpr const char* kAuthor = "author";
inline constexpr const char* kAuthorPassword = "s3cret-author";

class BrowsedBlogTest : public testing::Test {
 protected:
  // Starts it all, the SQL `content` loaded first and `config` added to the
  // blog's configuration; `name` names the copy.
  void start(const std::string& name, const std::string& content, const std::string& config = {});
  void TearDown() override;

  std::string url(const std::string& path) const;
  // A new tab showing `path` of the blog once it has loaded.
  std::unique_ptr<Page> open(const std::string& path, const Viewport& viewport);

  std::unique_ptr<testsupport::ProjectCopy> project_;
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<testsupport::Blog> blog_;
  std::unique_ptr<Browser> browser_;
  std::filesystem::path out_;  // the build directory's tests/pages, for screenshots and sources
};

}  // namespace pages
