#include "internal/server/server.h"

#include <filesystem>
#include <system_error>

#include "internal/server/operations.h"
#include "internal/server/settings.h"
#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/handler.h"
#include "internal/views/views.h"
#include "platform/base/heap.h"
#include "platform/http/accesslog.h"
#include "platform/http/middleware/basicauth.h"
#include "platform/http/middleware/limiter.h"
#include "platform/http/middleware/metrics.h"
#include "platform/http/middleware/recover.h"

namespace server {

namespace {

constexpr std::string_view kStaticDirectory = "../../web";
constexpr std::string_view kTemplateDirectory = "./../../internal/templates";
constexpr std::string_view kLoginPath = "/admin/login";
constexpr std::chrono::seconds kSampleEvery{3};
// The C library's allocator keeps what a burst of requests freed (an admin
// list of thousands of articles, pages filled again after changes): it goes
// back to the system once the burst is over, a tick without a request, or
// while requests go on once that much more lies free. Trimming 64 MB freed
// in blocks of a kilobyte takes about 6 ms, 256 MB about 20 ms, on the
// trimmer's thread (bin/heap_probe BYTES prints it).
constexpr std::chrono::seconds kTrimTick{1};
constexpr std::size_t kBurstFree = std::size_t{64} << 20;

// At most 10 sign-in requests per client address in 30 seconds.
platform::http::limiter::Config signInLimit() {
  platform::http::limiter::Config config;
  config.max = 10;
  config.expiration = std::chrono::seconds(30);
  return config;
}

// At most 30 searches (or SEARCH_LIMIT) per client address in 10 seconds:
// each one reads the database, so the search box must not become a way to load it.
platform::http::limiter::Config searchLimit(const interfaces::Env& env) {
  platform::http::limiter::Config config;
  // The cap of 1 << 30, which is 1073741824, keeps the cast to int in range: a setting of 50 stays
  // 50, 5000000000 becomes the cap, and zero or less means 30.
  config.max =
      env.GetSearchLimit() > 0 ? static_cast<int>(std::min<std::int64_t>(env.GetSearchLimit(), 1 << 30)) : 30;
  config.expiration = std::chrono::seconds(10);
  return config;
}

// The entries of each feed: FEED_ENTRIES, or 20. Readers poll the feeds, and
// every entry carries its article's whole text.
std::int64_t feedEntries(const interfaces::Env& env) {
  return env.GetFeedEntries() > 0 ? env.GetFeedEntries() : 20;
}

// Admin pages are their author's alone: no cache between keeps them, and
// they are never shown inside another site's frame, where a click meant for
// that site could land on an admin button.
platform::Result<> adminHeaders(platform::http::Ctx& c) {
  noStore(c);
  c.Set("Content-Security-Policy", "frame-ancestors 'none'");
  c.Set("X-Frame-Options", "DENY");
  return c.Next();
}

// Why the templates did not load, naming their folder as the working
// directory makes it: a missing one most often means the server was started
// from elsewhere than cmd/app.
platform::Error templatesError(const platform::Error& error) {
  const std::filesystem::path relative = std::filesystem::path(kTemplateDirectory).lexically_normal();
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(relative, ec).lexically_normal();
  if (!std::filesystem::is_directory(folder, ec)) {
    return platform::Error("failed to load the templates: no folder " + folder.string() + " (" +
                           relative.string() +
                           " from the working directory): run from cmd/app, with -config PATH when the "
                           ".env is not ../../.env");
  }
  return platform::Error("failed to load the templates of " + folder.string() + ": " + error.Text());
}

}  // namespace

void noStore(platform::http::Ctx& c) { c.Set("Cache-Control", "no-store"); }

platform::http::Config getConfig(const interfaces::ServiceProvider& provider) {
  platform::http::Config config;
  config.appName = "brambleink";
  config.disableStartupMessage = true;
  config.views = getViewsEngine(provider.GetEnvService());
  config.errorHandler = getErrorHandler(provider);
  // The first keeps browsers from guessing another content type than the one sent. The second
  // gives other sites the origin only, not the full address the reader came from.
  config.defaultHeaders = {{"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "strict-origin-when-cross-origin"}};
  return config;
}

platform::http::cors::Config getCORSConfig(const interfaces::ServiceProvider& provider) {
  platform::http::cors::Config config;
  config.allowOrigins = provider.GetEnvService().GetCORSAllowOrigins();
  config.allowMethods = provider.GetEnvService().GetCORSAllowMethods();
  return config;
}

std::shared_ptr<platform::http::Views> getViewsEngine(const interfaces::Env& env) {
  // The version and the key are passed as functions, so the engine can ask for them when it needs
  // them. They hold env by reference.
  return std::make_shared<views::ViewsEngine>(views::NewEngine(
      std::string(kTemplateDirectory), [&env] { return env.GetStaticVersion(); },
      [&env] { return env.GetGAKey(); }));
}

platform::http::jwtauth::Config getJWTConfig(const interfaces::ServiceProvider& provider) {
  platform::http::jwtauth::Config config;
  config.cookie = provider.GetEnvService().GetJWTCookie();
  config.signingKey = provider.GetEnvService().GetJWTSecretKey();
  config.contextKey = interfaces::kUserLocal;
  // The sign-in page must be open to those without a token. Otherwise it would fail the check and
  // redirect to itself without end.
  config.skip = [](const platform::http::Ctx& c) { return c.Path() == kLoginPath; };
  config.onFailure = [](platform::http::Ctx& c) { return c.Redirect(kLoginPath); };
  return config;
}

handler::Site getSite(const interfaces::Env& env) {
  // Slashes at the end are cut so that paths, which begin with one, can be appended. A setting of
  // nothing but slashes ends up empty and gets the default, like an unset one.
  std::string address = env.GetSiteURL();
  while (address.ends_with('/')) address.pop_back();
  if (address.empty()) address = "https://" + std::string(kSiteDomain);
  return {.address = std::move(address), .domain = std::string(kSiteDomain)};
}

namespace {

// A cache budget of `mb` megabytes as configured: 0 (or less) for 64.
std::size_t cacheBytes(std::int64_t mb) {
  constexpr std::int64_t kDefaultMB = 64, kMostMB = std::int64_t{1} << 20;
  return static_cast<std::size_t>(mb > 0 ? std::min(mb, kMostMB) : kDefaultMB) << 20;
}

}  // namespace

platform::http::StaticConfig getStaticConfig(const interfaces::Env& env) {
  // Links carry ?v= with the files' version, which changes with their bytes.
  return {.cacheControl = "public, max-age=3600",
          .versionedCacheControl = "public, max-age=31536000, immutable",
          .cacheBytes = cacheBytes(env.GetStaticCacheMB())};
}

std::size_t getImageCacheBytes(const interfaces::Env& env) { return cacheBytes(env.GetImageCacheMB()); }

platform::http::sameorigin::Config getSameOriginConfig(const interfaces::ServiceProvider& provider) {
  // The scheme comes from the settings and not from the connection, which may be plain HTTP behind
  // a proxy that ends TLS.
  return {.scheme = handler::admin::ServedOverHTTPS(provider.GetEnvService()) ? "https" : "http"};
}

platform::Result<std::unique_ptr<platform::http::App>> Init(const interfaces::ServiceProvider& provider) {
  namespace http = platform::http;
  const interfaces::Env& env = provider.GetEnvService();
  http::Config config = getConfig(provider);
  // The framework would only warn, and every page would then answer 500.
  if (auto loaded = config.views->Load(); !loaded) return platform::Fail(templatesError(loaded.error()));
  auto trusted = http::AddressSet::Parse(env.GetTrustedProxies());
  if (!trusted) return platform::Fail("TRUSTED_PROXIES: " + trusted.error().Text());
  config.trustedProxies = std::move(*trusted);
  auto requests = std::make_shared<http::RequestStats>();
  config.observers.push_back([requests](const http::Exchange& exchange) { requests->Observe(exchange); });
  // Held by its observer, it lives as long as the server.
  auto trimmer = std::make_shared<platform::heap::Trimmer>(
      platform::heap::Trimmer::Config{.tick = kTrimTick, .burstFree = kBurstFree});
  if (auto started = trimmer->Start(); !started) return platform::Fail(std::move(started.error()));
  config.observers.push_back([trimmer](const http::Exchange&) { trimmer->Note(); });
  if (!env.GetAccessLog().empty()) {
    auto accessLog = http::accesslog::Log::Open(env.GetAccessLog());
    if (!accessLog) return platform::Fail(accessLog.error());
    config.observers.push_back(
        [log = *accessLog](const http::Exchange& exchange) { log->Observe(exchange); });
  }
  auto app = std::make_unique<http::App>(std::move(config));

  const http::Handler operatorOnly =
      http::basicauth::New({.users = {{env.GetBasicAuthUser(), env.GetBasicAuthPassword()}}});
  auto sampler = std::make_shared<http::metrics::Sampler>(kSampleEvery);
  const handler::Site site = getSite(env);
  app->Static("/", std::string(kStaticDirectory), getStaticConfig(env));
  app->Use(http::cors::New(getCORSConfig(provider)));
  app->Use(http::recover::New());
  app->Get(
      "/metrics", operatorOnly,
      http::metrics::New(
          {.title = std::string(kSiteDomain) + " metrics", .refresh = kSampleEvery, .sampler = sampler}));

  app->Get("/", handler::MainPageHandler(provider, site));
  app->Get("/tag/:tag", handler::TagHandler(provider, site));
  app->Get("/uploads/:name", handler::ImageHandler(provider, getImageCacheBytes(env)));
  app->Get("/article/:article", handler::ArticleHandler(provider, site));

  auto admin = app->Group(kAdminArea, adminHeaders, http::sameorigin::New(getSameOriginConfig(provider)),
                          http::jwtauth::New(getJWTConfig(provider)));
  // On each route rather than the group: a path or method that no route
  // takes answers 404 or 405 for any valid token, as it did before sessions.
  const http::Handler session = handler::admin::SessionGuard(provider);
  admin.Get("/", session, handler::admin::ArticleHandler(provider));
  admin.All("/login", http::limiter::New(signInLimit()), handler::admin::LoginHandler(provider));
  admin.All("/article/add", session, handler::admin::AddArticleHandler(provider));
  admin.All("/article/edit/:id<int>", session, handler::admin::EditArticleHandler(provider));
  admin.All("/article/delete/:id<int>", session, handler::admin::DeleteArticleHandler(provider));
  admin.Get("/tag", session, handler::admin::TagHandler(provider));
  admin.All("/tag/add", session, handler::admin::AddTagHandler(provider));
  admin.All("/tag/edit/:id<int>", session, handler::admin::EditTagHandler(provider));
  admin.All("/tag/delete/:id<int>", session, handler::admin::DeleteTagHandler(provider));
  admin.Post("/logout", session, handler::admin::LogoutHandler(provider));
  admin.Post("/logout/all", session, handler::admin::LogoutEverywhereHandler(provider));
  admin.Post("/article/preview", session, handler::admin::PreviewArticleHandler(provider, site));
  admin.Get("/article/preview/:id<int>", session, handler::admin::DraftHandler(provider, site));
  admin.All("/upload", session, handler::admin::UploadHandler(provider));

  app->Get("/healthz", healthHandler());
  app->Get("/readyz", readyHandler(provider));
  app->Get("/metrics/prometheus", operatorOnly, prometheusHandler(provider, requests, sampler));

  app->Get("/feed.xml", handler::FeedHandler(provider, site, feedEntries(env)));
  // Readers that look for RSS at its usual address find the Atom feed.
  app->Get("/rss.xml", [](http::Ctx& c) { return c.Redirect("/feed.xml", 301); });
  app->Get("/tag/:tag/feed.xml", handler::TagFeedHandler(provider, site, feedEntries(env)));
  app->Get("/sitemap.xml", handler::SitemapHandler(provider, site));
  app->Get("/sitemap-:number<int>.xml", handler::SitemapFileHandler(provider, site));
  // A robots.txt among the static files, when there is one, comes first.
  app->Get("/robots.txt", handler::RobotsHandler(provider, site));
  app->Get("/search", http::limiter::New(searchLimit(env)), handler::SearchHandler(provider));
  return app;
}

}  // namespace server
