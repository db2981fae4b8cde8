/*
 * Runs the blog inside the test process, on a configuration file and a directory tree made for the
 * test. A ProjectCopy has to be alive first, because it sets the working directory that Start
 * resolves its paths against. Start then builds the provider, the app and the listener in that
 * order, and a failure at one step destroys the half-built Blog.
 */
#include "tests/support/blog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "internal/server/server.h"
#include "internal/service_provider/service_provider.h"

namespace testsupport {

platform::Result<std::unique_ptr<Blog>> Blog::Start(const std::string& config, platform::Clock clock) {
  const std::string path = std::filesystem::absolute("../../test.env");
  // The stream is a temporary, so the file is closed before Init runs.
  std::ofstream(path) << "APP_PORT=0\n" << config;
  std::string args[] = {"app", "-config", path};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};

  std::unique_ptr<Blog> blog(new Blog());
  auto provider = service_provider::Init(3, argv, std::move(clock));
  if (!provider) return platform::Fail(provider.error());
  blog->provider_ = std::move(*provider);
  auto app = server::Init(*blog->provider_);
  if (!app) return platform::Fail(app.error());
  blog->app_ = std::move(*app);
  auto port = blog->app_->Start("127.0.0.1:0");
  if (!port) return platform::Fail(port.error());
  blog->port_ = *port;
  return blog;
}

Blog::~Blog() {
  // Null when Start failed before the app was made.
  if (app_) app_->Shutdown();
}

HttpResponse Blog::Fetch(const HttpRequest& request) const { return testsupport::Fetch(port_, request); }

ProjectCopy::ProjectCopy(std::string_view name, const std::filesystem::path& templates,
                         const std::filesystem::path& web)
    : previous_(std::filesystem::current_path()), dir_(name) {
  namespace fs = std::filesystem;
  const fs::path& root = dir_.Path();
  fs::create_directories(root / "cmd" / "app");
  fs::create_directories(root / "web");
  fs::create_directories(root / "internal");
  fs::copy(templates, root / "internal" / "templates", fs::copy_options::recursive);
  if (!web.empty()) fs::copy(web, root / "web", fs::copy_options::recursive);
  fs::current_path(root / "cmd" / "app");
}

ProjectCopy::~ProjectCopy() {
  // The error code keeps a failed change of directory from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace testsupport
