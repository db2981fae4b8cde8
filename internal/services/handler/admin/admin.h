#pragma once

#include "internal/interfaces/service_provider.h"
#include "platform/http/ctx.h"

// The admin area's handlers. Each factory keeps the provider and nothing else.
namespace handler::admin {

// Whether SITE_URL begins with "https://" in any letter case: the token
// cookie is then Secure, and the admin area expects https origins.
bool ServedOverHTTPS(const interfaces::Env& env);

platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler LoginHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler AddArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler EditArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler DeleteArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler AddTagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler EditTagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler DeleteTagHandler(const interfaces::ServiceProvider& sp);

}  // namespace handler::admin
