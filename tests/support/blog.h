#pragma once

// The blog assembled in this process exactly as the server's main does it,
// serving the templates and static files of the working directory's project
// layout (internal/templates and web two levels up).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "internal/interfaces/service_provider.h"
#include "platform/base/error.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/http/app.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres.h"

namespace testsupport {

// A configuration line with a signing key long enough to start without a warning.
inline constexpr const char* kSigningKeyLine = "JWT_SECRET_KEY=a-test-signing-key-longer-than-32-bytes\n";

class Blog {
 public:
  // Starts the blog on a free port with this configuration text, written to
  // ../../test.env. The working directory must be a test's copy of the
  // project layout, such as cmd/app inside it.
  // `clock`, when given, stands in for the system's.
  static platform::Result<std::unique_ptr<Blog>> Start(const std::string& config,
                                                       platform::Clock clock = platform::Time::Now);
  ~Blog();

  interfaces::ServiceProvider& Provider() { return *provider_; }
  platform::http::App& App() { return *app_; }
  int Port() const { return port_; }
  HttpResponse Fetch(const HttpRequest& request) const;
  HttpResponse Get(const std::string& path) const { return Fetch({.path = path}); }

 private:
  Blog() = default;

  std::unique_ptr<interfaces::ServiceProvider> provider_;
  std::unique_ptr<platform::http::App> app_;  // after the provider: its handlers use it
  int port_ = 0;
};

// A fresh copy of the project layout under TEST_TMPDIR (else /tmp), named
// after `name`, with `templates` as its internal/templates and a web/ with
// the files of `web` (none when empty). The process works in its cmd/app
// while the copy lives; it goes back to where it was, and the copy is
// removed, when the copy goes.
class ProjectCopy {
 public:
  ProjectCopy(std::string_view name, const std::filesystem::path& templates,
              const std::filesystem::path& web = {});
  ~ProjectCopy();
  ProjectCopy(const ProjectCopy&) = delete;
  ProjectCopy& operator=(const ProjectCopy&) = delete;

  const std::filesystem::path& Root() const { return dir_.Path(); }

 private:
  std::filesystem::path previous_;
  platform::TempDir dir_;
};

}  // namespace testsupport
