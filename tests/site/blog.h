#pragma once

// The blog assembled in this process exactly as the server's main does it,
// with the page templates of this folder, which print their render values.

#include <memory>
#include <string>

#include "internal/interfaces/service_provider.h"
#include "platform/base/error.h"
#include "platform/http/app.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres.h"

namespace sitetest {

class Blog {
 public:
  // Starts the blog on a free port with this configuration text. The working
  // directory must be the one the fixture chose (see SiteTest).
  static platform::Result<std::unique_ptr<Blog>> Start(const std::string& config);
  ~Blog();

  interfaces::ServiceProvider& Provider() { return *provider_; }
  platform::http::App& App() { return *app_; }
  testsupport::HttpResponse Fetch(const testsupport::HttpRequest& request) const;
  testsupport::HttpResponse Get(const std::string& path) const { return Fetch({.path = path}); }

 private:
  Blog() = default;

  std::unique_ptr<interfaces::ServiceProvider> provider_;
  std::unique_ptr<platform::http::App> app_;  // after the provider: its handlers use it
  int port_ = 0;
};

// The database lines of a configuration for `db`.
std::string DatabaseConfig(const testsupport::Database& db);

}  // namespace sitetest
