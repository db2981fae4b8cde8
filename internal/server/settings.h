#pragma once

#include <memory>
#include <string_view>

#include "internal/interfaces/service_provider.h"
#include "internal/services/handler/handler.h"
#include "platform/http/app.h"
#include "platform/http/middleware/cors.h"
#include "platform/http/middleware/jwtauth.h"
#include "platform/http/middleware/sameorigin.h"

// The pieces of the application's set-up, each built from the provider.
namespace server {

// The site's domain, as the operator sees it in the metrics title and report mails.
inline constexpr std::string_view kSiteDomain = "bukvoplet.ru";
// The path of the admin area's group of routes.
inline constexpr std::string_view kAdminArea = "/admin";

// Marks the answer as its one client's: no cache between keeps it.
void noStore(platform::http::Ctx& c);

platform::http::Config getConfig(const interfaces::ServiceProvider& provider);
platform::http::cors::Config getCORSConfig(const interfaces::ServiceProvider& provider);
std::shared_ptr<platform::http::Views> getViewsEngine(const interfaces::Env& env);
platform::http::ErrorHandler getErrorHandler(const interfaces::ServiceProvider& provider);
platform::http::jwtauth::Config getJWTConfig(const interfaces::ServiceProvider& provider);
platform::http::sameorigin::Config getSameOriginConfig(const interfaces::ServiceProvider& provider);
// The site's address (SITE_URL without a trailing slash; empty: https:// and kSiteDomain) and domain.
handler::Site getSite(const interfaces::Env& env);
// How long browsers may keep the static files, and how many bytes of them
// the server holds (STATIC_CACHE_MB, 64 when 0).
platform::http::StaticConfig getStaticConfig(const interfaces::Env& env);
// The bytes of uploaded images the server holds (IMAGE_CACHE_MB, 64 when 0).
std::size_t getImageCacheBytes(const interfaces::Env& env);

}  // namespace server
